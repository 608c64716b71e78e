// The real program, each test on a desktop of its own: one copy per user, the second-copy road,
// the activation socket, start-up failures and the end.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include "host/activation.h"
#include "host/instance_lock.h"
#include "host/test_desktop.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"
#include "testsupport/test_output.h"

namespace vorqa::host {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::DesktopOptions;
using vorqa::test::waitUntil;

// QDir::System is what makes sockets show up and Hidden adds dot files, so a stray entry of either
// kind is seen. The list comes sorted by name and can be compared whole; a folder that does not
// exist gives an empty list.
QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

// Writes raw bytes to the activation socket and hangs up.
bool sendRaw(const QString& socketPath, const QByteArray& bytes)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    // False means nobody accepted the connection. True says only that a server is there, not that
    // it acted on the bytes: the tests check the effect themselves.
    if (!socket.waitForConnected(3000)) return false;
    // With no bytes this is a bare connect and hang-up, enough to ask whether a copy is listening.
    if (!bytes.isEmpty()) {
        socket.write(bytes);
        socket.waitForBytesWritten(3000);
    }
    socket.disconnectFromServer();
    return true;
}

bool stillRunning(QProcess& process)
{
    // waitForFinished() returns false both on timeout and for a process that had already ended, so
    // the state has to be checked as well.
    return !process.waitForFinished(300) && process.state() == QProcess::Running;
}

// Takes the lock as a running copy would, to check it is free or to hold it against the program.
std::unique_ptr<InstanceLock> takeLock(const Desktop& desktop)
{
    // The lock lasts as long as the pointer. Tests that play the running copy keep it in a
    // variable; checks that the lock is free use a temporary, which lets go at the end of the
    // statement.
    return std::make_unique<InstanceLock>(preparedInstanceFolder(desktop.instanceFolder()));
}

TEST(SecondCopy, RaisesTheMinimisedWindowAndExits0)
{
    // Minimising is a request to the window manager, and the Normal and Iconic states read below
    // are kept by it, so this test cannot do without one.
    Desktop desktop({.windowManager = true});
    ASSERT_DESKTOP(desktop);
    QProcess& first = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << first.readAllStandardError().constData();
    // runHost() shows the window before it listens. A second copy started in that gap would exit 0
    // without raising anything, so wait for the socket too.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(desktop.socketPath()); }));
    ASSERT_TRUE(waitUntil([&] { return desktop.windowState(window) == "Normal"; }));

    desktop.runTool("xdotool", {"windowminimize", window});
    ASSERT_TRUE(waitUntil([&] { return desktop.windowState(window) == "Iconic"; }));

    const test::ToolResult second = desktop.runHost({"--some", "argument"});
    EXPECT_EQ(second.exitCode, 0) << second.err.constData();
    EXPECT_TRUE(waitUntil([&] { return desktop.windowState(window) == "Normal"; }));
    EXPECT_TRUE(stillRunning(first));
    // xdotool prints one window id per line, so a single newline means a single window with
    // exactly this title.
    EXPECT_EQ(desktop.runTool("xdotool", {"search", "--name", "^Vorqa World$"}).out.count('\n'), 1)
        << "a second window appeared";
}

