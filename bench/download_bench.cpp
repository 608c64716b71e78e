// A hosted download of a large object: downloadProjectFile against curl + sha256sum fetching the same
// object from the same local service (a child process seeded with a generated 1 GiB object, and a
// 2 GiB one to show the memory does not grow with the file). Prints MiB/s, the peak RSS rise and
// both SHA-256s.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "bench/proc_status.h"
#include "platform/auth_client.h"
#include "platform/credential_store.h"
#include "platform/temp.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"

extern char** environ;

namespace {

using namespace vorqa;

int freePort()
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

using bench::statusKb;

struct ChildRun {
    double seconds = 0;
    long maxRssKb = 0;
    std::string output;
};

// Runs a program to its end; its stdout goes to `outputPath`, its peak RSS comes from wait4.
ChildRun runProgram(std::vector<std::string> args, const std::string& outputPath)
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

struct Setup {
    std::string serviceProgram;
    std::unique_ptr<PrivateFolder> data;
    std::unique_ptr<PrivateFolder> downloads;
    std::unique_ptr<LocalServiceChild> service;
    std::unique_ptr<AuthClient> auth;
    std::shared_ptr<CreatorBackend> backend;
    ServiceConfig config;
};

Setup& setup()
{
    static Setup value;
    return value;
}

DesktopDownloadFile seedObject(std::int64_t size)
{
    Setup& s = setup();
    const Json seeded = s.service->post("/_local/storage/seed", {{"projectId", "bench"},
                                                                 {"uid", "bench-user"},
                                                                 {"name", "big.bin"},
                                                                 {"contentType", "application/octet-stream"},
                                                                 {"seed", 7},
                                                                 {"size", size}});
    DesktopDownloadFile file;
    file.id = QString::fromStdString(seeded["fileId"].get<std::string>());
    file.name = QStringLiteral("big.bin");
    file.size = size;
    file.sha256 = QString::fromStdString(seeded["sha256"].get<std::string>());
    return file;
}

void ours(benchmark::State& state)
{
    Setup& s = setup();
    const std::int64_t size = state.range(0) << 20;
    const DesktopDownloadFile file = seedObject(size);
    std::string resultSha;
    std::size_t rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = s.downloads->path() + QStringLiteral("/ours.bin");
        QFile::remove(target);
        QDir(s.downloads->path() + QStringLiteral("/.vorqa-downloads")).removeRecursively();
        std::ofstream("/proc/self/clear_refs") << "5";
        const std::size_t before = statusKb("VmRSS:");
        state.ResumeTiming();
        test::runTask(s.backend->downloadProjectFile(QStringLiteral("bench"), file, target, false, {}),
                      std::chrono::minutes(30));
        state.PauseTiming();
        const std::size_t peak = statusKb("VmHWM:");
        rise = peak > before ? peak - before : 0;
        resultSha = sha256OfFile(target).toStdString();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_rise_MiB"] = static_cast<double>(rise) / 1024.0;
    state.SetLabel("sha256 " + resultSha + (resultSha == file.sha256.toStdString() ? " (listed)" : " (DIFFERS)"));
}

void reference(benchmark::State& state)
{
    Setup& s = setup();
    const std::int64_t size = state.range(0) << 20;
    const DesktopDownloadFile file = seedObject(size);
    std::string resultSha;
    long peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Json reply = test::runTask(s.backend->_call(
            QStringLiteral("getR2FileUrl"), Json{{"projectId", "bench"}, {"fileId", file.id.toStdString()}}));
        const std::string url = reply["url"].get<std::string>();
        const std::string target = (s.downloads->path() + QStringLiteral("/reference.bin")).toStdString();
        const std::string log = (s.downloads->path() + QStringLiteral("/reference.txt")).toStdString();
        state.ResumeTiming();
        const ChildRun curl = runProgram({"curl", "-s", "-o", target, url}, log);
        const ChildRun hash = runProgram({"sha256sum", target}, log);
        state.PauseTiming();
        peakKb = std::max(curl.maxRssKb, hash.maxRssKb);
        resultSha = hash.output.substr(0, 64);
        ::unlink(target.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_MiB"] = static_cast<double>(peakKb) / 1024.0;
    state.SetLabel("sha256 " + resultSha + (resultSha == file.sha256.toStdString() ? " (listed)" : " (DIFFERS)"));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup& s = setup();
    s.serviceProgram = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin"))
                           .filePath(QStringLiteral("vorqa_local_service"))
                           .toStdString();
    s.data = std::make_unique<PrivateFolder>(PrivateFolder::create(QStringLiteral("vorqa-bench-service-")));
    s.downloads = std::make_unique<PrivateFolder>(PrivateFolder::create(QStringLiteral("vorqa-bench-downloads-")));
    s.service = std::make_unique<LocalServiceChild>(s.serviceProgram, s.data->path().toStdString());
    s.config = ServiceConfig::local(static_cast<quint16>(s.service->port()));
    s.auth = std::make_unique<AuthClient>(s.config, std::make_shared<MemoryCredentialStore>());
    test::runTask(s.auth->waitRestored());
    const std::string token = s.service->post("/_local/auth/mint", {{"uid", "bench-user"}})["token"];
    test::runTask(s.auth->signInWithCustomToken(QString::fromStdString(token)));
    s.backend = CreatorBackend::create(s.auth.get(), s.config);

    for (const std::int64_t mib : {1024, 2048}) {
        benchmark::RegisterBenchmark("downloadProjectFile", ours)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("curl+sha256sum", reference)->Arg(mib)->Iterations(1)->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s.backend.reset();
    s.auth.reset();
    s.service.reset();
    return 0;
}
