/*
 * Shows the pool of people connected to the account and lets the user search it and block,
 * unblock, report or add people. Each operation is a detached coroutine that copies the context
 * and gateway or callback it needs before its first wait, and changes the screen afterwards only
 * while the context is mounted. The state sits in members, and rebuild() draws the list from them,
 * so a changed member shows only after rebuild(). Changes end with the onChanged callback and a
 * fresh load instead of a local edit. The add dialog sends its own request, while the report
 * dialog just collects input for the screen to send.
 */
#include "vorqa_connections/connections_screen.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/grapheme_clusters.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/choice_dialog.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "vorqa_auth/backend_functions.h"
#include "vorqa_connections/block_dialog.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {
namespace {

// The label is what the user reads and the value is what the report request carries, so labels can
// be reworded freely while a changed value alters the request.
struct Reason {
    const char* label;
    const char* value;
};
constexpr Reason reasons[] = {{"Shared without permission", "unauthorised_sharing"},
                              {"Harassment", "harassment"},
                              {"Copyright concern", "copyright"},
                              {"Illegal content", "illegal_content"},
                              {"Other concern", "other"}};

// An upper limit in grapheme clusters, enforced by GraphemeLimit. The lower limit of the same text
// counts UTF-16 units.
constexpr int reportLimit = 2000;

QPushButton* filledButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("filled", true);
    // Push buttons in a QDialog are auto-default, so without this Enter in a text field could
    // press the button.
    button->setAutoDefault(false);
    return button;
}

} // namespace

bool isEmailAddress(const QString& trimmed)
{
    // Without the Unicode option \s misses U+00A0.
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(trimmed).hasMatch();
}

ConnectionsScreen::ConnectionsScreen(ConnectionsGateway gateway, bool isCreator,
                                     std::function<QCoro::Task<void>()> showStoragePlans,
                                     std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection,
                                     std::function<QCoro::Task<void>()> onChanged, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway)), isCreator_(isCreator),
      showStoragePlans_(std::move(showStoragePlans)), openCollection_(std::move(openCollection)),
      onChanged_(std::move(onChanged)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("connections-screen"));
    refresh_ = refreshAction(QStringLiteral("refresh-pool"), QStringLiteral("Refresh"), this);
    connect(refresh_, &QToolButton::clicked, this, [this] { startDetached(_load()); });
    // Without the creator role add_ stays null, so code that uses it has to test it first.
    if (isCreator_) {
        add_ = new QPushButton(ui::icon(QStringLiteral("add"), 18), QStringLiteral("Add"), this);
        add_->setObjectName(QStringLiteral("add-recipient"));
        add_->setFlat(true);
        connect(add_, &QPushButton::clicked, this, [this] { startDetached(_add()); });
    }

    QVBoxLayout* layout = centredPageColumn(this);
    QWidget* column = layout->parentWidget();
    auto* intro = textLine(isCreator_ ? QStringLiteral("People you share collections with.")
                                      : QStringLiteral("Professionals who have shared collections with you."),
                           column, ui::colors::mutedText);
    intro->setObjectName(QStringLiteral("pool-intro"));
    layout->addWidget(intro);
    search_ = new QLineEdit(column);
    search_->setObjectName(QStringLiteral("pool-search"));
    search_->setPlaceholderText(QStringLiteral("Search by name"));
    search_->setAccessibleName(QStringLiteral("Search by name"));
    search_->addAction(ui::icon(QStringLiteral("search"), 18), QLineEdit::LeadingPosition);
    // Filtering works on the entries already loaded; typing sends no request.
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
    layout->addWidget(search_);
    auto* chipRow = new QHBoxLayout;
    chips_ = new QButtonGroup(this);
    chips_->setExclusive(true);
    // The ids carry meaning: 0 is the chip checked at the start and 1 is the one the click handler
    // below takes as "blocked only". Reordering the chips changes both.
    int id = 0;
    for (const auto& [label, name] : {std::pair{"All", "chip-all"}, std::pair{"Blocked by me", "chip-blocked"}}) {
        auto* chip = new QPushButton(QString::fromUtf8(label), column);
        chip->setObjectName(QString::fromUtf8(name));
        chip->setCheckable(true);
        chip->setChecked(id == 0);
        chip->setStyleSheet(QStringLiteral("QPushButton { border-radius: 14px; padding: 4px 14px; }"
                                           "QPushButton:checked { background: %1; color: %2; }")
                                .arg(ui::colors::accent.name(), ui::colors::onAccent.name()));
        chips_->addButton(chip, id++);
        chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    connect(chips_, &QButtonGroup::idClicked, this, [this](int chosen) {
        blockedOnly_ = chosen == 1;
        rebuild();
    });
    layout->addLayout(chipRow);
    list_ = new QVBoxLayout;
    list_->setSpacing(10);
    layout->addLayout(list_);
    layout->addStretch(1);

    // Reads search_ and fills list_, so it has to come after both exist. The same holds for
    // _load(), which calls rebuild() itself.
    rebuild();
    startDetached(_load());
}

