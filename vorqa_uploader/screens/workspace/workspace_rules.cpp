/*
 * Turns workspace data and busy flags into what the screen shows: the body page, widths, texts,
 * usable controls and the collection that stays open. The functions keep no state and touch no
 * widget, so the same input gives the same answer and they can be tested without a window. Where
 * several cases could apply, the order of the checks is the rule, and moving one changes the
 * result. Missing details are left out or replaced by the next best text.
 */
#include "vorqa_uploader/screens/workspace/workspace_rules.h"

#include <algorithm>
#include <cmath>

#include <QStringList>

#include "platform/grapheme_clusters.h"
#include "platform/ui/messages.h"

namespace vorqa {

WorkspaceBody workspaceBody(bool loading, bool hasError, const UploaderWorkspace* workspace, CreatorView view)
{
    if (loading) return WorkspaceBody::loading;
    // An error takes over the page only while there is no snapshot. With one, control falls
    // through and the loaded content stays visible.
    if (hasError && !workspace) return WorkspaceBody::error;
    if (!workspace) return WorkspaceBody::nothing;
    if (workspace->isCreator()) {
        return view == CreatorView::home ? WorkspaceBody::creatorHome : WorkspaceBody::creatorProjects;
    }
    return WorkspaceBody::recipient;
}

int accountBlockWidth(int windowWidth)
{
    return windowWidth >= 900 ? 300 : 170;
}

int landingCardWidth(int available)
{
    // Integer division rounds down, so an odd remainder leaves a pixel free and never makes the
    // pair too wide: 721 gives 703 / 2 = 351, and 351 + 18 + 351 = 720.
    return available < 720 ? available : (available - 18) / 2;
}

QString collectionsCardSubtitle(std::size_t collections)
{
    return QString::number(collections) + QStringLiteral(" collections \u00B7 Upload and deliver your work");
}

QString poolCardSubtitle(std::size_t contacts)
{
    return QString::number(contacts) + (contacts == 1 ? QStringLiteral(" person") : QStringLiteral(" people")) +
           QStringLiteral(" \u00B7 Manage everyone you share with");
}

QString avatarInitial(const QString& label)
{
    return leftGraphemes(label, 1).toUpper();
}

int ladderWidth(int windowWidth)
{
    // Rounding comes before clamping: a window of 1000 gives 270, one of 500 gives 135 and is
    // raised to 160, and one of 1280 gives 346 and is cut to 330.
    return std::clamp(static_cast<int>(std::lround(windowWidth * 0.27)), 160, 330);
}

QString ladderNumber(int position)
{
    // Two is a minimum width, not a limit: position 8 becomes "09" and position 99 becomes "100".
    return QStringLiteral("%1").arg(position + 1, 2, 10, QLatin1Char('0'));
}

QString ladderSubtitle(const UploaderProject& project)
{
    QStringList parts;
    if (!project.shootDate.isEmpty()) parts << _projectDateLabel(project.shootDate);
    if (!project.location.isEmpty()) parts << project.location;
    if (!parts.isEmpty()) return parts.join(QStringLiteral(" \u00B7 "));
    if (!project.clientName.isEmpty()) return project.clientName;
    return QStringLiteral("Collection details not added");
}

std::vector<DetailChip> detailChips(const UploaderProject& project, std::int64_t sharingLimit)
{
    // The recipient count alone doesn't count as a detail, so an otherwise bare collection yields
    // no chips even when it is shared. A client name does pass this check but gets no chip of its
    // own, so with nothing else set only the count chip appears.
    if (project.clientName.isEmpty() && project.location.isEmpty() && project.shootDate.isEmpty() &&
        project.models.isEmpty() && project.makeupArtist.isEmpty()) {
        return {};
    }
    std::vector<DetailChip> chips;
    chips.push_back({QStringLiteral("people"), QStringLiteral("%1 of %2 recipients")
                                                   .arg(project.sharedRecipientCount)
                                                   .arg(sharingLimit)});
    if (!project.shootDate.isEmpty()) {
        chips.push_back({QStringLiteral("calendar_today"), _projectDateLabel(project.shootDate)});
    }
    if (!project.location.isEmpty()) chips.push_back({QStringLiteral("place"), project.location});
    // A single model who is also the client would only repeat a known name, so that chip is
    // dropped. Case and outer spaces are ignored: "Ana " matches "ana". With two or more models
    // the full list is shown, even if the client is among them.
    const bool onlyTheRecipient =
        !project.clientName.isEmpty() && project.models.size() == 1 &&
        project.models.front().trimmed().toLower() == project.clientName.trimmed().toLower();
    if (!project.models.isEmpty() && !onlyTheRecipient) {
        chips.push_back({QStringLiteral("group"), QStringLiteral("Recipients: ") + project.models.join(QStringLiteral(", "))});
    }
    if (!project.makeupArtist.isEmpty()) {
        chips.push_back({QStringLiteral("brush"), QStringLiteral("MUA: ") + project.makeupArtist});
    }
    return chips;
}

QString recipientsLine(const UploaderProject& project, std::int64_t sharingLimit)
{
    if (project.sharedRecipientCount <= 0) return {};
    return QStringLiteral("%1 of %2 recipients \u00B7 shared or invited").arg(project.sharedRecipientCount).arg(sharingLimit);
}

ToolbarState toolbarState(bool uploading, bool checking, bool deleting)
{
    // Fields not assigned below keep their default of true, so editing requests and sharing stay
    // usable throughout. A check alone blocks the trash, the segments and the RAW switch; a
    // deletion alone blocks only the trash.
    ToolbarState state;
    state.edit = !uploading;
    state.files = !uploading;
    state.trash = !uploading && !checking && !deleting;
    state.segments = !uploading && !checking;
    state.rawSwitch = !uploading && !checking;
    return state;
}

QString areaSummary(ProjectArea area, const UploaderProject& project, const DesktopProjectContents& stored)
{
    if (area == ProjectArea::signatureEdits) {
        // A stored count of 0 is a known value and wins; the project's own count is used only when
        // the stored one is absent.
        return QStringLiteral("%1 professionally finished files")
            .arg(stored.signatureEditCount.value_or(project.signatureEditCount));
    }
    return QStringLiteral("%1 photos \u00B7 %2 videos")
        .arg(stored.rawPhotoCount.value_or(project.rawPhotoCount))
        .arg(stored.rawVideoCount.value_or(project.rawVideoCount));
}

std::optional<UploaderProject> chooseOpenProject(const UploaderWorkspace& workspace,
                                                 const std::optional<UploaderProject>& open, bool uploading,
                                                 bool checking)
{
    const auto& candidates = workspace.isCreator() ? *workspace.projects : *workspace.personalProjects;
    if (open) {
        for (const UploaderProject& project : candidates) {
            // Returns the object from the new snapshot, not the one passed in, so that the open
            // collection picks up changed details.
            if (project.id == open->id) return project;
        }
    }
    // A running upload or check still refers to the open collection, so it is kept even when the
    // new snapshot no longer lists it.
    if (uploading || checking) return open;
    return firstOrNull(*workspace.projects);
}

std::vector<UploaderProject> matchingCollections(const UploaderWorkspace& workspace, const SharedCollectionRef& ref)
{
    std::vector<UploaderProject> matches;
    // The closing colon makes the id match as a whole: "linked:e1:" is not a prefix of an id that
    // starts with "linked:e10:".
    const QString linkedPrefix = QStringLiteral("linked:") + ref.id + QLatin1Char(':');
    for (const UploaderProject& project : workspace.collections()) {
        const bool linked = project.source == u"mega";
        if (project.id == ref.id ||
            (linked && (ref.id == u"vorqa-world" || project.id.startsWith(linkedPrefix)))) {
            matches.push_back(project);
        }
    }
    return matches;
}

SharedDesktopAccount currentAccount(const SharedDesktopAccount& screenAccount, const SharedDesktopAccount& edited)
{
    // The edited account must be strictly newer, so on equal versions the screen's account wins.
    // The uid check keeps an edit made under one account from showing after a switch to another.
    // If either is null, the screen's account is returned, which may itself be null.
    if (edited && screenAccount && edited->uid == screenAccount->uid &&
        edited->photoVersion > screenAccount->photoVersion) {
        return edited;
    }
    return screenAccount;
}

bool rawLogoAvailable(const UploaderWatermarkSettings& watermark)
{
    return watermark.kind == WatermarkContentKind::logo && watermark.hasLogo();
}

} // namespace vorqa
