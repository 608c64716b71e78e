#pragma once
// For the host's tests: the real program on a desktop of its own. Each Desktop has its own X
// server (Xvfb -displayfd), optionally openbox, its own session bus without service activation,
// and its own 0700 runtime and home folders, so tests run side by side without meeting.

#include <memory>
#include <ostream>
#include <vector>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include "platform/temp.h"
#include "testsupport/qstring_print.h"

// A test stops at once when its desktop could not be set up, saying why.
#define ASSERT_DESKTOP(desktop) ASSERT_TRUE((desktop).failure().isEmpty()) << qPrintable((desktop).failure())

namespace vorqa::host::test {

struct ToolResult {
    int exitCode = -1; // -1: it did not finish in time or did not start
    QByteArray out;
    QByteArray err;
};

struct DesktopOptions {
    bool display = true;
    QSize screen{1920, 1080};
    bool windowManager = false;
};

class Desktop final {
public:
    explicit Desktop(DesktopOptions options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // Why the desktop could not be set up; empty when it runs.
    const QString& failure() const { return failure_; }

    QString display() const { return display_; }
    QString runtimeDir() const { return runtime_.path(); }
    QString instanceFolder() const; // <runtime>/vorqa-world
    QString socketPath() const; // <instance folder>/activate.sock

    // The program's environment: this desktop's display, bus and folders; no QT_QPA_PLATFORM
    // (the test main's) and no Wayland. `extra` is set over it; an empty value removes the name.
    QProcessEnvironment environment(const QProcessEnvironment& extra = {}) const;

    // bin/vorqa_uploader, started and owned (killed with the desktop when still running).
    QProcess& startHost(const QStringList& arguments = {}, const QProcessEnvironment& extra = {});
    // Runs the program to its end.
    ToolResult runHost(const QStringList& arguments = {}, const QProcessEnvironment& extra = {},
        int timeoutMs = 20000) const;
    // A command line tool against this desktop's display.
    ToolResult runTool(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;

    // The window titled exactly "Vorqa World", waited for; empty when none appeared.
    QString waitForWindow(int timeoutMs = 20000) const;
    // One property of a window as xprop prints it ("NAME(TYPE) = value"), or empty.
    QString windowProperty(const QString& window, const QString& name) const;
    // The window's client geometry from xwininfo.
    QRect windowGeometry(const QString& window) const;
    // "Normal" or "Iconic" from WM_STATE, empty without one.
    QString windowState(const QString& window) const;

    // The settings portal stand-in on this desktop's bus with a first colour scheme.
    bool startPortal(uint scheme);
    // Makes the portal change the colour scheme (SettingChanged).
    void changePortalScheme(uint scheme);

private:
    bool startX(const DesktopOptions& options);
    bool startWindowManager();
    bool startBus();

    QString failure_;
    PrivateFolder runtime_;
    PrivateFolder home_;
    QString display_;
    QString busAddress_;
    std::unique_ptr<QProcess> xserver_;
    std::unique_ptr<QProcess> windowManager_;
    std::unique_ptr<QProcess> bus_;
    std::unique_ptr<QProcess> portal_;
    std::vector<std::unique_ptr<QProcess>> hosts_;
};

} // namespace vorqa::host::test