ConnectionsScreen::~ConnectionsScreen()
{
    // From here on coroutines that are still waiting see an unmounted context and leave the
    // screen's members alone.
    context_->dispose();
    // A title bar may have taken the buttons as its own children, in which case Qt no longer
    // deletes them with this widget. Buttons still parented here are left to Qt, and one already
    // destroyed reads as null.
    for (QWidget* action : {static_cast<QWidget*>(refresh_.data()), static_cast<QWidget*>(add_.data())}) {
        if (action && action->parent() != this) action->deleteLater();
    }
}

QString ConnectionsScreen::title() const
{
    return isCreator_ ? QStringLiteral("Recipient Pool") : QStringLiteral("Professional Pool");
}

// Hands out the screen's own buttons, not copies. Whoever shows them may reparent them; the
// destructor allows for that.
QList<QWidget*> ConnectionsScreen::titleActions() const
{
    QList<QWidget*> actions{refresh_.data()};
    if (add_) actions.append(add_.data());
    return actions;
}

std::vector<SharingConnection> ConnectionsScreen::shown() const
{
    const QString query = search_->text().trimmed().toLower();
    std::vector<SharingConnection> out;
    for (const SharingConnection& connection : connections_) {
        if (blockedOnly_ && !connection.blockedByMe) continue;
        const QString haystack = (connection.displayName + QLatin1Char(' ') + connection.email).toLower();
        if (haystack.contains(query)) out.push_back(connection);
    }
    return out;
}

QCoro::Task<void> ConnectionsScreen::_load()
{
    // Copied into the coroutine, as the screen and its members may be gone when the reply arrives.
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    // connections_ is left as it is, so the previous entries stay visible under the progress bar
    // and also after a failed load.
    loading_ = true;
    error_.reset();
    rebuild();
    try {
        const Json reply = co_await gateway.load();
        if (context->mounted()) {
            // Filled aside and moved in at the end. An entry that is no object is skipped, but an
            // object without a string id throws, and then the previous list remains untouched.
            std::vector<SharingConnection> loaded;
            if (const auto list = optArray(reply, "connections")) {
                for (const Json& entry : *list) {
                    if (entry.is_object()) loaded.push_back(SharingConnection::fromJson(entry));
                }
            }
            connections_ = std::move(loaded);
        }
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = _error(failure);
    }
    // Covers success and failure alike: past this point members are used, so the screen must still
    // exist.
    if (!context->mounted()) co_return;
    loading_ = false;
    rebuild();
}

