/*
 * Sends one POST with the platform, version and build, and turns the JSON reply into a policy
 * value. check() narrows the reply step by step: a status outside 2xx, an unusable policy or a
 * link that is not https ends with no policy, while undecodable text, broken JSON and a wrongly
 * typed build are thrown. The policy carries the running and the announced versions together, so
 * updateRequired() and updateAvailable() need no further request. Both go through isOlder(), which
 * falls back on _parts() when the builds cannot decide.
 */
#include "vorqa_uploader/backend/desktop_version_service.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/http_client.h"
#include "platform/http_text.h"
#include "platform/json.h"

namespace vorqa {
namespace {

// A string as it is; any other value as its compact JSON text.
QString textOf(const Json& value)
{
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

QString textOr(const Json& obj, std::string_view key, const QString& fallback)
{
    const Json* value = member(obj, key);
    return value ? textOf(*value) : fallback;
}

qint64 wholeDecimal(const QString& text)
{
    // Text that is no whole decimal number, an empty build included, gives 0, which isOlder()
    // treats as an unknown build.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

} // namespace

bool DesktopVersionPolicy::updateRequired() const
{
    return DesktopVersionService::isOlder(currentVersion, currentBuild, minimumVersion, minimumBuild);
}

bool DesktopVersionPolicy::updateAvailable() const
{
    return DesktopVersionService::isOlder(currentVersion, currentBuild, latestVersion, latestBuild);
}

DesktopVersionService::DesktopVersionService(ServiceConfig config, AppVersionText version)
    : config_(std::move(config)), version_(std::move(version)), client_(std::make_shared<HttpClient>())
{
}

DesktopVersionService::~DesktopVersionService() = default;

void DesktopVersionService::close()
{
    client_->close();
}

std::array<qint64, 4> DesktopVersionService::_parts(const QString& version)
{
    std::array<qint64, 4> parts{0, 0, 0, 0};
    std::size_t count = 0;
    qsizetype i = 0;
    while (i < version.size() && count < parts.size()) {
        const auto isDigit = [&](qsizetype at) { return version[at] >= QLatin1Char('0') && version[at] <= QLatin1Char('9'); };
        if (!isDigit(i)) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < version.size() && isDigit(i)) ++i;
        bool ok = false;
        const qint64 value = version.mid(start, i - start).toLongLong(&ok, 10);
        // A run that does not fit still takes its slot, so later parts keep their place:
        // "99999999999999999999.1" gives 0, 1, 0, 0.
        parts[count++] = ok ? value : 0;
    }
    return parts;
}

bool DesktopVersionService::isOlder(const QString& version, qint64 build, const QString& targetVersion,
                                    qint64 targetBuild)
{
    if (targetBuild < 1 || build < 1 || build == targetBuild) {
        const auto mine = _parts(version);
        const auto target = _parts(targetVersion);
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (mine[i] != target[i]) return mine[i] < target[i];
        }
        return false;
    }
    return build < targetBuild;
}

QCoro::Task<std::optional<DesktopVersionPolicy>> DesktopVersionService::check()
{
    Json data = Json::object();
    data["platform"] = platform;
    data["currentVersion"] = version_.version.toStdString();
    data["currentBuild"] = version_.build.toStdString();
    Json body = Json::object();
    body["data"] = std::move(data);

    HttpRequest request;
    request.method = "POST";
    request.url = config_.versionPolicyUrl;
    request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json; charset=utf-8"));
    request.body = QByteArray::fromStdString(body.dump());
    // The limit aborts the request itself, so a stalled server keeps no reply of ours open.
    request.timeLimit = timeout;

    HttpResponse response;
    try {
        response = co_await client_->send(std::move(request));
    } catch (const HttpTransportError& error) {
        if (error.timedOut()) throw TimeoutError("The version check timed out.", timeout);
        throw;
    }
    if (response.status < 200 || response.status > 299) co_return std::nullopt;

    const auto text = decodeHttpText(response.headers, response.body);
    if (!text) throw FormatError("The version policy reply could not be decoded.");
    const auto parsed = tryParse(text->toStdString());
    if (!parsed) throw FormatError("The version policy reply is not valid JSON.");
    if (!parsed->is_object()) co_return std::nullopt;

    const Json* policy = member(*parsed, "result");
    // A null "result" counts as absent and lets "data" take its place; a "result" of another wrong
    // type, such as [1], gives no policy.
    if (!policy) policy = member(*parsed, "data");
    if (!policy || !policy->is_object()) co_return std::nullopt;
    if (!isTrue(*policy, "enabled")) co_return std::nullopt;

    const Json* urlValue = member(*policy, "updateUrl");
    const QUrl updateUrl(urlValue ? textOf(*urlValue) : QString(), QUrl::StrictMode);
    if (!updateUrl.isValid() || updateUrl.scheme() != QLatin1String("https")) co_return std::nullopt;

    DesktopVersionPolicy result;
    result.currentVersion = version_.version;
    result.currentBuild = wholeDecimal(version_.build);
    // Absent fields get values that ask for no update: the running version as the latest, 0.0.0 as
    // the minimum, and build 0, which leaves the decision to the versions.
    result.latestVersion = textOr(*policy, "latestVersion", version_.version);
    result.latestBuild = optInt64(*policy, "latestBuild").value_or(0);
    result.minimumVersion = textOr(*policy, "minimumVersion", QStringLiteral("0.0.0"));
    result.minimumBuild = optInt64(*policy, "minimumBuild").value_or(0);
    result.updateUrl = updateUrl;
    result.message = textOr(*policy, "message", QString()).trimmed();
    co_return result;
}

} // namespace vorqa
