#pragma once
// What the transfer benchmarks share: the local service as a child process of its own (so its
// threads never compete with ours inside one process), signed-in control calls to it, and outside
// programs (curl, openssl) run to their end with their time and peak memory.

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <map>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>

#include "platform/auth_client.h"
#include "platform/credential_store.h"
#include "platform/json.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"

extern char** environ;

namespace vorqa::bench {

inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long maxRssKb = 0;
    std::string output;  // the first line of its standard output
};

// Runs a program to its end; its stdout goes to `outputPath`, its peak RSS comes from wait4.
inline ChildRun runProgram(std::vector<std::string> args, const std::string& outputPath)
{
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.maxRssKb = usage.ru_maxrss;
    std::ifstream output(outputPath);
    std::getline(output, run.output);
    return run;
}

class LocalServiceChild {
public:
    LocalServiceChild(const std::string& program, const std::string& dataDir) : port_(freePort())
    {
        std::vector<std::string> args = {program, "--port", std::to_string(port_), "--data", dataDir};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("could not start " + program);
        }
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 500; ++i) {
            if (auto reply = client.Get("/_local/health"); reply && reply->status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the local service did not start");
    }
    ~LocalServiceChild()
    {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    LocalServiceChild(const LocalServiceChild&) = delete;
    LocalServiceChild& operator=(const LocalServiceChild&) = delete;

    int port() const { return port_; }
    Json post(const std::string& path, const Json& body) const
    {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(600, 0);
        auto reply = client.Post(path.c_str(), body.dump(), "application/json");
        if (!reply || reply->status != 200) throw std::runtime_error("control request failed: " + path);
        return Json::parse(reply->body);
    }

private:
    int port_;
    pid_t pid_ = 0;
};

// The local service beside the benchmark (the build's bin/ next to bench/), a scratch folder and a
// backend signed in as `uid`. Made after the QCoreApplication.
struct SignedInService {
    explicit SignedInService(const std::string& uid = "bench-user")
        : data(PrivateFolder::create(QStringLiteral("vorqa-bench-service-"))),
          scratch(PrivateFolder::create(QStringLiteral("vorqa-bench-files-"))),
          service(QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                      .filePath(QStringLiteral("vorqa_local_service"))
                      .toStdString(),
                  data.path().toStdString()),
          config(ServiceConfig::local(static_cast<quint16>(service.port()))),
          auth(std::make_unique<AuthClient>(config, std::make_shared<MemoryCredentialStore>()))
    {
        test::runTask(auth->waitRestored());
        const std::string token = service.post("/_local/auth/mint", {{"uid", uid}})["token"];
        test::runTask(auth->signInWithCustomToken(QString::fromStdString(token)));
        backend = CreatorBackend::create(auth.get(), config);
    }
    ~SignedInService() { backend.reset(); }

    PrivateFolder data;
    PrivateFolder scratch;
    LocalServiceChild service;
    ServiceConfig config;
    std::unique_ptr<AuthClient> auth;
    std::shared_ptr<CreatorBackend> backend;
};

// Throughput of `bytes` in `seconds` as MiB/s.
inline double mibPerSecond(std::int64_t bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / (1 << 20) / seconds : 0;
}

// Seconds per size in bytes: ours and the reference's, from one run.
using Timings = std::map<std::int64_t, std::pair<double, double>>;

// Keeps the best of the rounds: the machine is shared, and a slow round says nothing of the code.
inline void keepBest(double& slot, double seconds)
{
    slot = slot > 0 ? std::min(slot, seconds) : seconds;
}

// The closing table: both times, both throughputs and ours over the reference's throughput.
inline void printComparison(const Timings& timings, const char* reference)
{
    std::printf("\n%-10s %12s %12s %14s %14s %24s\n", "size MiB", "ours s", "reference s", "ours MiB/s",
                "ref MiB/s", (std::string("ours/") + reference + " throughput").c_str());
    for (const auto& [size, pair] : timings) {
        if (pair.first <= 0 || pair.second <= 0) continue;
        std::printf("%-10lld %12.3f %12.3f %14.1f %14.1f %24.2f\n", static_cast<long long>(size >> 20), pair.first,
                    pair.second, mibPerSecond(size, pair.first), mibPerSecond(size, pair.second),
                    pair.second / pair.first);
    }
    std::fflush(stdout);
}

} // namespace vorqa::bench
