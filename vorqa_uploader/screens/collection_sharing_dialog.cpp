/*
 * Shows a dialog for sharing one collection: it reads who already has access, lets the user pick
 * or create a contact, sends the assignment and hands the outcome back to the awaiting caller.
 * What is on screen is redrawn from member state by rebuild(), where a ready invitation comes
 * before the add form and the add form before the recipient picker. Backend work goes through
 * _run(), which admits one operation at a time, shows it as busy and turns exceptions into error
 * text. Coroutines hold their own copy of the UI context and test it after waiting, because the
 * dialog may be gone by then.
 */
#include "vorqa_uploader/screens/collection_sharing_dialog.h"

#include <algorithm>
#include <map>
#include <set>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/choice_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_connections/connections_screen.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {
namespace {

constexpr int contentWidth = 584;
// Compared with the width of the top-level window, not of the dialog. Below it, recipient rows put
// their buttons under the text: 529 is compact, 530 is not.
constexpr int compactWidth = 530;
constexpr int rowHeight = 72;

// A missing key and a value that is not a string both give an empty string, so callers test for
// emptiness and need no separate type check.
QString textOf(const Json& map, const char* key)
{
    const Json* value = member(map, key);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// Emails are compared in this form, so case and surrounding blanks don't make two contacts differ.
QString normalised(const QString& email)
{
    return email.trimmed().toLower();
}

// An empty name or an invalid colour, which is what the defaults are, leaves that property of the
// label untouched.
ui::PlainLabel* line(const QString& text, QWidget* parent, const QString& name = {}, const QColor& color = {})
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    if (!name.isEmpty()) label->setObjectName(name);
    if (color.isValid()) setTextColor(label, color);
    return label;
}

QPushButton* action(const QString& text, const QString& name, QWidget* parent, const QString& iconName = {})
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default otherwise, and pressing Enter in the search
    // or contact fields would then click one of them.
    button->setAutoDefault(false);
    if (!iconName.isEmpty()) button->setIcon(ui::icon(iconName, 18));
    return button;
}

} // namespace

// The linked uid is tried first, and a mismatch there is not final: a contact with another uid, or
// none, still matches when the emails agree. A recipient without an email can match by uid alone.
bool _matches(const Json& recipient, const UploaderClient& contact)
{
    if (!contact.linkedUid.isEmpty() && contact.linkedUid == textOf(recipient, "uid")) return true;
    // An empty address is no address: two contacts without one are not the same person.
    const Json* email = member(recipient, "email");
    if (!email || !email->is_string() || email->get<std::string>().empty()) return false;
    return QString::fromStdString(email->get<std::string>()).toLower() == normalised(contact.email);
}

// Merges contacts that stand for the same person into one row each and drops people the collection
// is already shared with. The query must arrive trimmed and in lower case, since only the
// contact's side is lowered here; an empty query lets everyone through.
std::vector<UploaderClient> _recipientChoices(const std::vector<UploaderClient>& clients,
                                              const CollectionSharingInfo& info, const QString& query)
{
    // This needs a full pass of its own before grouping, because an unlinked contact may come
    // earlier in the list than the linked one that shares its email.
    std::map<QString, std::set<QString>> uidsByEmail;
    for (const UploaderClient& contact : clients) {
        const QString email = normalised(contact.email);
        if (!contact.linkedUid.isEmpty() && !email.isEmpty()) uidsByEmail[email].insert(contact.linkedUid);
    }
    std::vector<QString> order;
    // The map sorts by key, so order remembers where each group was first seen and the rows keep
    // the order of the contact list. The pointers refer to elements of clients, which is not
    // changed during the call.
    std::map<QString, std::vector<const UploaderClient*>> groups;
    for (const UploaderClient& contact : clients) {
        const QString email = normalised(contact.email);
        // An unlinked contact joins a linked one only if its email leads to exactly one uid. With
        // A linked to u1 and B unlinked under the same email, both get "uid:u1" and form one row.
        // Add C linked to u2 with that email and B becomes ambiguous, so it falls back to its
        // email key and there are three rows. A contact with neither uid nor email is keyed by its
        // id, so that two such contacts are not merged.
        QString key;
        if (!contact.linkedUid.isEmpty()) {
            key = QStringLiteral("uid:") + contact.linkedUid;
        } else if (auto it = uidsByEmail.find(email); it != uidsByEmail.end() && it->second.size() == 1) {
            key = QStringLiteral("uid:") + *it->second.begin();
        } else if (!email.isEmpty()) {
            key = QStringLiteral("email:") + email;
        } else {
            key = QStringLiteral("contact:") + contact.id;
        }
        if (!groups.count(key)) order.push_back(key);
        groups[key].push_back(&contact);
    }
    const auto passes = [&query](const UploaderClient& contact) {
        return query.isEmpty() || contact.displayName.toLower().contains(query) || contact.email.toLower().contains(query);
    };
    std::vector<UploaderClient> out;
    for (const QString& key : order) {
        const auto& members = groups[key];
        // One hit anywhere in the group keeps its row, so the contact shown may be one whose own
        // name and email don't contain the query.
        const bool anyPasses = std::any_of(members.begin(), members.end(), [&](const UploaderClient* c) { return passes(*c); });
        // One shared member hides the whole group; otherwise the same person could be offered
        // again through a duplicate contact.
        const bool shared = std::any_of(members.begin(), members.end(), [&](const UploaderClient* c) {
            return std::any_of(info.recipients.begin(), info.recipients.end(),
                               [&](const Json& recipient) { return _matches(recipient, *c); });
        });
        if (!anyPasses || shared) continue;
        // A linked contact represents the group if there is one, so that its uid is available to
        // the later allows() check. Otherwise the first contact in list order is taken.
        auto linked = std::find_if(members.begin(), members.end(), [](const UploaderClient* c) { return !c->linkedUid.isEmpty(); });
        out.push_back(linked != members.end() ? **linked : *members.front());
    }
    return out;
}

