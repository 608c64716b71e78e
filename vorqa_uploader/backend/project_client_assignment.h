#pragma once
// The outcome of sharing a collection with a recipient, and the notice that tells how they were told.

#include <cstdint>

#include <QString>

#include "platform/json.h"

namespace vorqa {

struct ProjectClientAssignment {
    bool uploadInProgress = false;
    bool clientLinked = false;
    QString code;                  // invitation code
    QString url;                   // invitation link
    std::int64_t pushSent = 0;
    bool emailQueued = false;
    bool hasNotification = false;  // the reply reported on notifications at all
    QString pushUnavailableReason;
    bool pending = false;

    // From an "assignCreatorProjectClient" reply; a member of the wrong JSON type is a TypeError.
    static ProjectClientAssignment fromReply(const Json& reply);

    QString sharingMessage() const;
};

} // namespace vorqa