// Takes the connection by value, because rebuild() clears the card whose button holds the caller's
// copy while this coroutine still needs it.
QCoro::Task<void> ConnectionsScreen::_change(SharingConnection connection)
{
    // Before anything else: a dropped click must not touch the running change's flags.
    if (busy_) co_return;
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    const auto onChanged = onChanged_;
    // Disables the block and report buttons of all cards at the next rebuild, while changingId_
    // puts the spinner on this card alone.
    busy_ = true;
    changingId_ = connection.id;
    rebuild();
    try {
        if (!connection.blockedByMe) {
            // Fetched before the dialog opens, so a failure appears as the screen's error and no
            // dialog is shown.
            const Json preview = co_await gateway.preview(connection);
            if (!context->mounted()) {
                co_return;
            }
            // The spinner ends here because the wait is now for the user. busy_ stays true, so no
            // second change can start behind the dialog.
            changingId_.reset();
            rebuild();
            // This branch sends no block request of its own; the dialog gets the gateway and the
            // preview to work with.
            auto* dialog = new BlockDialog(gateway, connection, preview, showStoragePlans_, openCollection_, this);
            co_await ui::Navigator::showDialog(dialog);
        } else {
            changingId_.reset();
            rebuild();
            auto* confirm = new ChoiceDialog(
                this, QStringLiteral("confirm-unblock-dialog"),
                QStringLiteral("Unblock ") + connection.displayName + QStringLiteral("?"),
                {QStringLiteral("Sharing can resume if the other person has not also blocked you and the collections "
                                "are still shared with your account.")},
                {{QStringLiteral("Cancel"), 0, QStringLiteral("cancel-unblock")},
                 {QStringLiteral("Unblock"), 1, QStringLiteral("confirm-unblock"), true}});
            const int answer = co_await showChoice(confirm);
            // Just the answer 1, the Unblock button, sends the request; Cancel gives 0.
            if (answer == 1) co_await gateway.setBlocked(connection, false, false);
        }
        // Runs however the dialog ended, a cancelled one included. A thrown failure skips both
        // steps, which matters because _load() clears error_ and would wipe the message.
        co_await onChanged();
        if (context->mounted()) co_await _load();
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = _error(failure);
    }
    if (!context->mounted()) co_return;
    // Reached after success and failure alike. If a path on a living screen missed this, the card
    // buttons would stay disabled for good.
    busy_ = false;
    changingId_.reset();
    rebuild();
}

QCoro::Task<void> ConnectionsScreen::_report(SharingConnection connection)
{
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    // The dialog is a child of the screen and can be destroyed with it while open, hence the
    // guarded pointer and the null tests after the wait.
    QPointer<ReportDialog> dialog = new ReportDialog(connection.displayName, this);
    const int answer = co_await ui::Navigator::showDialog(dialog);
    // Read straight after the wait and before any other, while the dialog can still be there. The
    // text is trimmed here because description() returns it raw.
    const QString description = dialog ? dialog->description().trimmed() : QString();
    const QString reason = dialog ? dialog->reason() : QString();
    if (answer != QDialog::Accepted || !context->mounted()) co_return;
    try {
        QString target = connection.id;
        // The service wants the bare uid: "uid:abc" is sent as "abc", and an id without a prefix
        // goes out unchanged.
        if (target.startsWith(QStringLiteral("uid:"))) target = target.mid(4);
        // These ids belong to invitations without an account, so there is no uid to report.
        // Throwing takes the same path as a failed request and shows the text as the screen's
        // error.
        if (target.startsWith(QStringLiteral("client:")) || target.startsWith(QStringLiteral("email:"))) {
            throw StateError("This person has not registered yet. Contact support to report this invitation.");
        }
        co_await gateway.call(QString::fromUtf8(backend_functions::reportAbuse),
                              Json{{"targetUid", target.toStdString()},
                                   {"reason", reason.toStdString()},
                                   {"description", description.toStdString()}});
        context->showNotice(QStringLiteral("Report submitted for manual review. You can also block this account."));
    } catch (const std::exception& failure) {
        if (context->mounted()) {
            error_ = _error(failure);
            rebuild();
        }
    }
}

QCoro::Task<void> ConnectionsScreen::_add()
{
    const ui::UiContextPtr context = context_;
    const auto onChanged = onChanged_;
    // The dialog has already sent the request when it returns Accepted, so what remains is to tell
    // the owner and load the pool again.
    const int answer = co_await ui::Navigator::showDialog(new AddRecipientDialog(gateway_, this));
    if (answer != QDialog::Accepted || !context->mounted()) co_return;
    co_await onChanged();
    if (context->mounted()) co_await _load();
}