CollectionSharingDialog::CollectionSharingDialog(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                                 std::vector<UploaderClient> clients, QWidget* parent)
    : ui::GuardedDialog(parent), backend_(std::move(backend)), project_(std::move(project)), pool_(std::move(clients)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("collection-sharing-dialog"));
    setWindowTitle(QStringLiteral("Share collection"));
    // Blocked contacts are left out here, so they are neither offered as choices nor matched to an
    // existing recipient for a reminder.
    for (const UploaderClient& contact : pool_) {
        if (!contact.blocked) clients_.push_back(contact);
    }
    if (QWidget* top = parent ? parent->window() : nullptr) {
        compact_ = top->width() < compactWidth;
        // The window is watched, rather than this dialog, because the compact layout depends on
        // the window's width.
        top->installEventFilter(this);
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setMaximumWidth(contentWidth);
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(24, 22, 24, 18);
    body_->setSpacing(12);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    scroll_ = scroll;
    // Leaves 32 pixels beside the dialog but never goes under 280: a window of 1000 gives 584, one
    // of 400 gives 368, and one of 300 gives 268, which is raised to 280.
    const int width = parent ? std::min(contentWidth, parent->window()->width() - 32) : contentWidth;
    setMinimumWidth(std::max(280, width));
    // Needs body_ and scroll_ to be set already. Loading starts after this first draw, and _run()
    // then draws again with the busy state.
    rebuild();
    startDetached(_loadSharing());
}

CollectionSharingDialog::~CollectionSharingDialog()
{
    // Coroutines still waiting hold their own reference to the context. Disposing it here is how
    // they learn, once resumed, that they must not touch the dialog's members.
    context_->dispose();
}

bool CollectionSharingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (auto* top = qobject_cast<QWidget*>(watched)) {
            const bool compact = top->width() < compactWidth;
            // Rebuilding only when the threshold is crossed avoids recreating all widgets for each
            // pixel of a window drag.
            if (compact != compact_) {
                compact_ = compact;
                rebuild();
            }
        }
    }
    return ui::GuardedDialog::eventFilter(watched, event);
}

// Returns true only if the operation ran without an exception and the dialog still exists
// afterwards. False therefore covers three cases: another operation was running, this one failed,
// or the dialog went away. The function is taken by value so that it lives in this coroutine's
// frame, since a lambda coroutine passed in reads its captures from that object after each
// suspension.
QCoro::Task<bool> CollectionSharingDialog::_run(std::function<QCoro::Task<void>()> run)
{
    if (isBusy()) co_return false;
    const ui::UiContextPtr context = context_;
    // The old error goes before the redraw, so it isn't shown beside the progress bar of the new
    // attempt.
    error_.reset();
    setBusy(true);
    rebuild();
    bool ok = true;
    try {
        co_await run();
    } catch (...) {
        ok = false;
        // The exception ends here and callers see just the bool. The member is written only while
        // mounted, because the wait may have outlasted the dialog.
        if (context->mounted()) error_ = _cleanError(std::current_exception());
    }
    if (!context->mounted()) co_return false;
    // Must come before the redraw, since rebuild() and its helpers read isBusy() to enable the
    // buttons and fields.
    setBusy(false);
    rebuild();
    co_return ok;
}

