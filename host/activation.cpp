/*
 * Carries the request to come forward from a second copy to the running one over a Unix socket.
 * The sender uses plain blocking socket calls and needs no event loop, while the server side runs
 * on Qt signals. Each accepted connection is checked for its user and then handed to a client
 * object, which gathers bytes, compares them once with the fixed message and emits the server's
 * signal on a match.
 */
#include "host/activation.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

namespace vorqa::host {
namespace {

constexpr qint64 messageLimit = 64;
constexpr int messageWaitMs = 1000;
// Leaves out the terminating zero, which is not sent: 9 bytes.
constexpr qsizetype messageLength = sizeof(activationMessage) - 1;

// The kernel reports the peer's user id, so the client cannot choose it. A failed lookup counts as
// a foreign user.
bool peerIsOurUser(const QLocalSocket& socket)
{
    struct ucred peer { };
    socklen_t length = sizeof(peer);
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return length == sizeof(peer) && peer.uid == ::getuid();
}

// One client: at most 64 bytes within a second, judged once at the first newline, at the limit
// or when the client hangs up; then closed whatever it sent.
class ActivationClient final : public QObject {
public:
    // The socket is the parent, so deleting the socket deletes this object too and socket_ stays
    // valid for its whole life.
    ActivationClient(QLocalSocket* socket, ActivationServer* server)
        : QObject(socket)
        , socket_(socket)
        , server_(server)
    {
        connect(socket, &QLocalSocket::readyRead, this, [this] {
            take();
            if (buffer_.contains('\n') || buffer_.size() >= messageLimit) finish(true);
        });
        // A sender may write and hang up at once, so what is still buffered is read before
        // judging.
        connect(socket, &QLocalSocket::disconnected, this, [this] {
            take();
            finish(true);
        });
        QTimer::singleShot(messageWaitMs, this, [this] { finish(false); });
    }

private:
    // Asks only for the room left, so the buffer never exceeds 64 bytes.
    void take() { buffer_ += socket_->read(messageLimit - buffer_.size()); }

    void finish(bool judge)
    {
        if (done_) return;
        // Set before abort(), which can emit disconnected and come back into finish().
        done_ = true;
        // The whole buffer must match: "activate\n" followed by one more byte is refused.
        if (judge && buffer_ == QByteArrayView(activationMessage, messageLength) && server_) {
            emit server_->activationRequested();
        }
        socket_->abort();
        // Deferred, because this can run inside one of the socket's own signals.
        socket_->deleteLater();
    }

    QLocalSocket* socket_;
    QPointer<ActivationServer> server_;
    QByteArray buffer_;
    bool done_ = false;
};

} // namespace

QString activationSocketPath(const QString& instanceFolder)
{
    return QDir(instanceFolder).filePath(QStringLiteral("activate.sock"));
}

bool sendActivation(const QString& socketPath)
{
    const QByteArray native = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal size is refused too, which keeps room for the terminating zero that the cleared
    // address supplies.
    if (native.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) return false;
    std::memcpy(address.sun_path, native.constData(), native.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A running copy that hangs must not hang us too: connect and send give up after a second.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    // A send may take only part: after 4 bytes, the next round offers the remaining 5.
    // MSG_NOSIGNAL turns a vanished reader into an error instead of a fatal SIGPIPE.
    for (qsizetype done = 0; sent && done < messageLength;) {
        const ssize_t n = ::send(fd, activationMessage + done, messageLength - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            sent = false;
        else
            done += n;
    }
    ::close(fd);
    return sent;
}

ActivationServer::ActivationServer(QString socketPath, QObject* parent)
    : QObject(parent)
    , path_(std::move(socketPath))
{
    // Takes effect only if set before listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &ActivationServer::accept);
}

ActivationServer::~ActivationServer()
{
    // Closing removes the socket file, so the next start finds none.
    server_.close();
}

bool ActivationServer::listen()
{
    // A leftover socket file would make listen() fail because the address is in use.
    QLocalServer::removeServer(path_);
    return server_.listen(path_);
}

void ActivationServer::accept()
{
    // Drains the queue, as several connections may be waiting by the time this runs.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peerIsOurUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(messageLimit);
        // Not leaked: the socket owns it.
        new ActivationClient(socket, this);
    }
}

} // namespace vorqa::host