QWidget* ConnectionsScreen::card(const SharingConnection& connection, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("connection-") + connection.id);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }")
                             .arg(QString(frame->objectName()).replace(QLatin1Char(':'), QLatin1Char('_')),
                                  ui::colors::card.name()));
    frame->setObjectName(QStringLiteral("connection-") + connection.id);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 12, 14, 12);
    // Takes a whole grapheme cluster, not a single QChar, so an emoji or a letter with combining
    // marks is not cut in half. An empty name gives "?".
    const QString initial = leftGraphemes(connection.displayName, 1).toUpper();
    auto* avatar = new ui::PlainLabel(initial.isEmpty() ? QStringLiteral("?") : initial, frame);
    avatar->setObjectName(QStringLiteral("avatar"));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(40, 40);
    avatar->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 20px; font-weight: bold;")
                              .arg(ui::colors::outline.name(), ui::colors::text.name()));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    auto* name = textLine(connection.displayName, frame, {}, true);
    name->setObjectName(QStringLiteral("connection-name"));
    text->addWidget(name);
    if (!connection.email.isEmpty()) {
        auto* email = new ui::PlainLabel(connection.email, frame, 1);
        email->setObjectName(QStringLiteral("connection-email"));
        setTextColor(email, ui::colors::mutedText);
        text->addWidget(email);
    }
    // Not exclusive with the next block: when both sides have blocked each other, both lines
    // appear.
    if (connection.blockedByMe) {
        auto* line = textLine(QStringLiteral("Blocked by you"), frame, ui::colors::warning);
        line->setObjectName(QStringLiteral("blocked-by-you"));
        text->addWidget(line);
    }
    if (connection.blockedByOther) {
        // A name made of blanks counts as missing, and the display name takes its place.
        const QString who =
            connection.blockedByOtherName.trimmed().isEmpty() ? connection.displayName : connection.blockedByOtherName;
        auto* line = textLine(who + QStringLiteral(" has blocked you. Shared collections and new sharing are unavailable."),
                              frame, ui::colors::warning);
        line->setObjectName(QStringLiteral("blocked-you"));
        text->addWidget(line);
    }
    row->addLayout(text, 1);
    auto* report = new QToolButton(frame);
    report->setObjectName(QStringLiteral("report-account"));
    report->setIcon(ui::icon(QStringLiteral("flag"), 20));
    report->setToolTip(QStringLiteral("Report account"));
    report->setAutoRaise(true);
    report->setEnabled(!busy_);
    // The handler captures a copy of the entry, since connections_ may be replaced by a later load
    // while the card is still there.
    connect(report, &QToolButton::clicked, this, [this, connection] { startDetached(_report(connection)); });
    row->addWidget(report, 0, Qt::AlignVCenter);
    auto* change = new QPushButton(connection.blockedByMe ? QStringLiteral("Unblock") : QStringLiteral("Block"), frame);
    change->setObjectName(QStringLiteral("change-block"));
    change->setFlat(true);
    change->setEnabled(!busy_);
    // changingId_ is optional, and an empty one equals no id, so without a running change no card
    // has a spinner.
    if (changingId_ == connection.id) {
        auto* spinner = new ui::BusyIndicator(change, 16);
        spinner->setObjectName(QStringLiteral("changing-spinner"));
        spinner->move(6, 6);
        // The blanks make room for the spinner, which lies over the button's left edge from 6 to
        // 22 pixels and is not part of its layout.
        change->setText(QStringLiteral("     ") + change->text());
    } else {
        change->setIcon(ui::icon(connection.blockedByMe ? QStringLiteral("lock_open") : QStringLiteral("block"), 18));
    }
    connect(change, &QPushButton::clicked, this, [this, connection] { startDetached(_change(connection)); });
    row->addWidget(change, 0, Qt::AlignVCenter);
    return frame;
}