// Has no error handling of its own and is meant to run inside _run(), which catches what the call
// throws.
QCoro::Task<void> CollectionSharingDialog::_readSharing()
{
    const ui::UiContextPtr context = context_;
    // Emptied before the request, so a failed read leaves no old list on screen and rebuild()
    // offers Retry, which depends on info_ being empty.
    info_.reset();
    if (context->mounted()) rebuild();
    const Json reply = co_await backend_->connectionsGateway().call(
        QString::fromUtf8(backend_functions::getCreatorProjectRecipients), Json{{"projectId", project_.id.toStdString()}});
    if (context->mounted()) info_.emplace(reply);
}

QCoro::Task<void> CollectionSharingDialog::_loadSharing()
{
    co_await _run([this]() { return _readSharing(); });
}

// Serves both a new share and the reminder button, which sends the same assignment for a contact
// that is already a recipient. The contact is a copy because the row it came from is destroyed by
// the redraws during the request.
QCoro::Task<void> CollectionSharingDialog::_share(UploaderClient contact)
{
    // The buttons were enabled from an earlier state, so the permission is tested again at the
    // moment of sending.
    if (!info_ || !info_->allows(contact.email, contact.linkedUid)) co_return;
    const ui::UiContextPtr context = context_;
    // Shared storage that both the request and this coroutine own. It stays empty if _run()
    // refused or the call threw, and that is how the code below tells failure from success.
    auto outcome = std::make_shared<std::optional<ProjectClientAssignment>>();
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QString projectId = project_.id;
    const QString contactId = contact.id;
    // Captures copies and not the dialog, so the request can finish and store its outcome even if
    // the dialog is closed meanwhile.
    co_await _run([backend, projectId, contactId, outcome]() -> QCoro::Task<void> {
        *outcome = co_await backend->assignProjectClient(contactId, projectId);
    });
    if (!context->mounted() || !*outcome) co_return;
    const ProjectClientAssignment& assignment = **outcome;
    // A recipient without a linked account needs the code, so the dialog stays open to show it.
    // _run() drew its last state before assignment_ was set, hence the extra rebuild. In the other
    // cases there is nothing to pass on and the dialog closes with the result.
    if (!assignment.clientLinked && !assignment.code.isEmpty()) {
        assignment_ = assignment;
        rebuild();
    } else {
        closeWithResult(assignment);
    }
}

// Asks first, then removes by the recipient's own "key" field, so it also works for recipients who
// match no contact in the pool.
QCoro::Task<void> CollectionSharingDialog::_remove(Json recipient)
{
    const ui::UiContextPtr context = context_;
    const QString name = textOf(recipient, "displayName").isEmpty() ? textOf(recipient, "email") : textOf(recipient, "displayName");
    auto* confirm = new ChoiceDialog(this, QStringLiteral("confirm-remove-recipient"), QStringLiteral("Remove recipient?"),
                                     {name + QStringLiteral(" will lose access to this collection. Independent Personal "
                                                            "Space copies will remain.")},
                                     {{QStringLiteral("Cancel"), 0, QStringLiteral("cancel-remove")},
                                      {QStringLiteral("Remove"), 1, QStringLiteral("confirm-remove"), true}});
    const int answer = co_await showChoice(confirm);
    // Cancel is 0 and Remove is 1; anything but 1 leaves the share as it is. The context is tested
    // too, since the dialog may have gone while the question was open.
    if (answer != 1 || !context->mounted()) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const std::string projectId = project_.id.toStdString();
    const std::string key = textOf(recipient, "key").toStdString();
    co_await _run([this, context, backend, projectId, key]() -> QCoro::Task<void> {
        // The list is dropped before the call, so if the removal fails the user gets Retry and a
        // fresh read, not rows whose state on the server is uncertain.
        info_.reset();
        rebuild();
        co_await backend->connectionsGateway().call(QString::fromUtf8(backend_functions::removeCreatorProjectRecipient),
                                                    Json{{"projectId", projectId}, {"recipientKey", key}});
        // Runs within the same _run(), so removal and reload count as one busy phase. Going
        // through _loadSharing() here would be refused, because the dialog is already busy.
        if (context->mounted()) co_await _readSharing();
    });
}

// Starts from blank fields each time, so text and errors from an abandoned attempt don't return.
// Going back keeps the typed text in the members, but this clears it on the next opening.
void CollectionSharingDialog::_openAddForm()
{
    name_.clear();
    email_.clear();
    nameError_.reset();
    emailError_.reset();
    error_.reset();
    adding_ = true;
    rebuild();
}

