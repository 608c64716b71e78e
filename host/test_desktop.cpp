#include "host/test_desktop.h"

#include <csignal>
#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include "testsupport/run_task.h"
#include "testsupport/test_output.h"

namespace vorqa::host::test {
namespace {

using namespace std::chrono_literals;

// No service activation: a test bus starts no real portal, keyring or accessibility service.
const char busConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The first line a starting helper prints (its display number, bus address, "ready").
QString firstLine(QProcess& process, int timeoutMs)
{
    // Output may arrive in pieces, so they are joined until a newline shows up. Whatever was read
    // beyond that newline is dropped.
    QByteArray line;
    QDeadlineTimer deadline(timeoutMs);
    while (!line.contains('\n') && !deadline.hasExpired()) {
        // A program that could not be started or has already exited ends the wait early.
        if (process.state() == QProcess::NotRunning) break;
        // The deadline may pass between the loop's check and this line; the lower bound keeps the
        // wait short but real, as a negative time would mean no limit.
        process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        line += process.readAllStandardOutput();
    }
    const qsizetype end = line.indexOf('\n');
    // Half a line counts as no answer: "12\n" gives "12", but "12" without its newline gives an
    // empty string, which callers take as a failed start.
    return end < 0 ? QString() : QString::fromUtf8(line.left(end)).trimmed();
}

// A helper that dies with the test: a test killed by its time limit leaves no X server or bus behind.
std::unique_ptr<QProcess> tiedProcess()
{
    auto process = std::make_unique<QProcess>();
    // Runs in the child between fork and exec, and the setting survives the exec. Linux ties it to
    // the thread that started the child, so that thread must live as long as the helper is needed.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    return process;
}

QString hostProgram()
{
    return QDir(vorqa::test::buildBinDir()).filePath(QStringLiteral("vorqa_uploader"));
}

ToolResult runToEnd(
    const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs)
{
    const std::unique_ptr<QProcess> process = tiedProcess();
    process->setProcessEnvironment(env);
    process->start(program, arguments);
    ToolResult result;
    // A crash leaves exitCode at -1, just like a timeout: only a normal exit has a code worth
    // comparing.
    if (process->waitForFinished(timeoutMs) && process->exitStatus() == QProcess::NormalExit) {
        result.exitCode = process->exitCode();
    } else if (process->state() != QProcess::NotRunning) {
        // Out of time: the program is killed and reaped, and what it wrote up to then is still
        // returned below.
        process->kill();
        process->waitForFinished(3000);
    }
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

void stop(std::unique_ptr<QProcess>& process)
{
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        // SIGTERM gives the program three seconds to clean up before it is killed.
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

} // namespace

Desktop::Desktop(DesktopOptions options)
    : runtime_(PrivateFolder::create(QStringLiteral("vorqa-host-runtime-")))
    , home_(PrivateFolder::create(QStringLiteral("vorqa-host-home-")))
{
    // The window manager step relies on display_ from startX, so asking for one makes sense only
    // together with a display. Helpers started before a failure are stopped by the destructor.
    if (options.display && !startX(options)) return;
    if (options.windowManager && !startWindowManager()) return;
    startBus();
}

Desktop::~Desktop()
{
    // Clients go before the servers they talk to, so that none of them loses its display or bus
    // while it is shutting down.
    for (auto& host : hosts_)
        stop(host);
    stop(portal_);
    stop(windowManager_);
    stop(bus_);
    stop(xserver_);
}

QString Desktop::instanceFolder() const
{
    // Must stay the same name that instanceFolderPath builds under XDG_RUNTIME_DIR, which
    // environment() points at runtime_.
    return QDir(runtime_.path()).filePath(QStringLiteral("vorqa-world"));
}

QString Desktop::socketPath() const
{
    return QDir(instanceFolder()).filePath(QStringLiteral("activate.sock"));
}

bool Desktop::startX(const DesktopOptions& options)
{
    xserver_ = tiedProcess();
    xserver_->setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard error is thrown away; standard output stays a pipe, because the display number
    // comes through it.
    xserver_->setStandardErrorFile(QProcess::nullDevice());
    const QString screen
        = QStringLiteral("%1x%2x24").arg(options.screen.width()).arg(options.screen.height());
    // With -displayfd the server picks a free number itself and writes it to descriptor 1, so
    // parallel tests need not agree on one. -noreset keeps the server from resetting when its last
    // client leaves, which happens between two short tool runs.
    xserver_->start(QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    const QString number = firstLine(*xserver_, 10000);
    if (number.isEmpty()) {
        failure_ = QStringLiteral("Xvfb did not start");
        return false;
    }
    // Xvfb prints the bare number: "99" becomes ":99".
    display_ = QLatin1Char(':') + number;
    return true;
}

bool Desktop::startWindowManager()
{
    windowManager_ = tiedProcess();
    windowManager_->setProcessEnvironment(environment());
    windowManager_->setStandardOutputFile(QProcess::nullDevice());
    windowManager_->setStandardErrorFile(QProcess::nullDevice());
    windowManager_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // openbox prints no ready line here. A running window manager puts _NET_SUPPORTING_WM_CHECK on
    // the root window, and xprop then answers with a "window id".
    const bool running = vorqa::test::waitUntil(
        [this] {
            return runTool(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                .out.contains("window id");
        },
        10s);
    if (!running) failure_ = QStringLiteral("openbox did not start");
    return running;
}

bool Desktop::startBus()
{
    const QString config = QDir(runtime_.path()).filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QString::fromLatin1(busConfig)
                          .arg(QDir(runtime_.path()).filePath(QStringLiteral("bus")))
                          .toUtf8())
            < 0) {
        failure_ = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // Closing writes out the buffered text, which has to be on disk before dbus-daemon reads it.
    file.close();
    bus_ = tiedProcess();
    bus_->setStandardErrorFile(QProcess::nullDevice());
    // --nofork keeps the daemon our direct child; a forked one would escape both stop() and the
    // death signal. --print-address=1 sends the address to the pipe read below.
    bus_->start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
            QStringLiteral("--print-address=1")});
    busAddress_ = firstLine(*bus_, 10000);
    if (busAddress_.isEmpty()) failure_ = QStringLiteral("dbus-daemon did not start");
    return !busAddress_.isEmpty();
}

QProcessEnvironment Desktop::environment(const QProcessEnvironment& extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Left over from the developer's own session, these would send a program to another display or
    // scale its window and so change the measured geometry. DISPLAY is set anew below.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY", "QT_SCALE_FACTOR",
             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "XAUTHORITY"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (!display_.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display_);
    if (!busAddress_.isEmpty()) env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("HOME"), home_.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home_.path()).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home_.path()).filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home_.path()).filePath(QStringLiteral("cache")));
    // Applied last, so a test can replace or take away even DISPLAY or HOME set just above.
    for (const QString& name : extra.keys()) {
        const QString value = extra.value(name);
        if (value.isEmpty())
            env.remove(name);
        else
            env.insert(name, value);
    }
    return env;
}

