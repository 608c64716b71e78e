/*
 * Turns the command line into checked BrokerOptions. The parse loop collects values and checks the
 * timeout range; the workspace, file-count and tool checks follow in that order, so the first to
 * fail decides the message. A run and --cleanup share one name rule through checkedWorkspaceName.
 * Failures leave as exceptions, so a caller gets complete options or none.
 */
#include "media_sandbox/broker_options.h"

#include "media_sandbox/broker_error.h"
#include "media_sandbox/paths.h"

#include <stdexcept>
#include <system_error>

namespace vorqa::sandbox {

std::uint32_t parseUnsigned32(std::string_view text)
{
    std::size_t i = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9')
        throw std::invalid_argument("invalid stoul argument");
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Testing after each digit keeps value far below the 64-bit limit, however long the text
        // is.
        if (value > UINT32_MAX)
            throw std::out_of_range("stoul argument out of range");
    }
    const auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

std::string_view checkedWorkspaceName(std::string_view workspace)
{
    static constexpr std::string_view kPrefix = "vorqa-media-";
    static constexpr std::string_view kAllowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    const std::string_view name = finalComponent(workspace);
    const bool valid = name.size() >= 12 && name.size() < 60 && name.starts_with(kPrefix)
        && name.find_first_not_of(kAllowed) == std::string_view::npos;
    // The name check sets no errno itself, so the suffix shows what earlier calls left there.
    requireErrno(valid, "Invalid private workspace");
    return name;
}

std::string profileNameFor(std::string_view workspace)
{
    return "VorqaWorld.Media." + std::string(checkedWorkspaceName(workspace));
}

static void checkWorkspaceFolder(const std::filesystem::path& workspace)
{
    namespace fs = std::filesystem;
    // Read before the filesystem calls, which can change errno. It is the number reported when no
    // error code explains the refusal, as for a workspace that is a regular file.
    const int savedErrno = errno;
    if (workspace.empty())
        failErrno("Missing private workspace", savedErrno);
    // An absent path becomes "Missing private workspace"; other errors, such as a denied search
    // permission, are thrown as filesystem_error with the path.
    auto notFound = [](const std::error_code& ec) {
        return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    };
    std::error_code ec;
    const fs::file_status followed = fs::status(workspace, ec);
    if (ec && !notFound(ec))
        throw fs::filesystem_error("status", workspace, ec);
    if (ec || !fs::is_directory(followed))
        failErrno("Missing private workspace", ec ? ec.value() : savedErrno);
    // The check above follows links, so a link to a folder passes it; this one looks at the entry
    // itself.
    const fs::file_status own = fs::symlink_status(workspace, ec);
    if (ec && !notFound(ec))
        throw fs::filesystem_error("symlink_status", workspace, ec);
    if (ec || fs::is_symlink(own))
        failErrno("Missing private workspace", ec ? ec.value() : savedErrno);
}

BrokerOptions parseBrokerOptions(int argc, const char* const* argv)
{
    BrokerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") {
            // Words after "--" go to the decoder untouched, even those spelled like broker
            // options.
            for (int j = i + 1; j < argc; ++j)
                options.decoderArgs.emplace_back(argv[j]);
            break;
        }
        if (word == "--probe") {
            options.probe = true;
            continue;
        }
        // Runs before the option's name is looked at, so an unknown last word is reported as
        // missing its value, not as unsupported.
        requireErrno(i + 1 < argc, "Missing broker option");
        const std::string value = argv[++i];
        // A repeated --workspace, --tool or --timeout-ms keeps the last value, while --input and
        // --output add up.
        if (word == "--workspace") {
            options.workspace = value;
        } else if (word == "--tool") {
            options.tool = value;
        } else if (word == "--input") {
            options.inputs.push_back(value);
        } else if (word == "--output") {
            options.outputs.push_back(value);
        } else if (word == "--timeout-ms") {
            const std::uint32_t timeout = parseUnsigned32(value);
            requireErrno(timeout >= kMinTimeoutMs && timeout <= kMaxTimeoutMs, "Invalid decoder timeout");
            options.timeoutMs = timeout;
        } else {
            throw std::runtime_error("Unsupported broker option");
        }
    }

    checkWorkspaceFolder(options.workspace);
    options.workspace = std::filesystem::absolute(options.workspace);
    // Called for its refusal only; the returned name is not needed here.
    checkedWorkspaceName(options.workspace.native());
    requireErrno(options.inputs.size() <= kMaxMediaFiles && options.outputs.size() <= kMaxMediaFiles,
        "Too many media files");
    // A --tool given together with --probe is overwritten.
    if (options.probe)
        options.tool = ownExecutablePath();
    else
        matchBundledDecoder(options.tool);
    return options;
}

} // namespace vorqa::sandbox