// Throws the rows away and draws them anew from the members, so it can be called after any change
// of state. An error, the progress bar and older entries may show together, as they do not exclude
// each other.
void ConnectionsScreen::rebuild()
{
    // The button may already have been destroyed along with a title bar that took it over.
    if (refresh_) refresh_->setEnabled(!loading_);
    clearLayout(list_);
    QWidget* parent = list_->parentWidget();
    if (loading_) list_->addWidget(thinProgressBar(parent));
    if (error_) {
        auto* row = new QHBoxLayout;
        auto* text = textLine(*error_, parent, ui::colors::warning);
        text->setObjectName(QStringLiteral("pool-error"));
        row->addWidget(text, 1);
        auto* retry = new QPushButton(QStringLiteral("Retry"), parent);
        retry->setObjectName(QStringLiteral("retry-pool"));
        retry->setFlat(true);
        // Loads the pool again, whatever failed; a block or report that went wrong is not
        // repeated.
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
        row->addWidget(retry);
        list_->addLayout(row);
    }
    const std::vector<SharingConnection> visible = shown();
    // An empty list during loading may just mean that the reply is still on its way, so the text
    // waits for the end.
    if (!loading_ && visible.empty()) {
        auto* none = textLine(QStringLiteral("No matching accounts."), parent, ui::colors::mutedText);
        none->setObjectName(QStringLiteral("no-matching-accounts"));
        list_->addWidget(none);
    }
    for (const SharingConnection& connection : visible) list_->addWidget(card(connection, parent));
}

ReportDialog::ReportDialog(const QString& displayName, QWidget* parent) : ui::GuardedDialog(parent)
{
    setObjectName(QStringLiteral("report-dialog"));
    setWindowTitle(QStringLiteral("Report ") + displayName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    auto* title = textLine(windowTitle(), this, {}, true);
    title->setObjectName(QStringLiteral("report-title"));
    column->addWidget(title);
    column->addWidget(textLine(QStringLiteral("Reports are reviewed manually. Do not include passwords or attach "
                                              "intimate images."),
                               this, ui::colors::mutedText));
    reasons_ = new QComboBox(this);
    reasons_->setObjectName(QStringLiteral("report-reason"));
    // The value is stored as the item's data, where reason() picks it up. The first entry is
    // preselected, so there is always a reason to send.
    for (const Reason& reason : reasons) reasons_->addItem(QString::fromUtf8(reason.label), QString::fromUtf8(reason.value));
    column->addWidget(reasons_);
    auto* label = new ui::PlainLabel(QStringLiteral("Describe the concern"), this);
    column->addWidget(label);
    description_ = new QPlainTextEdit(this);
    description_->setObjectName(QStringLiteral("report-description"));
    description_->setAccessibleName(label->text());
    // Otherwise Tab would insert a tab character and keyboard users could not leave the field with
    // it.
    description_->setTabChangesFocus(true);
    const int line = description_->fontMetrics().lineSpacing();
    // Between three and five text lines of the current font, with 12 pixels on top for the frame
    // and margins; longer text scrolls.
    description_->setMinimumHeight(line * 3 + 12);
    description_->setMaximumHeight(line * 5 + 12);
    auto* limit = new ui::GraphemeLimit(description_, reportLimit, this);
    column->addWidget(description_);
    column->addWidget(limit->counter(), 0, Qt::AlignRight);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel-report"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, [this] { closeWith(QDialog::Rejected); });
    actions->addWidget(cancel);
    auto* send = filledButton(QStringLiteral("Send report"), QStringLiteral("send-report"), this);
    // The count is taken after trimming, so "abcd" with a blank behind it has 4 units and the
    // dialog stays open.
    connect(send, &QPushButton::clicked, this, [this] {
        // UTF-16 units, as the service counts them; too short does nothing.
        if (description().trimmed().size() >= 5) closeWith(QDialog::Accepted);
    });
    actions->addWidget(send);
    column->addLayout(actions);
    setMinimumWidth(440);
}

QString ReportDialog::reason() const
{
    return reasons_->currentData().toString();
}

QString ReportDialog::description() const
{
    return description_->toPlainText();
}

AddRecipientDialog::AddRecipientDialog(ConnectionsGateway gateway, QWidget* parent)
    : ui::GuardedDialog(parent), gateway_(std::move(gateway)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("add-recipient-dialog"));
    setWindowTitle(QStringLiteral("Add recipient"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    auto* title = textLine(windowTitle(), this, {}, true);
    column->addWidget(title);
    auto* form = new QWidget(this);
    // A fixed width, so error texts of different lengths do not make the dialog wider or narrower.
    form->setFixedWidth(400);
    auto* fields = new QVBoxLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    // Adds a caption, an input and a hidden error line below it. The error label goes back through
    // the reference parameter, so one call sets up both members of a field.
    const auto field = [&](const QString& labelText, const QString& name, ui::PlainLabel*& error) {
        fields->addWidget(new ui::PlainLabel(labelText, form));
        auto* edit = new QLineEdit(form);
        edit->setObjectName(name);
        edit->setAccessibleName(labelText);
        fields->addWidget(edit);
        error = textLine({}, form, ui::colors::warning);
        error->setObjectName(name + QStringLiteral("-error"));
        error->hide();
        fields->addWidget(error);
        return edit;
    };
    name_ = field(QStringLiteral("Name"), QStringLiteral("recipient-name"), nameError_);
    email_ = field(QStringLiteral("Email"), QStringLiteral("recipient-email"), emailError_);
    // A hint for on-screen keyboards and input methods; the real check is isEmailAddress() in
    // _save().
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    progress_ = thinProgressBar(form);
    progress_->hide();
    fields->addWidget(progress_);
    error_ = textLine({}, form, ui::colors::warning);
    error_->setObjectName(QStringLiteral("add-recipient-error"));
    error_->hide();
    fields->addWidget(error_);
    column->addWidget(form);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("cancel-add-recipient"));
    cancel_->setFlat(true);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        // While the request runs Cancel does nothing, because closing would not take the request
        // back.
        if (!saving_) closeWith(QDialog::Rejected);
    });
    actions->addWidget(cancel_);
    add_ = filledButton(QStringLiteral("Add"), QStringLiteral("confirm-add-recipient"), this);
    connect(add_, &QPushButton::clicked, this, [this] { startDetached(_save()); });
    actions->addWidget(add_);
    column->addLayout(actions);
}

