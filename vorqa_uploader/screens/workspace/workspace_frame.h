/*
 * Holds the handles to the workspace screen's widgets so that a refresh can update them without
 * searching the widget tree. The members run from the app bar through the stacked body pages to
 * the home cards and the open collection's panel. Everything starts null or empty, so a handle has
 * to be filled before code goes through it. The struct has no methods and keeps nothing in step by
 * itself: whoever replaces a widget must also update its entry here.
 */
#pragma once
// The widgets the workspace builds once and refreshes in place (inside the room only).

#include <vector>

#include <QGridLayout>
#include <QPointer>

#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

class QHBoxLayout;

namespace vorqa {

class AreaSegment;
class AvatarButton;
class DesktopStorageSummary;
class FlowLayout;
class HelpAndLegalButton;
class LadderItem;
class LandingCard;
class ValueSwitch;

namespace ui {
class BusyIndicator;
class PlainLabel;
} // namespace ui

struct UploaderWorkspaceScreenState::Frame {
    // App bar
    QAbstractButton* title = nullptr;
    HelpAndLegalButton* help = nullptr;
    QToolButton* editing = nullptr;
    QWidget* badge = nullptr;
    AvatarButton* avatar = nullptr;
    QWidget* accountBlock = nullptr;
    ui::PlainLabel* accountLabel = nullptr;
    ui::PlainLabel* accountId = nullptr;
    QToolButton* home = nullptr;
    QToolButton* trash = nullptr;
    QToolButton* refresh = nullptr;
    QPushButton* signOut = nullptr;

    // Body
    QStackedWidget* body = nullptr;
    QWidget* loadingPage = nullptr;
    ui::PlainLabel* errorPage = nullptr;
    QWidget* nothingPage = nullptr;
    QWidget* landing = nullptr;
    QWidget* projects = nullptr;
    QWidget* client = nullptr;
    UploaderWorkspacePtr clientFor;

    // Home
    QVBoxLayout* storageSlot = nullptr;
    // A QPointer turns null by itself when the card is destroyed. The plain pointers around it
    // don't, so only this one and uploadContent can be tested to learn whether the widget still
    // exists.
    QPointer<DesktopStorageSummary> storageCard;
    UploaderWorkspacePtr storageCardFor;
    bool storageCardStale = false;
    SharingBlockNotices* notices = nullptr;
    LandingCard* collectionsCard = nullptr;
    LandingCard* poolCard = nullptr;

    // Collections view
    QWidget* ladder = nullptr;
    QPushButton* newCollection = nullptr;
    QStackedWidget* ladderStack = nullptr;
    QVBoxLayout* ladderList = nullptr;
    // Plain pointers that nothing resets: when ladder items are deleted, this vector has to be
    // emptied too, or it is left dangling.
    std::vector<LadderItem*> ladderItems;
    SharedList<UploaderProject> ladderFor;
    QStackedWidget* panelStack = nullptr;
    QWidget* emptyPanel = nullptr;
    QWidget* projectPanel = nullptr;
    QWidget* header = nullptr;
    QGridLayout* headerGrid = nullptr;
    QWidget* details = nullptr;
    ui::PlainLabel* projectName = nullptr;
    QWidget* chips = nullptr;
    FlowLayout* chipFlow = nullptr;
    ui::PlainLabel* hint = nullptr;
    QWidget* toolbar = nullptr;
    QPushButton* editProject = nullptr;
    QPushButton* projectEditing = nullptr;
    QPushButton* sharing = nullptr;
    QPushButton* files = nullptr;
    QPushButton* trashProject = nullptr;
    ui::PlainLabel* recipients = nullptr;
    QWidget* banner = nullptr;
    QLabel* bannerIcon = nullptr;
    ui::PlainLabel* bannerText = nullptr;
    bool toolbarBeside = true;
    AreaSegment* signatureSegment = nullptr;
    AreaSegment* rawSegment = nullptr;
    QWidget* rawControl = nullptr;
    ValueSwitch* rawToggle = nullptr;
    QWidget* rawSaving = nullptr;
    QWidget* areaFrame = nullptr;
    QVBoxLayout* uploadSlot = nullptr;
    QPointer<QWidget> uploadContent;
    // Empty is a third state beside the two areas: no area has been recorded yet.
    std::optional<ProjectArea> uploadFor;
};

} // namespace vorqa
