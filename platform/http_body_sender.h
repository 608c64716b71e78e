#pragma once
// The blocking half of HttpClient's streamed uploads: one request whose body comes from an
// HttpBodySource, sent on the calling worker thread over a connection of its own. Internal to the
// platform HTTP client.

#include <functional>
#include <mutex>

#include "platform/http_client.h"

namespace httplib {
class ClientImpl;
}

namespace vorqa::detail {

inline constexpr const char* closedClientText = "The HTTP client was closed.";

class BodySender {
public:
    // Pieces of the body handed to the socket at once.
    static constexpr qint64 pieceBytes = 1 << 20;

    // From any thread: breaks a running exchange off (its socket is shut down) and refuses to start.
    void cancel();
    bool cancelled() const;

    // Sends the request and reads the whole answer, keeping at most the request's byte budget of its
    // body. `onSent` hears the bytes handed over so far, on this thread. Raises HttpTransportError
    // (closed-client when cancelled).
    HttpResponse run(const HttpRequest& request, const std::function<void(qint64 sent)>& onSent);

private:
    mutable std::mutex mutex_;
    httplib::ClientImpl* client_ = nullptr;
    bool cancelled_ = false;
};

} // namespace vorqa::detail