AddRecipientDialog::~AddRecipientDialog()
{
    context_->dispose();
}

// Derives the look of the fields, the progress bar and the Add button from saving_, so it has to
// follow each change of that flag. The Add button stays enabled; _save() itself drops a second
// click.
void AddRecipientDialog::showState()
{
    name_->setEnabled(!saving_);
    email_->setEnabled(!saving_);
    progress_->setVisible(saving_);
    add_->setText(saving_ ? QStringLiteral("Adding\u2026") : QStringLiteral("Add"));
}

QCoro::Task<void> AddRecipientDialog::_save()
{
    if (saving_) co_return;
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    // Trimmed here because the gateway sends both texts exactly as it gets them.
    const QString name = name_->text().trimmed();
    const QString email = email_->text().trimmed();
    // Both fields are checked before returning, so a user with two mistakes sees both messages at
    // once. A corrected field loses its message in the same pass.
    nameError_->setText(name.isEmpty() ? QStringLiteral("Enter a name.") : QString());
    nameError_->setVisible(name.isEmpty());
    const bool emailValid = isEmailAddress(email);
    emailError_->setText(emailValid ? QString() : QStringLiteral("Enter a valid email."));
    emailError_->setVisible(!emailValid);
    if (name.isEmpty() || !emailValid) co_return;
    saving_ = true;
    // Set together with saving_ and cleared together with it on failure; after success neither is
    // reset, as the dialog closes.
    setBusy(true);
    showState();
    try {
        co_await gateway.add(name, email);
        // Accepted is the signal for ConnectionsScreen::_add() to load the pool again.
        if (context->mounted()) closeWith(QDialog::Accepted);
    } catch (const std::exception& failure) {
        // A failure leaves the dialog open with the typed text, and resetting the flags makes
        // another try possible.
        if (context->mounted()) {
            error_->setText(_error(failure));
            error_->show();
            saving_ = false;
            setBusy(false);
            showState();
        }
    }
}

} // namespace vorqa
