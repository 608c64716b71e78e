#include "platform/ui/url_launcher.h"

#include <QPointer>
#include <QProcess>
#include <QCoroProcess>

namespace vorqa::ui {
namespace {

std::shared_ptr<UrlLauncher>& registered()
{
    static std::shared_ptr<UrlLauncher> launcher;
    return launcher;
}

// QUrl lower-cases the host and drops the brackets of an IPv6 address.
bool isLoopbackHost(const QString& host)
{
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
}

} // namespace

bool UrlLauncher::allowed(const QUrl& url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return !url.host().isEmpty();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    if (scheme == QLatin1String("http")) {
        return isLoopbackHost(url.host());
    }
    return false;
}

QCoro::Task<bool> UrlLauncher::open(QUrl url)
{
    if (!allowed(url)) co_return false;
    co_return co_await launch(std::move(url));
}

XdgUrlLauncher::XdgUrlLauncher(QString program, std::chrono::milliseconds settle)
    : program_(std::move(program)), settle_(settle)
{
}

QCoro::Task<bool> XdgUrlLauncher::launch(QUrl url)
{
    // Owned by itself: an opener still running when we stop waiting goes on and deletes itself.
    auto* process = new QProcess;
    QPointer<QProcess> guard(process);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    const QString argument = url.toString(QUrl::FullyEncoded);
    const bool started = co_await qCoro(process).start(program_, {argument}, QIODevice::NotOpen);
    if (!started || !guard) co_return false;
    const bool finished = co_await qCoro(process).waitForFinished(settle_);
    if (!guard) co_return false;
    if (!finished) co_return true;
    co_return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
}

void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher)
{
    registered() = std::move(launcher);
}

std::shared_ptr<UrlLauncher> urlLauncher()
{
    return registered();
}

} // namespace vorqa::ui
