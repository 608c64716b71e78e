/*
 * Turns the reply to a sharing request into flat fields and picks one sentence for the user from
 * them. fromReply folds absent and null members into defaults, so sharingMessage can read the
 * fields without checks of its own. It tests them in a fixed order and the first match decides, so
 * moving a branch changes the text.
 */
#include "project_client_assignment.h"

namespace vorqa {
namespace {

// A missing or null value gives an empty string; a value of another type throws.
QString stringOrEmpty(const Json& map, std::string_view key)
{
    auto value = optString(map, key);
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

ProjectClientAssignment ProjectClientAssignment::fromReply(const Json& reply)
{
    // Null members count as empty objects; "notificationDeferred" has no effect.
    const Json invitation = optObject(reply, "invitation").value_or(Json::object());
    // Kept optional because an absent notification and an empty one differ: {} still sets
    // hasNotification and so leads past the plain "Collection shared."
    const std::optional<Json> notificationMember = optObject(reply, "notification");
    const Json notification = notificationMember.value_or(Json::object());

    ProjectClientAssignment a;
    a.uploadInProgress = isTrue(reply, "uploadInProgress");
    a.clientLinked = isTrue(reply, "clientLinked");
    a.code = stringOrEmpty(invitation, "code");
    a.url = stringOrEmpty(invitation, "url");
    // A fraction is cut off: 2.7 counts as 2, and 0.9 as 0, which means no push.
    a.pushSent = optInt64(notification, "pushSent").value_or(0);
    a.emailQueued = isTrue(notification, "emailQueued");
    a.hasNotification = notificationMember.has_value();
    a.pushUnavailableReason = stringOrEmpty(notification, "pushUnavailableReason");
    a.pending = isTrue(notification, "pending");
    return a;
}

QString ProjectClientAssignment::sharingMessage() const
{
    // Comes first, so it wins even when the notification is pending.
    if (uploadInProgress) {
        return u"Recipient added. They will be notified automatically when the current upload finishes."_qs;
    }
    if (!hasNotification) return u"Collection shared."_qs;
    if (pending) return u"Collection shared. Email queued; push status is still being confirmed."_qs;
    if (!clientLinked) {
        return emailQueued ? u"Collection shared. A registration invitation email is queued for sending."_qs
                           : u"Collection shared. Use the invitation link to invite the recipient."_qs;
    }
    if (emailQueued && pushSent > 0) {
        return u"Collection shared. A push alert was sent and an email is queued for sending."_qs;
    }
    // Without an email, only the push count is left to tell; zero and negative counts both mean
    // unconfirmed.
    if (!emailQueued) {
        return pushSent <= 0 ? u"Collection shared. Notifications could not be confirmed. Check the recipient\u2019s "
                               u"email and notification settings."_qs
                             : u"Collection shared. Push alert sent; no email could be queued."_qs;
    }
    // Here an email is queued and pushSent is zero or less.
    return pushUnavailableReason == u"notifications_disabled"
               ? u"Collection shared. Email queued. The recipient has push notifications disabled."_qs
               : u"Collection shared. Email queued. A push alert could not be sent to the recipient\u2019s devices."_qs;
}

} // namespace vorqa
