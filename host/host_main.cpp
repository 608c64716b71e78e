#include "host/host_main.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include "host/activation.h"
#include "host/command_line.h"
#include "host/host_window.h"
#include "host/instance_lock.h"
#include "host/native_plugins.h"
#include "host/title_bar_theme.h"
#include "platform/app_version.h"
#include "platform/errors.h"

namespace vorqa::host {
namespace {

std::atomic<bool> startingUp{true};
QtMessageHandler qtHandler = nullptr;

// A platform plug-in that cannot start (no display reachable) ends in qFatal, which would abort
// and dump core: before the window runs it is a plain failure to open it.
void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && startingUp.load()) {
        std::fprintf(stderr, "vorqa_uploader: %s\n", qUtf8Printable(message));
        std::fflush(stderr);
        ::_exit(1);
    }
    if (qtHandler != nullptr) qtHandler(type, context, message);
}

void printFailure(const std::exception& error)
{
    if (const auto* fileError = dynamic_cast<const FileSystemError*>(&error)) {
        std::fprintf(stderr, "vorqa_uploader: %s (%s: %s)\n", fileError->message().c_str(),
            fileError->path().c_str(), std::strerror(fileError->osError()));
    } else {
        std::fprintf(stderr, "vorqa_uploader: %s\n", error.what());
    }
}

bool displayConfigured()
{
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

QString productVersion()
{
    const AppVersionText& version = runningAppVersion();
    return version.build.isEmpty() ? version.version : version.version + QLatin1Char('+') + version.build;
}

int runHost(int argc, char** argv)
{
    QString folder;
    std::optional<InstanceLock> lock;
    try {
        folder = preparedInstanceFolder();
        lock.emplace(folder);
    } catch (const std::exception& error) {
        printFailure(error);
        return 1;
    }
    if (!lock->held()) {
        // Nobody listening means the running copy has no window yet: nothing to bring forward.
        sendActivation(activationSocketPath(folder));
        return 0;
    }

    HostContext context;
    context.arguments = commandLineArgumentsUtf8(argc, argv);
    context.productVersion = productVersion();

    if (!displayConfigured()) {
        std::fputs("vorqa_uploader: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n", stderr);
        return 1;
    }

    // Qt acts on options in its command line (-platformpluginpath loads code from any folder):
    // it gets the program name only; the real arguments went to the context above.
    qtHandler = qInstallMessageHandler(startupMessageHandler);
    static char programName[] = "vorqa_uploader";
    static char* qtArgv[] = {programName, nullptr};
    int qtArgc = 1;
    QApplication app(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vorqa-world"));
    QCoreApplication::setApplicationVersion(context.productVersion);

    HostWindow window;
    window.placeOnScreen();
    DesktopColorScheme colorScheme;
    QObject::connect(&colorScheme, &DesktopColorScheme::changed, &window,
        [&window](ColorScheme scheme) { applyTitleBarTheme(window, scheme); });
    colorScheme.start();

    registerNativePlugins(context, hostNativePlugins());
    try {
        window.setContent(appRoot(context));
    } catch (const std::exception& error) {
        printFailure(error);
        return 1;
    } catch (...) {
        std::fputs("vorqa_uploader: the application failed to start\n", stderr);
        return 1;
    }
    window.show();

    // Listening only now: a second copy started earlier finds no window to raise and just exits.
    ActivationServer activation(activationSocketPath(folder));
    QObject::connect(&activation, &ActivationServer::activationRequested, &window, &HostWindow::bringForward);
    if (!activation.listen()) {
        std::fprintf(stderr, "vorqa_uploader: a second start cannot reach this window: %s\n",
            qUtf8Printable(activation.errorString()));
    }
    startingUp = false;
    const int code = app.exec();
    // The screens go while events still flow: a request they leave open is aborted and its
    // waiting code resumes from the loop, letting go of what it holds, rather than never.
    window.clearContent();
    QEventLoop settling;
    QTimer::singleShot(std::chrono::milliseconds(100), &settling, &QEventLoop::quit);
    settling.exec();
    return code;
}

} // namespace vorqa::host
