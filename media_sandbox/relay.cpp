/*
 * Drains one decoder stream into one of the broker's while charging each chunk to a budget that
 * two threads share.
 */
#include "media_sandbox/relay.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vorqa::sandbox {

void relayOutput(int from, int to, RelayBudget& budget, int pidfd)
{
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error ends the relay just as end of file does.
        if (n <= 0)
            return;
        // fetch_add returns the total before this chunk, so simultaneous relays each get a
        // distinct sum. From 4190000, a chunk of 8192 makes 4198192, over 4194304, and the decoder
        // is killed.
        const std::uint64_t before = budget.bytes.fetch_add(static_cast<std::uint64_t>(n));
        if (before + static_cast<std::uint64_t>(n) > kOutputBudget) {
            budget.overflow.exchange(true);
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            return;
        }
        // The broker's own streams: a reader that went away is no reason to stop draining.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += w;
        }
    }
}

} // namespace vorqa::sandbox
