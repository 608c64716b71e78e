/*
 * Checks an address and, if it passes, runs an outside opener for it without blocking the Qt event
 * loop. open() asks allowed() first and only then awaits launch(), which XdgUrlLauncher implements
 * with a QProcess. launch() suspends on a RunWait, which reduces the process signals and a timer
 * to a single RunEnd, and turns that into the bool answer. The registered launcher is separate
 * from this path: one shared pointer in a function-local static.
 */
#include "platform/ui/url_launcher.h"

#include <coroutine>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QTimer>

#include "platform/async.h"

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
    if (scheme == QLatin1String("mailto")) return true;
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

namespace {

// How an opener run ended, as far as we wait for it.
enum class RunEnd { Exited, FailedToStart, StillRunning };

// Resumes on the first of: the process finished, it failed to start, the settle time passed.
class RunWait {
public:
    RunWait(QProcess* process, std::chrono::milliseconds settle) : process_(process), settle_(settle) {}
    RunWait(const RunWait&) = delete;
    RunWait& operator=(const RunWait&) = delete;
    // Also runs if the coroutine is destroyed while suspended. The handle would then point at a
    // freed frame, and someone else may still hold the state, so it is cleared.
    ~RunWait()
    {
        for (const auto& connection : state_->connections) QObject::disconnect(connection);
        state_->handle = {};
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state_->handle = handle;
        // The single-shot timer cannot be cancelled from here. Holding the state weakly lets it
        // fire after the wait has gone and do nothing.
        std::weak_ptr<State> weak = state_;
        auto end = [weak](RunEnd how) {
            if (auto state = weak.lock()) state->end(how);
        };
        state_->connections = {
            QObject::connect(process_, &QProcess::finished, qApp, [end] { end(RunEnd::Exited); }),
            QObject::connect(process_, &QProcess::errorOccurred, qApp,
                             [end](QProcess::ProcessError error) {
                                 // A crash is reported through finished as well, so only a failed
                                 // start, which never emits finished, has to be caught here.
                                 if (error == QProcess::FailedToStart) end(RunEnd::FailedToStart);
                             }),
        };
        QTimer::singleShot(settle_, Qt::PreciseTimer, qApp, [end] { end(RunEnd::StillRunning); });
    }
    RunEnd await_resume() const noexcept { return state_->how; }

private:
    struct State : std::enable_shared_from_this<State> {
        std::coroutine_handle<> handle;
        std::vector<QMetaObject::Connection> connections;
        RunEnd how = RunEnd::StillRunning;
        bool ended = false;

        void end(RunEnd value)
        {
            // The first event decides; a timer that fires after the process has exited must not
            // resume the coroutine a second time.
            if (ended) return;
            ended = true;
            how = value;
            for (const auto& connection : connections) QObject::disconnect(connection);
            resumeFromEventLoop(shared_from_this());
        }
    };

    QProcess* process_;
    std::chrono::milliseconds settle_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace

QCoro::Task<bool> XdgUrlLauncher::launch(QUrl url)
{
    // The opener reads and writes nothing of ours.
    auto* process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setProgram(program_);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    RunWait wait(process, settle_);
    process->start(QIODevice::NotOpen);
    const RunEnd how = co_await wait;
    if (how == RunEnd::StillRunning) {
        // Some openers stay until the browser closes: it goes on and deletes itself when it ends.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return true;
    }
    // The exit code means something only after a normal exit, so a crashed opener counts as not
    // opened.
    const bool opened = how == RunEnd::Exited && process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    // The process has no parent, so it is released here once its result has been read.
    process->deleteLater();
    co_return opened;
}

void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher)
{
    registered() = std::move(launcher);
}

std::shared_ptr<UrlLauncher> urlLauncher()
{
    // Returns a copy of the pointer, which keeps the launcher alive for the caller even if another
    // one is registered meanwhile.
    return registered();
}

} // namespace vorqa::ui
