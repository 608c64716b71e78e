#pragma once
// How a second copy asks the running one to bring its window forward: one fixed message over a
// Unix socket in the private instance folder. The socket is outside input, so it carries no
// arguments, paths or addresses: the running copy acts on "activate\n" and nothing else.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace vorqa::host {

inline constexpr char activationMessage[] = "activate\n";

// "activate.sock" in the instance folder.
QString activationSocketPath(const QString& instanceFolder);

// The second copy's side: connects and writes the message. False when nobody listens (the first
// copy has no window yet) or the write failed; either way there is nothing more to do.
bool sendActivation(const QString& socketPath);

class ActivationServer final : public QObject {
    Q_OBJECT
public:
    explicit ActivationServer(QString socketPath, QObject* parent = nullptr);
    ~ActivationServer() override;

    // Removes a socket a crashed copy left behind, then listens for our own user only. Call only
    // while holding the instance lock: then no live copy owns that socket.
    bool listen();
    QString errorString() const { return server_.errorString(); }

signals:
    void activationRequested();

private:
    void accept();

    QString path_;
    QLocalServer server_;
};

} // namespace vorqa::host
