/*
 * Starts the kill-child program with a fixed environment and its output redirected into
 * child-output.txt under the given home, then waits and reports how it ended. With a delay, a loop
 * looks for an early exit about once a millisecond and sends SIGKILL when the time is up; without
 * one, control goes straight to the blocking wait. Both routes read the output file only after the
 * child has been reaped.
 */
#pragma once
// Runs download_kill_child with a clean environment and its standard output in a file, optionally
// killing it from outside after a while.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace vorqa::test {

struct ChildResult {
    bool killed = false;
    // Stays -1 when the spawn failed or a signal ended the child; a normal exit gives 0 to 255.
    int exitCode = -1;
    std::string output;
};

inline ChildResult runKillChild(std::vector<std::string> args, const std::string& token, const QString& home,
                                std::optional<std::chrono::milliseconds> killAfter = std::nullopt)
{
    const std::string outputPath = (home + QStringLiteral("/child-output.txt")).toStdString();
    args.insert(args.begin(), VORQA_KILL_CHILD);
    // These pointers reach into the strings of args, so args must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"VORQA_KILL_TOKEN=" + token, "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin",
                                    "HOME=" + home.toStdString()};
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildResult result;
    if (spawned != 0) return result;
    const auto output = [&] {
        QFile file(QString::fromStdString(outputPath));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    if (killAfter) {
        const auto until = std::chrono::steady_clock::now() + *killAfter;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            // WNOHANG gives 0 while the child runs. A match has reaped it, so this branch must
            // return before the second waitpid.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                result.killed = WIFSIGNALED(status);
                result.output = output();
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(pid, SIGKILL);
    }
    // The child may have exited just before the signal; the status then holds its real exit code
    // and killed stays false.
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = output();
    return result;
}

} // namespace vorqa::test
