// A stand-in program for runner tests. Its arguments are operations done in order:
//   out N | err N        write N bytes to stdout / stderr
//   sleep MS             sleep
//   env | fds | args     print the environment, open descriptors, or the arguments, one a line
//   pidfile PATH         write the process id to PATH
//   ignore-term          ignore SIGTERM
//   segv                 crash with a null write
//   grandchild MS PATH   leave a child that holds stdout and stderr for MS, its pid in PATH
//   write PATH HEX       write the bytes HEX to PATH
//   exit K               exit with K at once (default 0 after the last operation)
// FFmpeg's leading arguments, when they come first, are skipped.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "vorqa_uploader/media/ffmpeg_arguments.h"

extern char** environ;

namespace {

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void writeBytes(int fd, long long count)
{
    std::string block(65536, fd == 1 ? 'o' : 'e');
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<long long>(count, static_cast<long long>(block.size())));
        writeAll(fd, block.data(), n);
        count -= static_cast<long long>(n);
    }
}

void printLine(const std::string& line)
{
    const std::string withEnd = line + "\n";
    writeAll(1, withEnd.data(), withEnd.size());
}

void writeFile(const char* path, const std::string& bytes)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::exit(90);
    writeAll(fd, bytes.data(), bytes.size());
    ::close(fd);
}

std::string fromHex(const char* hex)
{
    std::string bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    int i = 1;
    bool leading = argc > static_cast<int>(vorqa::ffmpegLeadingArguments.size());
    for (size_t k = 0; leading && k < vorqa::ffmpegLeadingArguments.size(); ++k) {
        leading = vorqa::ffmpegLeadingArguments[k] == argv[1 + k];
    }
    if (leading) i += static_cast<int>(vorqa::ffmpegLeadingArguments.size());

    for (; i < argc; ++i) {
        const std::string op = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (op == "out") {
            writeBytes(1, std::atoll(next()));
        } else if (op == "err") {
            writeBytes(2, std::atoll(next()));
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(next())));
        } else if (op == "env") {
            for (char** e = environ; *e; ++e) printLine(std::string("env ") + *e);
        } else if (op == "args") {
            for (int k = 0; k < argc; ++k) printLine(std::string("arg ") + argv[k]);
        } else if (op == "fds") {
            DIR* dir = ::opendir("/proc/self/fd");
            if (!dir) return 91;
            while (dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == ::dirfd(dir)) continue;
                printLine(std::string("fd ") + entry->d_name);
            }
            ::closedir(dir);
        } else if (op == "pidfile") {
            writeFile(next(), std::to_string(::getpid()));
        } else if (op == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (op == "segv") {
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        } else if (op == "grandchild") {
            const long long ms = std::atoll(next());
            const char* pidPath = next();
            const pid_t pid = ::fork();
            if (pid == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                ::_exit(0);
            }
            writeFile(pidPath, std::to_string(pid));
        } else if (op == "write") {
            const char* path = next();
            writeFile(path, fromHex(next()));
        } else if (op == "exit") {
            return std::atoi(next());
        } else {
            return 92;
        }
    }
    return 0;
}
