#pragma once
// Asks the backend whether this version of the program may still be used, before anybody signs in.

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include "platform/app_version.h"
#include "platform/service_config.h"

namespace vorqa {

class HttpClient;

struct DesktopVersionPolicy {
    QString currentVersion;
    qint64 currentBuild = 0;
    QString latestVersion;
    qint64 latestBuild = 0;
    QString minimumVersion;
    qint64 minimumBuild = 0;
    QUrl updateUrl; // always https
    QString message;

    bool updateRequired() const;
    bool updateAvailable() const;
};

class DesktopVersionService {
public:
    // The platform the policy is asked for: the one this program was built for.
    static constexpr const char* platform = "linux";

    explicit DesktopVersionService(ServiceConfig config = compiledServiceConfig(),
                                   AppVersionText version = runningAppVersion());
    ~DesktopVersionService();

    // The policy, or none when the reply gives no usable one. Fails on a transport failure, a
    // time-out, a 2xx body that is no JSON (FormatError) and a build of the wrong type (TypeError).
    QCoro::Task<std::optional<DesktopVersionPolicy>> check();
    // Requests in flight fail.
    void close();

    // Whether the installed version and build are older than the target ones.
    static bool isOlder(const QString& version, qint64 build, const QString& targetVersion, qint64 targetBuild);
    // The first four runs of ASCII digits, padded with zeros; a run past 64 bits counts 0.
    static std::array<qint64, 4> _parts(const QString& version);

    // The whole exchange is limited to this.
    std::chrono::milliseconds timeout{8000};

private:
    ServiceConfig config_;
    AppVersionText version_;
    std::shared_ptr<HttpClient> client_;
};

} // namespace vorqa
