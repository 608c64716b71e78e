#include "platform/suspended_account.h"

#include <QCoreApplication>

namespace vorqa {

void SuspendedAccountUid::set(std::optional<QString> uid)
{
    if (uid == value_) return;
    value_ = uid;
    // Listeners tear screens down; never call them from inside the setter's caller.
    QMetaObject::invokeMethod(
        this, [this, uid] { emit changed(uid); }, Qt::QueuedConnection);
}

SuspendedAccountUid& suspendedAccountUid()
{
    static SuspendedAccountUid* instance = [] {
        auto* object = new SuspendedAccountUid;
        if (auto* app = QCoreApplication::instance()) object->moveToThread(app->thread());
        return object;
    }();
    return *instance;
}

} // namespace vorqa
