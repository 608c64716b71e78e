// vorqa_local_service --port N --data DIR: the stand-in service as a program, on 127.0.0.1 only.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include <pthread.h>

#include "local_service/features.h"
#include "local_service/local_service.h"

namespace {

// Exit status 2 marks a bad command line, apart from the 1 returned when the service throws.
int usage()
{
    std::fprintf(stderr, "usage: vorqa_local_service [--port N] [--data DIR]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    vorqa::local::LocalServiceOptions options;
    // An option given last without its value fails the i + 1 test and ends in the usage branch, as
    // an unknown option does.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            const long port = std::strtol(argv[++i], &end, 10);
            // strtol stops at the first character it cannot use, so "80x" leaves end on the "x"
            // and is refused.
            if (*end != '\0' || port < 0 || port > 65535) return usage();
            options.port = static_cast<int>(port);
        } else if (arg == "--data" && i + 1 < argc) {
            options.dataDir = argv[++i];
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // New threads inherit this mask, so neither signal can kill the process through a worker
    // thread; both stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        vorqa::local::LocalService service(options);
        vorqa::local::installFeatures(service);
        service.mergeConfig(vorqa::Json{{"announceSignIns", true}});
        service.start();
        std::printf("vorqa_local_service listening on %s\n", service.baseUrl().c_str());
        // A piped stdout is fully buffered, so without the flush a parent process would not see
        // the address while sigwait blocks.
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        service.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorqa_local_service: %s\n", e.what());
        return 1;
    }
    return 0;
}