QProcess& Desktop::startHost(const QStringList& arguments, const QProcessEnvironment& extra)
{
    auto process = tiedProcess();
    process->setProcessEnvironment(environment(extra));
    process->start(hostProgram(), arguments);
    process->waitForStarted(10000);
    // The QProcess sits on the heap, so the returned reference stays valid when hosts_ grows.
    hosts_.push_back(std::move(process));
    return *hosts_.back();
}

ToolResult Desktop::runHost(
    const QStringList& arguments, const QProcessEnvironment& extra, int timeoutMs) const
{
    return runToEnd(hostProgram(), arguments, environment(extra), timeoutMs);
}

ToolResult Desktop::runTool(const QString& program, const QStringList& arguments, int timeoutMs) const
{
    return runToEnd(program, arguments, environment(), timeoutMs);
}

QString Desktop::waitForWindow(int timeoutMs) const
{
    QString window;
    vorqa::test::waitUntil(
        [&] {
            const ToolResult found = runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Vorqa World$")});
            // xdotool prints one window id per line; the first is taken when several match.
            window = QString::fromLatin1(found.out).section(QLatin1Char('\n'), 0, 0).trimmed();
            return !window.isEmpty();
        },
        std::chrono::milliseconds(timeoutMs));
    return window;
}

QString Desktop::windowProperty(const QString& window, const QString& name) const
{
    const ToolResult result = runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, name});
    const QString text = QString::fromUtf8(result.out).trimmed();
    // xprop answers "NAME:  not found." or "NAME:  no such atom on any window." with status 0.
    const bool absent
        = text.endsWith(QStringLiteral("not found.")) || text.contains(QStringLiteral("no such atom"));
    return result.exitCode == 0 && !absent ? text : QString();
}

QRect Desktop::windowGeometry(const QString& window) const
{
    const QString info
        = QString::fromUtf8(runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}).out);
    auto field = [&info](const char* label) {
        // The minus sign is allowed for a window partly left of or above the screen. "Width: 800"
        // gives 800; a label that is not found gives 0, so an unknown window ends up as an empty
        // rectangle.
        const QRegularExpression pattern(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)"));
        return pattern.match(info).captured(1).toInt();
    };
    return QRect(
        field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

QString Desktop::windowState(const QString& window) const
{
    const QString state = windowProperty(window, QStringLiteral("WM_STATE"));
    // Takes the word after the label: "window state: Normal" gives "Normal". An absent property
    // arrives as an empty text and gives an empty result.
    const QRegularExpression pattern(QStringLiteral("window state:\\s+(\\w+)"));
    return pattern.match(state).captured(1);
}

bool Desktop::startPortal(uint scheme)
{
    portal_ = tiedProcess();
    // Carries the bus address, so the desktop's bus must be running first.
    portal_->setProcessEnvironment(environment());
    portal_->setStandardErrorFile(QProcess::nullDevice());
    portal_->start(QDir(vorqa::test::buildDir()).filePath(QStringLiteral("test-bin/vorqa_fake_portal")),
        {QString::number(scheme)});
    // Any other first line counts as a failure. failure_ is left as it was, so the caller has to
    // check this result.
    return firstLine(*portal_, 10000) == QStringLiteral("ready");
}

void Desktop::changePortalScheme(uint scheme)
{
    if (!portal_) return;
    portal_->write(QByteArray::number(scheme) + '\n');
    // Waits until the bytes are handed over, not until the new scheme is announced; a test has to
    // wait for the effect itself.
    portal_->waitForBytesWritten(3000);
}

} // namespace vorqa::host::test