// The test plays the running copy: it holds the lock and listens on the socket itself. The program
// then takes the second-copy road, which ends before the display is looked at, so no X server is
// needed.
TEST(SecondCopy, SendsExactlyTheOneMessageWhateverTheArguments)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    const auto lock = takeLock(desktop);
    ASSERT_TRUE(lock->held());
    QLocalServer listener;
    ASSERT_TRUE(listener.listen(desktop.socketPath()));

    // No arguments, a link and a path, options Qt would act on, and an argument of 5000 characters
    // followed by the message's own word: none of it may change what is sent.
    const QList<QStringList> commandLines = {
        {},
        {"https://example.com/evil", "/etc/passwd"},
        {"-platform", "offscreen", "-platformpluginpath", "/tmp"},
        {QString(5000, QLatin1Char('x')), "activate"},
    };
    for (const QStringList& arguments : commandLines) {
        QByteArray received;
        bool closed = false;
        // Single-shot, because the handler refers to this round's received and closed. Left
        // connected, it would run again in the next round with references to variables that are
        // gone.
        QObject::connect(
            &listener, &QLocalServer::newConnection, &listener,
            [&] {
                QLocalSocket* socket = listener.nextPendingConnection();
                QObject::connect(
                    socket, &QLocalSocket::readyRead, socket, [&, socket] { received += socket->readAll(); });
                // Bytes may arrive together with the hang-up, so what is left is read before
                // closed is set; the comparison below then sees the whole message.
                QObject::connect(socket, &QLocalSocket::disconnected, socket, [&, socket] {
                    received += socket->readAll();
                    closed = true;
                    socket->deleteLater();
                });
            },
            Qt::SingleShotConnection);

        // Started here without waiting for its end, because this same thread is the server: the
        // connection is accepted only while the test's own events are processed.
        QProcess second;
        second.setProcessEnvironment(desktop.environment());
        second.start(QDir(vorqa::test::buildBinDir()).filePath("vorqa_uploader"), arguments);
        // Both ends must be done: closed says that all the bytes are in, NotRunning that the exit
        // code is valid. The text is cut to 80 characters to keep the 5000-character argument out
        // of the log.
        ASSERT_TRUE(waitUntil([&] { return closed && second.state() == QProcess::NotRunning; }))
            << arguments.join(' ').left(80).toStdString();
        EXPECT_EQ(received, QByteArray("activate\n")) << arguments.join(' ').left(80).toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
    }
}

// The state between a first copy taking the lock and listening: lock held, no socket.
// sendActivation() has nobody to reach and runHost() returns 0 regardless, leaving neither a new
// file nor a socket behind.
TEST(SecondCopy, BeforeTheFirstListensExits0AndChangesNothing)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    const auto lock = takeLock(desktop);
    ASSERT_TRUE(lock->held());
    const QStringList before = folderEntries(desktop.instanceFolder());

    const test::ToolResult second = desktop.runHost({"x"});
    EXPECT_EQ(second.exitCode, 0) << second.err.constData();
    EXPECT_EQ(folderEntries(desktop.instanceFolder()), before);
    EXPECT_FALSE(QFile::exists(desktop.socketPath()));
}

// A running copy that hangs (its listen queue full, nothing accepted) must not hang the second.
TEST(SecondCopy, GivesUpOnARunningCopyThatDoesNotAnswer)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    const auto lock = takeLock(desktop);
    ASSERT_TRUE(lock->held());
    // A plain socket and not QLocalServer, which would accept connections by itself; here nothing
    // ever calls accept().
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(desktop.socketPath());
    std::memcpy(address.sun_path, path.constData(), path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> queued;
    // Non-blocking clients make connect() fail at once when the queue is full, where a blocking
    // one would hang the test. The first failure ends the loop; 64 is only an upper bound.
    for (int i = 0; i < 64; ++i) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(client);
            break;
        }
        queued.push_back(client);
    }
    // If all 64 got in, the queue still had room and the program would not meet the hang this test
    // is about.
    ASSERT_LT(queued.size(), 64u) << "the listen queue never filled";

    const test::ToolResult second = desktop.runHost({}, {}, 10000);
    EXPECT_EQ(second.exitCode, 0) << "still waiting, or: " << second.err.constData();
    for (int client : queued)
        ::close(client);
    ::close(listener);
}

// One way to make the instance folder unacceptable. plant gets the folder's path and a second,
// empty folder that a link can point to.
struct UnsafeCase {
    const char* name;
    // Returns void because the ASSERT_ macros inside the lambdas can only be used in functions
    // without a result.
    std::function<void(const QString& folder, const QString& elsewhere)> plant;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const UnsafeCase& c)
{
    return out << c.name;
}

class UnsafeFolder : public ::testing::TestWithParam<UnsafeCase> { };

TEST_P(UnsafeFolder, Exits1WithoutTouchingIt)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    PrivateFolder elsewhere = PrivateFolder::create("vorqa-host-elsewhere-");
    // Must come before the program's first run: mkdir() and QFile::link() both fail if something
    // already exists at the path.
    GetParam().plant(desktop.instanceFolder(), elsewhere.path());

    const test::ToolResult run = desktop.runHost();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
    // For the symbolic link this is the check that matters: a program that followed it would leave
    // its lock file in the target.
    EXPECT_TRUE(folderEntries(elsewhere.path()).isEmpty()) << "the program wrote through the planted folder";
    EXPECT_FALSE(QFile::exists(QDir(desktop.instanceFolder()).filePath("instance.lock")));
}

