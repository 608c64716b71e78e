// The watermark defaults, kept in the account document's "watermark" member (which the workspace
// snapshot answers). A logo must be a PNG of at most 2,097,152 bytes; GET
// /_local/watermark-logo/<uid> serves the stored one at the settings' "logoUrl".
#include "local_service/account_documents.h"

#include <mutex>

#include <httplib.h>
#include <openssl/evp.h>

#include "local_service/features.h"

namespace vorqa::local {
namespace {

// Applies to the decoded bytes, not to the Base64 text, which is about a third longer.
constexpr std::size_t maxLogoBytes = 2'097'152;

// Strict standard Base64 with padding; nullopt otherwise.
std::optional<std::string> base64Bytes(const std::string& text)
{
    // EVP_DecodeBlock works on groups of four characters, and the padding count below reads the
    // last two, so empty and uneven text has to be turned away first.
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "TQ==" returns 3 with two padding
    // signs, so the result is cut to the single byte "M".
    const size_t padding = (text.back() == '=') + (text[text.size() - 2] == '=');
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

bool isPng(const std::string& bytes)
{
    static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
    // The literal has a ninth byte, its terminating NUL, so the length 8 is passed explicitly. A
    // file holding nothing but the signature is refused too.
    return bytes.size() > 8 && bytes.compare(0, 8, signature, 8) == 0;
}

[[noreturn]] void invalid(std::string message)
{
    throw FunctionError{std::move(message), "INVALID_ARGUMENT", {}, 400};
}

// The mutex guards both maps. Versions outlive their logos: after a save, a removal and another
// save the URL ends in v=2, so a client that cached v=1 does not show the old picture.
struct WatermarkLogos {
    std::mutex mutex;
    std::map<std::string, std::string> byUid;
    std::map<std::string, std::int64_t> versions;
};

} // namespace

void installWatermarkSettings(LocalService& service)
{
    auto documents = service.feature<AccountDocuments>();
    auto logos = service.feature<WatermarkLogos>();

    service.registerFunction(
        "saveCreatorWatermarkSettings",
        [documents, logos, &service](const FunctionCall& call) {
            const std::string uid = call.caller->uid;
            std::optional<std::string> logo;
            // All checks on the logo run before the update, so a refused upload leaves both the
            // document and the stored logo as they were.
            if (const Json* base64 = member(call.data, "logoBase64")) {
                if (!base64->is_string()) invalid("The logo could not be read.");
                logo = base64Bytes(base64->get<std::string>());
                // The order matters: !logo must come first because isPng dereferences it. The
                // declared content type has to match as well as the bytes.
                if (!logo || !isPng(*logo) || call.data.value("logoContentType", Json()) != "image/png") {
                    invalid("The logo must be a PNG image.");
                }
                if (logo->size() > maxLogoBytes) invalid("The logo must be at most 2 MB.");
            }
            const std::string base = service.baseUrl();
            return documents->update(uid, [&](Json& document) {
                // Only logoUrl is taken over from the earlier settings. Everything else is rebuilt
                // from this call, so an omitted opacity becomes null and an omitted kind becomes
                // "logo".
                const Json previous = document.value("watermark", Json::object());
                Json settings = Json::object();
                for (const char* key : {"rawEnabled", "signatureEnabled"}) settings[key] = isTrue(call.data, key);
                settings["kind"] = call.data.value("kind", Json("logo"));
                settings["text"] = call.data.value("text", Json(""));
                for (const char* key : {"opacity", "scale", "positionX", "positionY"}) {
                    settings[key] = call.data.value(key, Json());
                }
                settings["logoUrl"] = previous.is_object() ? previous.value("logoUrl", Json()) : Json();
                std::lock_guard lock(logos->mutex);
                // A new logo takes precedence over removeLogo when a call carries both. With
                // neither, the stored bytes and the earlier URL stay.
                if (logo) {
                    logos->byUid[uid] = *logo;
                    // A uid without an entry starts from 0, so its first logo is version 1.
                    const std::int64_t version = ++logos->versions[uid];
                    settings["logoUrl"] = base + "/_local/watermark-logo/" + uid + "?v=" + std::to_string(version);
                } else if (isTrue(call.data, "removeLogo")) {
                    logos->byUid.erase(uid);
                    settings["logoUrl"] = nullptr;
                }
                document["watermark"] = settings;
                return settings;
            });
        },
        /*needsToken=*/true);

    service.addRoute("GET", R"(/_local/watermark-logo/([^/]+))",
                     [logos](const httplib::Request& request, httplib::Response& response) {
                         std::lock_guard lock(logos->mutex);
                         // Only the uid in the path selects the logo; the v parameter is not read,
                         // so an old URL serves the current bytes. The lock is held until the
                         // bytes have been copied into the response.
                         auto it = logos->byUid.find(request.matches[1].str());
                         if (it == logos->byUid.end()) {
                             response.status = 404;
                             return;
                         }
                         response.set_content(it->second, "image/png");
                     });
}

} // namespace vorqa::local
