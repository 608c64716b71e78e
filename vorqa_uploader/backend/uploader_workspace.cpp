/*
 * Turns the service's JSON replies into a workspace snapshot and works out collections and storage
 * figures from it. `fromReply` reads the members through small helpers that supply defaults for
 * absent values, then hands out the result as a pointer to const. `withSubscription` copies a
 * snapshot and replaces only its plan fields, so holders of the old one see no change. The storage
 * methods build on `canUseStorage`, which takes the time from the caller, so the same snapshot can
 * give another answer later.
 */
#include "uploader_workspace.h"

#include <algorithm>
#include <limits>

#include "vorqa_media/photo_models.h"

namespace vorqa {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The fallback is used only when `optString` has no value; text that it returns is kept, even if
// empty.
QString stringOr(const Json& map, std::string_view key, const QString& fallback)
{
    auto value = optString(map, key);
    return value ? qs(*value) : fallback;
}

std::optional<QString> optQString(const Json& map, std::string_view key)
{
    auto value = optString(map, key);
    if (!value) return std::nullopt;
    return qs(*value);
}

std::int64_t int64Or(const Json& map, std::string_view key, std::int64_t fallback)
{
    return optInt64(map, key).value_or(fallback);
}

// A value outside the range moves to the nearest bound and isn't replaced by the fallback.
double clampedDouble(const Json& map, std::string_view key, double fallback, double low, double high)
{
    return std::clamp(optDouble(map, key).value_or(fallback), low, high);
}

// Date members take any value: what is no date reads as none.
std::optional<QDateTime> dateOf(const Json& map, std::string_view key)
{
    const Json* value = member(map, key);
    return value ? collectionDate(*value) : std::nullopt;
}

// The first member whose value is a string with something besides blanks, trimmed; other values are
// passed over, never a type error.
QString firstName(const Json& map, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their priority: with "photographerName" blank and
    // "sourceCreatorName" set to " Studio ", the result is "Studio".
    for (std::string_view key : keys) {
        const Json* value = member(map, key);
        if (!value || !value->is_string()) continue;
        const QString trimmed = qs(value->get<std::string>()).trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return {};
}

Json objectOrEmpty(const Json& map, std::string_view key)
{
    return optObject(map, key).value_or(Json::object());
}

// Entries that aren't objects are skipped. An exception from `read` isn't caught, so one bad
// object gives up the whole list.
template <typename T, typename Read>
std::vector<T> objectEntries(const Json& map, std::string_view key, Read read)
{
    std::vector<T> out;
    const auto array = optArray(map, key);
    if (!array) return out;
    for (const Json& entry : *array) {
        if (entry.is_object()) out.push_back(read(entry));
    }
    return out;
}

// The list becomes read-only here, so copies of a workspace can hold the same one without copying
// its entries.
template <typename T>
SharedList<T> share(std::vector<T> list)
{
    return std::make_shared<const std::vector<T>>(std::move(list));
}

// Holds the plan fields between reading and applying, so a failure while reading can't leave a
// workspace with half of a new plan.
struct Plan {
    bool active;
    std::int64_t limit;
    QString label;
    std::optional<QString> provider;
    std::optional<QDateTime> expiresAt;
    std::optional<QDateTime> graceEndsAt;
};

// An empty object reads as no plan: inactive, a limit of 0 bytes and the label "No storage plan".
Plan planFrom(const Json& subscription)
{
    return Plan{isTrue(subscription, "active"),
                int64Or(subscription, "storageLimitBytes", 0),
                stringOr(subscription, "storageLabel", u"No storage plan"_qs),
                optQString(subscription, "provider"),
                dateOf(subscription, "expiresAt"),
                dateOf(subscription, "graceEndsAt")};
}

// Touches the plan fields only. The limit is overwritten too, so a caller that prefers another
// figure must set it afterwards.
void applyPlan(UploaderWorkspace& workspace, Plan plan)
{
    workspace.subscriptionActive = plan.active;
    workspace.storageLimitBytes = plan.limit;
    workspace.storageLabel = std::move(plan.label);
    workspace.provider = std::move(plan.provider);
    workspace.expiresAt = std::move(plan.expiresAt);
    workspace.graceEndsAt = std::move(plan.graceEndsAt);
}

} // namespace

QString UploaderProject::photographerName() const
{
    // A name made only of blanks counts as missing.
    const QString trimmed = creatorName.trimmed();
    return trimmed.isEmpty() ? u"Not provided"_qs : trimmed;
}

UploaderProject projectFrom(const Json& value)
{
    // Anything but an object is read as an empty one, so it fails on the missing id like any other
    // incomplete entry.
    const Json map = value.is_object() ? value : Json::object();
    UploaderProject p;
    // The id is the one member that has to be there; the others have defaults.
    p.id = qs(requireString(map, "id"));
    p.name = stringOr(map, "name", p.name);
    p.clientName = stringOr(map, "clientName", {});
    p.totalBytes = int64Or(map, "totalBytes", 0);
    p.createdAt = dateOf(map, "createdAt");
    p.source = u"r2"_qs;
    p.spaceType = stringOr(map, "spaceType", p.spaceType);
    const bool personal = p.spaceType == u"personal";
    // A personal space doesn't fall back to "creatorName", so there the name stays empty when the
    // two other members are blank.
    p.creatorName = personal ? firstName(map, {"photographerName", "sourceCreatorName"})
                             : firstName(map, {"photographerName", "sourceCreatorName", "creatorName"});
    // The flag counts only in a personal space; in any other it reads as false even if the reply
    // says true.
    p.privateCollection = isTrue(map, "privateCollection") && personal;
    p.clientId = stringOr(map, "clientId", {});
    p.location = stringOr(map, "location", {});
    p.shootDate = stringOr(map, "shootDate", {});
    if (const auto models = optArray(map, "models")) {
        for (const Json& entry : *models) {
            // Entries that aren't text are dropped, and the rest keep their order.
            if (entry.is_string()) p.models.push_back(qs(entry.get<std::string>()));
        }
    }
    p.makeupArtist = stringOr(map, "makeupArtist", {});
    p.rawPhotoCount = int64Or(map, "rawPhotoCount", 0);
    p.rawVideoCount = int64Or(map, "rawVideoCount", 0);
    p.signatureEditCount = int64Or(map, "signatureEditCount", 0);
    p.sharedRecipientCount = int64Or(map, "sharedRecipientCount", 0);
    p.rawSharingEnabled = isTrue(map, "rawSharingEnabled");
    return p;
}

UploaderClient UploaderClient::fromJson(const Json& map)
{
    UploaderClient c;
    c.id = qs(requireString(map, "id"));
    c.displayName = stringOr(map, "displayName", c.displayName);
    c.email = stringOr(map, "email", {});
    c.linkedUid = stringOr(map, "linkedUid", {});
    // A block from either side is enough.
    c.blocked = isTrue(map, "blockedByMe") || isTrue(map, "blockedByOther");
    return c;
}

QString wireName(WatermarkContentKind kind)
{
    return kind == WatermarkContentKind::text ? u"text"_qs : u"logo"_qs;
}

bool UploaderWatermarkSettings::hasLogo() const
{
    // An address made only of blanks counts as no logo.
    return logoUrl && !logoUrl->trimmed().isEmpty();
}

UploaderWatermarkSettings UploaderWatermarkSettings::fromJson(const Json& map)
{
    UploaderWatermarkSettings w;
    w.rawEnabled = isTrue(map, "rawEnabled");
    w.signatureEnabled = isTrue(map, "signatureEnabled");
    // Looks at the raw member, so a missing kind, a number or an unknown word all give the logo
    // kind and no error.
    const Json* kind = member(map, "kind");
    w.kind = kind && kind->is_string() && kind->get<std::string>() == "text" ? WatermarkContentKind::text
                                                                             : WatermarkContentKind::logo;
    w.text = stringOr(map, "text", {});
    // The bounds keep the mark visible and on the picture: an opacity of 0 becomes 0.1, and a
    // scale of 0.9 becomes 0.6.
    w.opacity = clampedDouble(map, "opacity", w.opacity, 0.1, 1.0);
    w.scale = clampedDouble(map, "scale", w.scale, 0.08, 0.6);
    w.positionX = clampedDouble(map, "positionX", w.positionX, 0.0, 1.0);
    w.positionY = clampedDouble(map, "positionY", w.positionY, 0.0, 1.0);
    w.logoUrl = optQString(map, "logoUrl");
    return w;
}

UploaderInstagramSettings UploaderInstagramSettings::fromJson(const Json& map)
{
    UploaderInstagramSettings s;
    s.caption = stringOr(map, "caption", {});
    s.hashtags = stringOr(map, "hashtags", {});
    s.mentions = stringOr(map, "mentions", {});
    s.credits = stringOr(map, "credits", {});
    s.watermarkEnabled = isTrue(map, "watermarkEnabled");
    return s;
}

std::shared_ptr<const UploaderWorkspace> UploaderWorkspace::fromReply(const Json& reply,
                                                                      std::vector<UploaderProject> linkedProjects,
                                                                      std::vector<QString> linkedWarnings)
{
    const Json subscription = objectOrEmpty(reply, "subscription");
    const Json usage = objectOrEmpty(reply, "usage");
    // Its entries belong to the linked-collection step; only the member's type is checked here.
    optArray(reply, "linkedCollections");

    // The plan goes in before the usage limit is looked at, or it would overwrite that figure: a
    // plan of 100 with a usage limit of 50 must leave 50.
    auto w = std::make_shared<UploaderWorkspace>();
    w->linkedWarnings = share(std::move(linkedWarnings));
    applyPlan(*w, planFrom(subscription));
    // The allowance in use wins over the plan's own figure.
    if (const auto usageLimit = optInt64(usage, "storageLimitBytes")) w->storageLimitBytes = *usageLimit;
    w->storedBytes = int64Or(usage, "storedBytes", 0);
    w->reservedBytes = int64Or(usage, "reservedBytes", 0);
    w->clients = share(objectEntries<UploaderClient>(reply, "clients", &UploaderClient::fromJson));
    w->projects = share(objectEntries<UploaderProject>(reply, "projects", &projectFrom));
    w->watermark = UploaderWatermarkSettings::fromJson(objectOrEmpty(reply, "watermark"));
    w->instagramPublishing = UploaderInstagramSettings::fromJson(objectOrEmpty(reply, "instagramPublishing"));
    w->profileType = stringOr(reply, "profileType", w->profileType);
    // Folded into one type here, so later checks can compare with "photographer" alone.
    if (w->profileType == u"videographer") w->profileType = u"photographer"_qs;
    auto shared = objectEntries<UploaderProject>(reply, "sharedProjects", &projectFrom);
    // Linked projects follow the ones from the reply. `collections` keeps this order for entries
    // equal in date and id.
    for (auto& linked : linkedProjects) shared.push_back(std::move(linked));
    w->sharedProjects = share(std::move(shared));
    w->personalProjects = share(objectEntries<UploaderProject>(reply, "personalProjects", &projectFrom));
    w->sharingLimit = int64Or(reply, "sharingLimit", 1);
    return w;
}

bool UploaderWorkspace::isCreator() const
{
    return profileType == u"photographer";
}

std::vector<UploaderProject> UploaderWorkspace::collections() const
{
    std::vector<UploaderProject> all;
    all.reserve(projects->size() + sharedProjects->size() + personalProjects->size());
    // Reads through all three pointers, so each must be set; `fromReply` sets them even when the
    // lists are empty.
    for (const auto* list : {projects.get(), sharedProjects.get(), personalProjects.get()}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    // Sorts by date and then by id, which gives projects of the same date a fixed place. An entry
    // that appears in two lists is kept twice.
    std::stable_sort(all.begin(), all.end(), [](const UploaderProject& a, const UploaderProject& b) {
        const int byDate = compareCollectionDates(a.createdAt, b.createdAt);
        if (byDate != 0) return byDate < 0;
        return a.id < b.id; // QString compares UTF-16 code units
    });
    return all;
}

bool UploaderWorkspace::isTrial() const
{
    // An absent provider compares unequal, so no provider means no trial.
    return provider == u"vorqa_trial"_qs;
}

bool UploaderWorkspace::isFree() const
{
    return provider == u"vorqa_free"_qs;
}

bool UploaderWorkspace::canUseStorage(const QDateTime& now) const
{
    // Without an expiry date the plan doesn't run out, and one that expires exactly at `now` has
    // already ended. `graceEndsAt` plays no part here. A trial gives storage only to
    // photographers.
    return subscriptionActive && (!expiresAt || *expiresAt > now) && storageLimitBytes > 0 &&
           (profileType == u"photographer" || !isTrial());
}

std::int64_t UploaderWorkspace::totalStorageBytes(const QDateTime& now) const
{
    return canUseStorage(now) ? storageLimitBytes : 0;
}

std::int64_t UploaderWorkspace::usedStorageBytes() const
{
    std::int64_t sum = 0;
    // The sum can overflow only when both figures have the same sign, so the sign of `storedBytes`
    // tells which end of the range to return.
    if (__builtin_add_overflow(storedBytes, reservedBytes, &sum)) {
        return storedBytes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::int64_t UploaderWorkspace::remainingStorageBytes(const QDateTime& now) const
{
    const std::int64_t total = totalStorageBytes(now);
    // In 128 bits: a negative usage figure must not overflow the subtraction.
    const __int128 left = static_cast<__int128>(total) - storedBytes - reservedBytes;
    // `total` is 0 or a positive limit, so the bounds are in order and the result fits 64 bits.
    // With a total of 100, usage of 80 + 30 gives -10 and so 0, while a stored figure of -50 gives
    // 150 and so 100.
    return static_cast<std::int64_t>(std::clamp<__int128>(left, 0, total));
}

double UploaderWorkspace::storageUsedFraction(const QDateTime& now) const
{
    const std::int64_t used = usedStorageBytes();
    if (canUseStorage(now) && storageLimitBytes > 0) {
        // The limit is above 0 in this branch, so the division is defined. Usage of 110 out of 100
        // shows as 1.0, and a negative sum as 0.0.
        return std::clamp(static_cast<double>(used) / static_cast<double>(totalStorageBytes(now)), 0.0, 1.0);
    }
    // With no usable storage there is nothing to divide by: any bytes in use show as full, and
    // none as empty.
    return used > 0 ? 1.0 : 0.0;
}

std::shared_ptr<const UploaderWorkspace> UploaderWorkspace::withSubscription(const Json& plan) const
{
    // Read first: a type error leaves nothing half made.
    Plan fresh = planFrom(plan.is_object() ? plan : Json::object());
    // The copy shares the project and client lists with this workspace, so it stays cheap however
    // many there are.
    auto copy = std::make_shared<UploaderWorkspace>(*this);
    // The limit becomes the plan's own figure here, even where `fromReply` had taken it from the
    // usage.
    applyPlan(*copy, std::move(fresh));
    return copy;
}

} // namespace vorqa