INSTANTIATE_TEST_SUITE_P(Table, UnsafeFolder,
    ::testing::Values(UnsafeCase{"OpenToOthers",
                          [](const QString& folder, const QString&) {
                              ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
                              // mkdir() applies the umask, chmod() does not. Under umask 077 the
                              // folder would come out as 0700, and the case would no longer be
                              // open to others.
                              ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
                          }},
        UnsafeCase{"SymbolicLinkToA0700Folder",
            [](const QString& folder, const QString& elsewhere) {
                // The link is created at folder and points to elsewhere. With the target itself at
                // 0700, only the link is left as a reason to refuse.
                ASSERT_TRUE(QFile::link(elsewhere, folder));
            }},
        UnsafeCase{"PlainFile",
            [](const QString& folder, const QString&) {
                QFile file(folder);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Startup, WithoutXdgRuntimeDirUsesAPerUserFolderInTemp)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    PrivateFolder temp = PrivateFolder::create("vorqa-host-tmp-");
    QProcessEnvironment extra;
    extra.insert("XDG_RUNTIME_DIR", "");
    extra.insert("TMPDIR", temp.path());
    // The expected name ends in the numeric user id, for example vorqa-world-1000 for user 1000.
    const QString folder = QDir(temp.path()).filePath(QStringLiteral("vorqa-world-%1").arg(::getuid()));
    // Held by us, so the program takes the second-copy road and leaves at once.
    InstanceLock lock(preparedInstanceFolder(folder));
    ASSERT_TRUE(lock.held());
    const test::ToolResult run = desktop.runHost({}, extra);
    // Exit code 0 also proves that the program chose this very folder: in any other one it would
    // have got the lock, gone on and returned 1 for want of a display.
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(folderEntries(folder), QStringList{"instance.lock"});
}

// SIGKILL lets no destructor run, so the socket file stays behind. The next copy must get the
// lock, show its window and listen at the same path.
TEST(Startup, StaleSocketAfterACrashDoesNotStopTheNextStart)
{
    Desktop desktop;
    ASSERT_DESKTOP(desktop);
    QProcess& crashed = desktop.startHost();
    ASSERT_FALSE(desktop.waitForWindow().isEmpty()) << crashed.readAllStandardError().constData();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(desktop.socketPath()); }));
    ::kill(static_cast<pid_t>(crashed.processId()), SIGKILL);
    ASSERT_TRUE(crashed.waitForFinished(5000));
    ASSERT_TRUE(QFile::exists(desktop.socketPath())) << "the killed copy's socket should be left behind";
    // The dead copy's window must be gone first, or the search after the next start could find the
    // old one.
    ASSERT_TRUE(waitUntil([&] { return desktop.waitForWindow(200).isEmpty(); }));

    QProcess& next = desktop.startHost();
    EXPECT_FALSE(desktop.waitForWindow().isEmpty()) << next.readAllStandardError().constData();
    // The file's existence proves nothing here, as the stale one was already there. Only a
    // successful connection shows that the new copy listens.
    EXPECT_TRUE(waitUntil([&] { return sendRaw(desktop.socketPath(), {}); }))
        << "the new copy does not listen";
    EXPECT_TRUE(stillRunning(next));
}