QCoro::Task<void> CollectionSharingDialog::_addRecipient()
{
    const QString name = name_.trimmed();
    const QString email = email_.trimmed();
    // Both fields are judged before returning, so both messages can appear at once. The format
    // check is reached only for a non-empty email. A valid field resets its earlier error to
    // nullopt.
    nameError_ = name.isEmpty() ? std::optional(QStringLiteral("Enter a name.")) : std::nullopt;
    emailError_ = email.isEmpty()            ? std::optional(QStringLiteral("Enter a recipient email."))
                  : !isEmailAddress(email) ? std::optional(QStringLiteral("Enter a valid email address."))
                                             : std::nullopt;
    if (nameError_ || emailError_) {
        rebuild();
        co_return;
    }
    const ui::UiContextPtr context = context_;
    // Lower case here lets the new contact be found again below by comparing with normalised().
    const QString address = email.toLower();
    const std::shared_ptr<CreatorBackend> backend = backend_;
    auto workspace = std::make_shared<UploaderWorkspacePtr>();
    const bool ok = co_await _run([backend, name, address, workspace]() -> QCoro::Task<void> {
        // The workspace is loaded after creation, so the fresh contact list includes the new entry
        // with its id. The order matters, and an exception in either step leaves the form open
        // with its text and an error.
        co_await backend->createClient(name, address);
        *workspace = co_await backend->loadWorkspace();
    });
    if (!ok || !context->mounted() || !*workspace) co_return;
    clients_.clear();
    for (const UploaderClient& contact : *(*workspace)->clients) {
        if (!contact.blocked) clients_.push_back(contact);
    }
    selected_.reset();
    if (info_) {
        // The new contact is looked up among the merged rows, not in clients_, because it may have
        // been folded into a linked duplicate. Selecting the row's own contact makes the ids agree
        // when the picker decides which row is checked. If the person already has access there is
        // no row, and nothing is selected.
        for (const UploaderClient& choice : _recipientChoices(clients_, *info_, {})) {
            if (normalised(choice.email) == address) {
                selected_ = choice;
                break;
            }
        }
    }
    // An old filter could otherwise hide the row that was just selected.
    search_.clear();
    adding_ = false;
    rebuild();
}

void CollectionSharingDialog::_showSharingLimits()
{
    auto* dialog = new ChoiceDialog(this, QStringLiteral("sharing-limits-dialog"), QStringLiteral("Sharing limits"),
                                    {QStringLiteral("Free or trial: 1 · 15 GB: 3 · 50–100 GB: 5 · 500 GB–1 TB: 10"),
                                     QStringLiteral("Pending invitations count toward your sharing limit."),
                                     QStringLiteral("If you downgrade, the earliest shares keep access up to your new "
                                                    "limit. Saved Personal Space copies remain.")},
                                    {{QStringLiteral("Done"), 1, QStringLiteral("sharing-limits-done"), true}});
    dialog->setFixedWidth(360);
    // The dialog is passed as a parameter and not captured. The lambda object is gone at the end
    // of this statement while its coroutine is still waiting, and parameters are kept in the
    // coroutine's frame whereas captures are not.
    startDetached([](ChoiceDialog* shown) -> QCoro::Task<void> { co_await showChoice(shown); }(dialog));
}

// The result is stored before closing, because the waiting showCollectionSharingDialog() reads it
// as soon as the dialog has been accepted.
void CollectionSharingDialog::closeWithResult(ProjectClientAssignment assignment)
{
    *result_ = std::move(assignment);
    closeWith(QDialog::Accepted);
}

// Several contacts can match one recipient. The one whose id equals the recipient's clientId wins
// wherever it stands, and the first match is just the fallback: if A and B both match and clientId
// names B, B is returned although A comes first.
std::optional<UploaderClient> CollectionSharingDialog::matchingContact(const Json& recipient) const
{
    std::optional<UploaderClient> first;
    const QString clientId = textOf(recipient, "clientId");
    for (const UploaderClient& contact : clients_) {
        if (!_matches(recipient, contact)) continue;
        if (contact.id == clientId) return contact;
        if (!first) first = contact;
    }
    return first;
}

