#pragma once
// The process-wide suspended user id: set by the backend client when the server reports the
// account suspended, watched by the session guard. Holds none at start.

#include <optional>

#include <QObject>
#include <QString>

namespace vorqa {

class SuspendedAccountUid final : public QObject {
    Q_OBJECT
public:
    std::optional<QString> value() const { return value_; }
    // Notifies (queued, on the object's thread) only when the value changes; never fails.
    void set(std::optional<QString> uid);

signals:
    void changed(std::optional<QString> uid);

private:
    std::optional<QString> value_;
};

// The one instance, living on the application's thread.
SuspendedAccountUid& suspendedAccountUid();

} // namespace vorqa