TEST(Startup, GarbageOnTheSocketIsIgnored)
{
    Desktop desktop({.windowManager = true});
    ASSERT_DESKTOP(desktop);
    QProcess& host = desktop.startHost();
    const QString window = desktop.waitForWindow();
    ASSERT_FALSE(window.isEmpty()) << host.readAllStandardError().constData();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(desktop.socketPath()); }));
    // Minimised first, so that a message wrongly taken as valid would show as a change back to
    // Normal.
    desktop.runTool("xdotool", {"windowminimize", window});
    ASSERT_TRUE(waitUntil([&] { return desktop.windowState(window) == "Iconic"; }));

    // A silent client stays connected meanwhile: it must not hold up anyone else.
    QLocalSocket silent;
    silent.connectToServer(desktop.socketPath());
    ASSERT_TRUE(silent.waitForConnected(3000));
    // Near misses of the message "activate\n": wrong case, missing newline, extra text, sent
    // twice, or placed behind 63 other bytes, 72 in all.
    const QList<QByteArray> garbage = {
        "hello\n",
        "activate", // no newline: not the message
        "activate\nactivate\n", // more than the one message
        "ACTIVATE\n",
        "activate now\n",
        QByteArray(100, 'a'), // over the limit, no newline
        QByteArray(63, 'x') + "activate\n", // the message after the limit
        "/tmp/file.txt\n",
    };
    for (const QByteArray& bytes : garbage)
        EXPECT_TRUE(sendRaw(desktop.socketPath(), bytes)) << bytes.constData();
    // The condition is never true, so this waits the full 1.5 s: that nothing was raised can only
    // be seen by giving it time to happen.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(desktop.windowState(window), "Iconic");
    EXPECT_TRUE(stillRunning(host));
    EXPECT_TRUE(waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 3s))
        << "a silent client was not dropped";

    // The real message still works after all the garbage, so the window stayed minimised because
    // the messages were refused and not because the server had stopped.
    EXPECT_TRUE(sendRaw(desktop.socketPath(), "activate\n"));
    EXPECT_TRUE(waitUntil([&] { return desktop.windowState(window) == "Normal"; }));
}

struct NoDisplayCase {
    const char* name;
    const char* display; // "" unset
    bool oneLine; // our own line; Qt's platform failure may print more
};

std::ostream& operator<<(std::ostream& out, const NoDisplayCase& c)
{
    return out << c.name;
}

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> { };

// The cases fail at different places. An empty DISPLAY is caught by displayConfigured(); ":4711"
// passes that check and fails while QApplication is built, where startupMessageHandler() turns
// Qt's fatal message into exit code 1.
TEST_P(NoDisplay, Exits1WithOneLineAndFreesTheLock)
{
    Desktop desktop({.display = false});
    ASSERT_DESKTOP(desktop);
    QProcessEnvironment extra;
    extra.insert("DISPLAY", GetParam().display);
    const test::ToolResult run = desktop.runHost({}, extra);
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    if (GetParam().oneLine) EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
    EXPECT_TRUE(run.err.contains("vorqa_uploader: ")) << run.err.constData();
    // The unreachable display leaves through _exit(), which runs no destructors, so the lock has
    // to go with the process itself.
    EXPECT_TRUE(takeLock(desktop)->held()) << "the lock outlived the program";
    EXPECT_FALSE(QFile::exists(desktop.socketPath()));
}

INSTANTIATE_TEST_SUITE_P(Table, NoDisplay,
    ::testing::Values(
        NoDisplayCase{"NothingSet", "", true}, NoDisplayCase{"UnreachableDisplay", ":4711", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Each option would do visible harm if Qt read it: "offscreen" puts no window on the X server, and
// the empty plug-in folder has no platform to load. Finding the window by its usual title shows
// that they were not used.
TEST(Startup, QtOptionsOnTheCommandLineAreNotQtsToRead)
{
    Desktop desktop;
    ASSERT_DESKTOP(desktop);
    PrivateFolder plugins = PrivateFolder::create("vorqa-host-plugins-");
    QProcess& host = desktop.startHost({"-platform", "offscreen", "-platformpluginpath", plugins.path(),
        "-qwindowtitle", "Other", "-style", "windows"});
    EXPECT_FALSE(desktop.waitForWindow().isEmpty()) << host.readAllStandardError().constData();
    EXPECT_TRUE(stillRunning(host));
}

TEST(Startup, ClosingTheWindowExits0AndRemovesTheSocket)
{
    Desktop desktop({.windowManager = true});
    ASSERT_DESKTOP(desktop);
    QProcess& host = desktop.startHost();
    ASSERT_FALSE(desktop.waitForWindow().isEmpty()) << host.readAllStandardError().constData();
    // Without this wait the window could close before the socket was ever made, and the check that
    // it is gone would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(desktop.socketPath()); }));

    // Asks for a normal close, matching the exact title. closeEvent() then quits the event loop,
    // and runHost() clears the content and returns, destroying the activation server and the lock.
    desktop.runTool("wmctrl", {"-F", "-c", "Vorqa World"});
    ASSERT_TRUE(host.waitForFinished(10000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().constData();
    EXPECT_FALSE(QFile::exists(desktop.socketPath()));
    EXPECT_TRUE(takeLock(desktop)->held());
}

} // namespace
} // namespace vorqa::host