QWidget* CollectionSharingDialog::_sharedRecipient(const Json& recipient, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("shared-recipient"));
    // Every status other than "invited", including a missing one, is shown as having access.
    const bool invited = textOf(recipient, "status") == QStringLiteral("invited");
    const QString displayName = textOf(recipient, "displayName");
    const QString email = textOf(recipient, "email");
    auto* layout = compact_ ? static_cast<QBoxLayout*>(new QVBoxLayout(row)) : new QHBoxLayout(row);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* who = new QHBoxLayout;
    auto* avatar = new QLabel(row);
    avatar->setObjectName(invited ? QStringLiteral("avatar-invited") : QStringLiteral("avatar-access"));
    avatar->setPixmap(ui::icon(invited ? QStringLiteral("mail") : QStringLiteral("person"), 22).pixmap(22, 22));
    who->addWidget(avatar, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    // Without a display name the email takes the first line, and the separate email line below is
    // left out so it doesn't appear twice.
    auto* name = new ui::PlainLabel(displayName.isEmpty() ? email : displayName, row, 1);
    name->setObjectName(QStringLiteral("recipient-name"));
    lines->addWidget(name);
    if (!displayName.isEmpty() && !email.isEmpty()) {
        auto* mail = new ui::PlainLabel(email, row, 1);
        mail->setObjectName(QStringLiteral("recipient-email"));
        ui::setPlainToolTip(mail, email);
        setTextColor(mail, ui::colors::mutedText);
        lines->addWidget(mail);
    }
    lines->addWidget(line(invited ? QStringLiteral("Invitation pending") : QStringLiteral("Has access"), row,
                          QStringLiteral("recipient-state"), ui::colors::mutedText));
    who->addLayout(lines, 1);
    layout->addItem(who);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A reminder needs a contact id to assign, so the button appears only for recipients found
    // among the unblocked contacts. Removal below has no such condition.
    if (const std::optional<UploaderClient> contact = matchingContact(recipient)) {
        auto* remind = action(QStringLiteral("Send reminder"), QStringLiteral("send-reminder"), row);
        remind->setEnabled(!isBusy());
        // Copied for the click handler, which runs long after this optional has gone out of scope.
        const UploaderClient match = *contact;
        connect(remind, &QPushButton::clicked, this, [this, match] { startDetached(_share(match)); });
        buttons->addWidget(remind);
    }
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("remove-recipient"));
    remove->setIcon(ui::icon(QStringLiteral("person_remove"), 20));
    remove->setToolTip(QStringLiteral("Remove recipient"));
    remove->setAutoRaise(true);
    remove->setEnabled(!isBusy());
    connect(remove, &QToolButton::clicked, this, [this, recipient] { startDetached(_remove(recipient)); });
    buttons->addWidget(remove);
    if (auto* box = qobject_cast<QHBoxLayout*>(layout)) {
        // Side by side, text and buttons share the row 3 to 2. When compact they are stacked and
        // need no such weights.
        box->setStretchFactor(who, 3);
        box->addLayout(buttons, 2);
    } else {
        layout->addItem(buttons);
    }
    return row;
}

