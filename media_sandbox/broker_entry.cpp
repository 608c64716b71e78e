#include "media_sandbox/broker_entry.h"

#include "media_sandbox/broker_options.h"
#include "media_sandbox/decoder_run.h"
#include "media_sandbox/isolation_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

namespace vorqa::sandbox {
namespace {

constexpr int kBrokerFailure = 125;

void writeErrorLine(std::string_view message)
{
    std::string line = "Isolated media processing failed: ";
    line += message;
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int runMode(int argc, const char* const* argv)
{
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc > 1 && first == "--probe-child")
        return runIsolationProbe(argc, argv);
    if (argc > 1 && first == "--probe-grandchild")
        return 0;
    if (argc == 3 && first == "--cleanup") {
        // Nothing outlives a run on Linux: the namespaces die with the decoder. The name rule
        // still holds, as callers rely on its refusal.
        profileNameFor(argv[2]);
        return 0;
    }
    return runIsolatedDecoder(parseBrokerOptions(argc, argv));
}

} // namespace

int brokerEntry(int argc, const char* const* argv)
{
    // A reader of our output that goes away must not end the broker before it releases the run.
    ::signal(SIGPIPE, SIG_IGN);
    // Started with 0-2 closed, our own pipes would land there and be handed on as the
    // decoder's standard streams; hold those numbers with /dev/null first.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", O_RDWR);
    }
    try {
        return runMode(argc, argv);
    } catch (const std::exception& e) {
        writeErrorLine(e.what());
    } catch (...) {
        writeErrorLine("unknown failure");
    }
    return kBrokerFailure;
}

} // namespace vorqa::sandbox
