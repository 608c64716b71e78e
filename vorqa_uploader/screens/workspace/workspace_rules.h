#pragma once
// The workspace's pure rules: which body shows, sizes that follow the window, the texts of the
// home cards, the ladder and the collection header, and which controls a busy state leaves usable.

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "vorqa_connections/connections_gateway.h"
#include "vorqa_uploader/backend/desktop_download_file.h"
#include "vorqa_uploader/backend/desktop_session.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

namespace vorqa {

// Which half of the open collection the upload panel serves.
enum class ProjectArea { signatureEdits, rawFiles };
// The creator's page.
enum class CreatorView { home, projects };

enum class WorkspaceBody { loading, error, nothing, creatorHome, creatorProjects, recipient };
// The first rule that holds: loading, an error before any snapshot, no snapshot, creator, recipient.
WorkspaceBody workspaceBody(bool loading, bool hasError, const UploaderWorkspace* workspace, CreatorView view);

// The account block of the app bar: 300 from a window 900 wide, else 170.
int accountBlockWidth(int windowWidth);
// A home card: the whole row below 720, else two to a row 18 apart.
int landingCardWidth(int available);
QString collectionsCardSubtitle(std::size_t collections);
QString poolCardSubtitle(std::size_t contacts);
// The avatar's letter: the label's first grapheme, upper-cased.
QString avatarInitial(const QString& label);

// The ladder column: 27 % of the window, between 160 and 330.
int ladderWidth(int windowWidth);
// Position 0 is "01"; at least two digits.
QString ladderNumber(int position);
// Shoot date and location joined by " · ", else the recipient, else "Collection details not added".
QString ladderSubtitle(const UploaderProject& project);

struct DetailChip {
    QString icon; // icon name
    QString text;
};
// The header's chips, or none when the collection has no detail (the hint shows instead).
std::vector<DetailChip> detailChips(const UploaderProject& project, std::int64_t sharingLimit);
// "<n> of <limit> recipients · shared or invited" under the toolbar; empty while nobody is shared.
QString recipientsLine(const UploaderProject& project, std::int64_t sharingLimit);
// The toolbar stands beside the details from a header this wide.
inline constexpr int toolbarBesideWidth = 680;

// What an upload run, a check or a move to the collection trash leaves usable.
struct ToolbarState {
    bool edit = true;
    bool editingRequests = true;
    bool sharing = true;
    bool files = true;
    bool trash = true;
    bool segments = true;  // the two area segments
    bool rawSwitch = true;
};
ToolbarState toolbarState(bool uploading, bool checking, bool deleting);

// "<e> professionally finished files" or "<p> photos · <v> videos"; stored counts when known.
QString areaSummary(ProjectArea area, const UploaderProject& project, const DesktopProjectContents& stored);

// The collection a load keeps open: the same id among the candidates, the old object while an
// upload or a check runs, else the first own collection or none.
std::optional<UploaderProject> chooseOpenProject(const UploaderWorkspace& workspace,
                                                 const std::optional<UploaderProject>& open, bool uploading,
                                                 bool checking);

// The collections a block notice's reference names ("vorqa-world" names every linked one).
std::vector<UploaderProject> matchingCollections(const UploaderWorkspace& workspace, const SharedCollectionRef& ref);

// The account to show: the profile dialog's while its photo version is ahead for the same uid.
SharedDesktopAccount currentAccount(const SharedDesktopAccount& screenAccount, const SharedDesktopAccount& edited);

// A logo can be required on RAW downloads only with a logo watermark whose address is set.
bool rawLogoAvailable(const UploaderWatermarkSettings& watermark);

} // namespace vorqa