// Dereferences info_ without a test, so it may be called only while info_ is set; rebuild() checks
// this first.
QWidget* CollectionSharingDialog::_recipientPicker(QWidget* parent)
{
    auto* picker = new QWidget(parent);
    picker->setObjectName(QStringLiteral("recipient-picker"));
    auto* column = new QVBoxLayout(picker);
    column->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(picker);
    panel->setObjectName(QStringLiteral("shared-with-panel"));
    panel->setStyleSheet(QStringLiteral("QFrame#shared-with-panel { border: 1px solid %1; border-radius: 8px; }")
                             .arg(ui::colors::outline.name()));
    auto* panelColumn = new QVBoxLayout(panel);
    auto* heading = new QHBoxLayout;
    heading->addWidget(line(QStringLiteral("Shared with"), panel));
    heading->addStretch(1);
    const auto count = static_cast<std::int64_t>(info_->recipients.size());
    heading->addWidget(line(QString::number(count) + QStringLiteral(" of ") + QString::number(info_->recipientLimit) +
                                QStringLiteral(" slots used"),
                            panel, QStringLiteral("slots-badge"), ui::colors::accent));
    panelColumn->addLayout(heading);
    if (info_->recipients.empty()) {
        panelColumn->addWidget(line(QStringLiteral("No recipients yet."), panel, QStringLiteral("no-recipients"),
                                    ui::colors::mutedText));
    }
    for (std::size_t i = 0; i < info_->recipients.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(panel);
            divider->setFrameShape(QFrame::HLine);
            panelColumn->addWidget(divider);
        }
        panelColumn->addWidget(_sharedRecipient(info_->recipients[i], panel));
    }
    column->addWidget(panel);

    // Uses >= because the count may exceed the limit as well as equal it. With 3 of 3 slots used
    // the panel and this notice are all there is, and the search and choices are not built.
    if (count >= info_->recipientLimit) {
        auto* row = new QHBoxLayout;
        auto* glyph = new QLabel(picker);
        glyph->setPixmap(ui::icon(QStringLiteral("info"), 20).pixmap(20, 20));
        row->addWidget(glyph, 0, Qt::AlignTop);
        row->addWidget(line(QStringLiteral("Sharing limit reached. Remove a recipient or upgrade to add someone."), picker,
                            QStringLiteral("limit-reached")),
                       1);
        column->addLayout(row);
        return picker;
    }
    auto* addRow = new QHBoxLayout;
    addRow->addWidget(line(QStringLiteral("Add a recipient"), picker));
    addRow->addStretch(1);
    auto* newRecipient = action(QStringLiteral("New recipient"), QStringLiteral("new-recipient"), picker,
                                QStringLiteral("person_add"));
    newRecipient->setFlat(true);
    newRecipient->setEnabled(!isBusy());
    connect(newRecipient, &QPushButton::clicked, this, [this] { _openAddForm(); });
    addRow->addWidget(newRecipient);
    column->addLayout(addRow);
    auto* search = new QLineEdit(search_, picker);
    search->setObjectName(QStringLiteral("recipient-search"));
    search->setAccessibleName(QStringLiteral("Search recipient pool"));
    search->setPlaceholderText(QStringLiteral("Name or email"));
    search->addAction(ui::icon(QStringLiteral("search"), 18), QLineEdit::LeadingPosition);
    search->setEnabled(!isBusy());
    // textEdited fires for typing but not when the text is set by code, so building the field from
    // search_ doesn't set off another rebuild. The redraw replaces this very field, which is why
    // the text is saved first.
    connect(search, &QLineEdit::textEdited, this, [this](const QString& text) {
        search_ = text;
        rebuild();
    });
    column->addWidget(search);
    const std::vector<UploaderClient> choices = _recipientChoices(clients_, *info_, search_.trimmed().toLower());
    if (choices.empty()) {
        column->addWidget(line(search_.trimmed().isEmpty() ? QStringLiteral("No other recipients in your pool.")
                                                           : QStringLiteral("No matching recipients."),
                               picker, QStringLiteral("no-choices"), ui::colors::mutedText));
        return picker;
    }
    auto* list = new QScrollArea(picker);
    list->setObjectName(QStringLiteral("recipient-choices"));
    list->setFrameShape(QFrame::NoFrame);
    list->setWidgetResizable(true);
    // Shows up to three rows and scrolls beyond that: 1 choice gives 72 pixels, 2 give 144, and 5
    // would need 360 but get 216.
    list->setFixedHeight(std::clamp(static_cast<int>(choices.size()) * rowHeight, rowHeight, 3 * rowHeight));
    auto* rows = new QWidget;
    auto* rowsColumn = new QVBoxLayout(rows);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(0);
    for (const UploaderClient& contact : choices) {
        auto* row = new QRadioButton(rows);
        row->setObjectName(QStringLiteral("choice-") + contact.id);
        row->setFixedHeight(rowHeight);
        // The check mark comes from selected_ and not from the old button, so the choice survives
        // the many rebuilds. Contacts are matched by id.
        row->setChecked(selected_ && selected_->id == contact.id);
        row->setEnabled(!isBusy() && info_->allows(contact.email, contact.linkedUid));
        auto* labels = new QVBoxLayout(row);
        labels->setContentsMargins(28, 8, 8, 8);
        auto* name = new ui::PlainLabel(contact.displayName, row, 1);
        name->setObjectName(QStringLiteral("choice-name"));
        labels->addWidget(name);
        auto* mail = new ui::PlainLabel(contact.email, row, 1);
        setTextColor(mail, ui::colors::mutedText);
        labels->addWidget(mail);
        connect(row, &QRadioButton::clicked, this, [this, contact] {
            selected_ = contact;
            // Redraws so that the share button at the bottom is enabled or disabled for the new
            // selection.
            rebuild();
        });
        rowsColumn->addWidget(row);
    }
    rowsColumn->addStretch(1);
    list->setWidget(rows);
    column->addWidget(list);
    return picker;
}

QWidget* CollectionSharingDialog::_addForm(QWidget* parent)
{
    auto* form = new QWidget(parent);
    form->setObjectName(QStringLiteral("add-contact-form"));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    // value must refer to a member such as name_ or email_: the edit handler keeps the reference
    // and writes through it after this method has returned. Typing doesn't rebuild the form, so
    // the cursor stays put, and an error message remains until the next submit or redraw.
    const auto field = [&](const QString& label, const QString& name, QString& value,
                           const std::optional<QString>& error) {
        column->addWidget(line(label, form));
        auto* edit = new QLineEdit(value, form);
        edit->setObjectName(name);
        edit->setAccessibleName(label);
        edit->setEnabled(!isBusy());
        connect(edit, &QLineEdit::textEdited, this, [&value](const QString& text) { value = text; });
        column->addWidget(edit);
        if (error) column->addWidget(line(*error, form, name + QStringLiteral("-error"), ui::colors::warning));
        return edit;
    };
    QLineEdit* name = field(QStringLiteral("Name"), QStringLiteral("contact-name"), name_, nameError_);
    QLineEdit* email = field(QStringLiteral("Email"), QStringLiteral("contact-email"), email_, emailError_);
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    connect(name, &QLineEdit::returnPressed, email, [email] { email->setFocus(); });
    // Queued so that the focus is set after the form has been placed in the dialog. With the field
    // as context object, the call is dropped if a rebuild deletes the field first.
    if (!isBusy()) QMetaObject::invokeMethod(name, [name] { name->setFocus(); }, Qt::QueuedConnection);
    return form;
}

// Throws away all widgets and builds them again from the members, so code that changes state must
// call this afterwards and must not keep pointers to the old widgets. Title, body and buttons test
// assignment_, adding_ and info_ in the same order; a new mode has to be added to all three.
void CollectionSharingDialog::rebuild()
{
    clearLayout(body_);
    QWidget* content = body_->parentWidget();
    const bool busy = isBusy();
    auto* header = new QHBoxLayout;
    auto* glyph = new QLabel(content);
    glyph->setPixmap(ui::icon(QStringLiteral("group"), 28, ui::colors::accent).pixmap(28, 28));
    header->addWidget(glyph, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    const QString title = assignment_ ? QStringLiteral("Invitation ready")
                          : adding_   ? QStringLiteral("Add a contact")
                                      : QStringLiteral("Share collection");
    auto* titleLabel = line(title, content, QStringLiteral("sharing-title"));
    QFont font = titleLabel->font();
    font.setPixelSize(20);
    font.setBold(true);
    titleLabel->setFont(font);
    titles->addWidget(titleLabel);
    auto* projectName = new ui::PlainLabel(project_.name, content, 2);
    projectName->setObjectName(QStringLiteral("sharing-collection-name"));
    ui::setPlainToolTip(projectName, project_.name);
    setTextColor(projectName, ui::colors::mutedText);
    titles->addWidget(projectName);
    header->addLayout(titles, 1);
    if (!assignment_ && !adding_) {
        auto* limits = new QToolButton(content);
        limits->setObjectName(QStringLiteral("sharing-limits"));
        limits->setIcon(ui::icon(QStringLiteral("info"), 20));
        limits->setToolTip(QStringLiteral("Sharing limits"));
        limits->setAutoRaise(true);
        limits->setEnabled(!busy);
        connect(limits, &QToolButton::clicked, this, [this] { _showSharingLimits(); });
        header->addWidget(limits, 0, Qt::AlignTop);
    }
    body_->addLayout(header);

    if (busy) body_->addWidget(thinProgressBar(content));
    if (error_) {
        auto* row = new QHBoxLayout;
        row->addWidget(line(*error_, content, QStringLiteral("sharing-error"), ui::colors::warning), 1);
        // Retry reloads the recipient list, so it is offered only where that list is what's
        // missing. Errors from the add form or from sharing are repeated through their own
        // buttons.
        if (!info_ && !adding_ && !assignment_) {
            auto* retry = action(QStringLiteral("Retry"), QStringLiteral("retry-sharing"), content);
            retry->setFlat(true);
            retry->setEnabled(!busy);
            connect(retry, &QPushButton::clicked, this, [this] { startDetached(_loadSharing()); });
            row->addWidget(retry);
        }
        body_->addLayout(row);
    }
    if (assignment_) {
        body_->addWidget(line(assignment_->sharingMessage(), content, QStringLiteral("sharing-message")));
        auto* code = new ui::PlainLabel(assignment_->code, content);
        code->setObjectName(QStringLiteral("invitation-code"));
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont big = code->font();
        big.setPixelSize(30);
        big.setBold(true);
        code->setFont(big);
        body_->addWidget(code);
        body_->addWidget(line(QStringLiteral("The recipient can also enter this code in Vorqa World."), content, {},
                              ui::colors::mutedText));
    } else if (adding_) {
        body_->addWidget(_addForm(content));
    } else if (info_) {
        body_->addWidget(_recipientPicker(content));
    }

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    if (assignment_) {
        // The handlers get their own copy, independent of the member. Both copying the link and
        // Done close with the assignment, since the share already exists by now.
        const ProjectClientAssignment held = *assignment_;
        if (!held.url.isEmpty()) {
            auto* copy = action(QStringLiteral("Copy invitation link"), QStringLiteral("copy-invitation-link"), content);
            connect(copy, &QPushButton::clicked, this, [this, held] {
                QApplication::clipboard()->setText(held.url);
                closeWithResult(held);
            });
            actions->addWidget(copy);
        }
        auto* done = action(QStringLiteral("Done"), QStringLiteral("sharing-done"), content);
        done->setProperty("filled", true);
        connect(done, &QPushButton::clicked, this, [this, held] { closeWithResult(held); });
        actions->addWidget(done);
    } else if (adding_) {
        auto* back = action(QStringLiteral("Back"), QStringLiteral("add-back"), content);
        back->setFlat(true);
        back->setEnabled(!busy);
        connect(back, &QPushButton::clicked, this, [this] {
            adding_ = false;
            error_.reset();
            rebuild();
        });
        actions->addWidget(back);
        auto* add = action(QStringLiteral("Add to pool"), QStringLiteral("add-to-pool"), content);
        add->setProperty("filled", true);
        add->setEnabled(!busy);
        connect(add, &QPushButton::clicked, this, [this] { startDetached(_addRecipient()); });
        // With all slots used there is nobody to share with, but contacts can still be added to
        // the pool for later. Done closes as rejected, so the caller receives no assignment.
        actions->addWidget(add);
    } else if (info_ && static_cast<std::int64_t>(info_->recipients.size()) >= info_->recipientLimit) {
        auto* addContact = action(QStringLiteral("Add contact to pool"), QStringLiteral("add-contact-to-pool"), content,
                                  QStringLiteral("person_add"));
        addContact->setEnabled(!busy);
        connect(addContact, &QPushButton::clicked, this, [this] { _openAddForm(); });
        actions->addWidget(addContact);
        auto* done = action(QStringLiteral("Done"), QStringLiteral("sharing-done"), content);
        done->setEnabled(!busy);
        connect(done, &QPushButton::clicked, this, [this] { closeWith(QDialog::Rejected); });
        actions->addWidget(done);
    } else {
        auto* done = action(QStringLiteral("Done"), QStringLiteral("sharing-done"), content);
        done->setFlat(true);
        done->setEnabled(!busy);
        connect(done, &QPushButton::clicked, this, [this] { closeWith(QDialog::Rejected); });
        actions->addWidget(done);
        auto* share = action(QStringLiteral("Share collection"), QStringLiteral("share-collection"), content,
                             QStringLiteral("share"));
        share->setProperty("filled", true);
        // Needs a loaded list as well as a selection, because the permission comes from info_.
        // During a reload the selection is kept while the button is disabled.
        share->setEnabled(!busy && selected_ && info_ && info_->allows(selected_->email, selected_->linkedUid));
        connect(share, &QPushButton::clicked, this, [this] {
            if (selected_) startDetached(_share(*selected_));
        });
        actions->addWidget(share);
    }
    body_->addLayout(actions);
    // As high as the card, up to what the window leaves; measured once the new widgets show.
    QMetaObject::invokeMethod(this, [this] {
        // The limit is the window height less 80, but at least 200. In a window of 600, a card of
        // 700 wants 704 and gets 520; in one of 250 the limit is 200, not 170. Without a parent,
        // 720 stands in for the window height.
        QWidget* card = body_->parentWidget();
        const int windowHeight = parentWidget() ? parentWidget()->window()->height() : 720;
        const int wanted = card->sizeHint().height() + 4;
        scroll_->setMinimumHeight(std::min(wanted, std::max(200, windowHeight - 80)));
        adjustSize();
    }, Qt::QueuedConnection);
}

// Gives the assignment if the dialog was accepted and nullopt if it was dismissed or the calling
// screen had already gone.
QCoro::Task<std::optional<ProjectClientAssignment>> showCollectionSharingDialog(
    ui::UiContextPtr context, std::shared_ptr<CreatorBackend> backend, UploaderProject project,
    std::vector<UploaderClient> clients)
{
    if (!context->mounted()) co_return std::nullopt;
    auto* dialog = new CollectionSharingDialog(std::move(backend), std::move(project), std::move(clients), context->screen());
    // Fetched before showing, so the value can be read after the dialog closes without going
    // through the dialog pointer.
    const auto result = dialog->result();
    const int answer = co_await ui::Navigator::showDialog(dialog);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    co_return std::optional<ProjectClientAssignment>(*result);
}

} // namespace vorqa
