/*
 * Builds the form in which a collection is created or edited and hands its content to a submit
 * operation supplied by the caller. The opener shows the dialog and awaits its close; in between,
 * the main button turns the fields into a draft, runs the operation and either closes with that
 * draft or shows the failure. The chosen contact, the shoot date and the two error texts live in
 * members, and redraw() or fillRecipients() must follow a change to them for the widgets to show
 * it. Coroutines hold the shared context and ask it after an await whether the dialog may still be
 * touched.
 */
#include "vorqa_uploader/screens/project_details_dialog.h"

#include <algorithm>

#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/screens/settings_page.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {
namespace {

constexpr int contentWidth = 520;

// Looks the contact up by id, giving null for a missing workspace, an empty id or an unknown one.
// The pointer leads into the workspace's own list, so use it only while that list is alive.
const UploaderClient* contactWithId(const UploaderWorkspacePtr& workspace, const QString& id)
{
    if (!workspace || id.isEmpty()) return nullptr;
    for (const UploaderClient& client : *workspace->clients) {
        if (client.id == id) return &client;
    }
    return nullptr;
}

// The label serves as both placeholder and accessible name, so the field still has a name once
// typed text hides the placeholder. An empty icon name leaves the icon out.
QLineEdit* textField(const QString& name, const QString& label, const QString& iconName, const QString& text,
                     QWidget* parent)
{
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(name);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    if (!iconName.isEmpty()) field->addAction(ui::icon(iconName, 18, ui::colors::mutedText), QLineEdit::LeadingPosition);
    return field;
}

// A month calendar in a small dialog; the picked date, or none when cancelled.
QCoro::Task<std::optional<QDate>> pickShootDate(QWidget* parent, QDate start)
{
    auto* dialog = new ui::GuardedDialog(parent);
    dialog->setObjectName(QStringLiteral("shoot-date-picker"));
    dialog->setWindowTitle(QStringLiteral("Shoot date"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("shoot-date-calendar"));
    // The start date is expected to lie inside this range already; shootDatePickerStart() sees to
    // that.
    calendar->setDateRange(firstShootDate, lastShootDate);
    calendar->setSelectedDate(start);
    calendar->setGridVisible(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(calendar);
    column->addWidget(buttons);
    std::optional<QDate> picked;
    // The calendar is read at the moment of acceptance, so no widget of the picker is needed after
    // the await. Capturing by reference works because picked lives in the coroutine frame, which
    // stays in place while suspended.
    QObject::connect(dialog, &QDialog::accepted, dialog, [&picked, calendar] { picked = calendar->selectedDate(); });
    const int result = co_await ui::Navigator::showDialog(dialog);
    if (result != QDialog::Accepted) co_return std::nullopt;
    co_return picked;
}

} // namespace

QString initialProjectClient(const std::vector<UploaderClient>& clients, const std::optional<UploaderProject>& project)
{
    if (!project) return {};
    // An empty id never counts as known, even if a contact had an empty id too, so a collection
    // without a recipient goes on to the name match.
    const auto known = [&](const QString& id) {
        return !id.isEmpty() && std::any_of(clients.begin(), clients.end(),
                                            [&](const UploaderClient& client) { return client.id == id; });
    };
    if (known(project->clientId)) return project->clientId;
    // With several models no single one can stand for the recipient. One model " Ann " becomes
    // "ann" and matches a contact shown as "ANN"; if two contacts share the name, list order
    // decides.
    if (project->models.size() == 1) {
        const QString wanted = project->models.first().trimmed().toLower();
        for (const UploaderClient& client : clients) {
            if (client.displayName.trimmed().toLower() == wanted) return client.id;
        }
    }
    return {};
}

QDate shootDatePickerStart(const std::optional<QDate>& chosen, const QDate& today)
{
    const QDate start = chosen.value_or(today);
    // A stored 1999-12-31 opens the picker at 2000-01-01, while 2031-02-03 passes unchanged.
    return std::clamp(start, firstShootDate, lastShootDate);
}

ProjectDetailsDialog::ProjectDetailsDialog(UploaderWorkspacePtr workspace, std::optional<UploaderProject> project,
                                           ProjectSubmit submit, QWidget* parent)
    : ui::GuardedDialog(parent), workspace_(std::move(workspace)), project_(std::move(project)),
      submit_(std::move(submit)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("project-details-dialog"));
    const QString title = project_ ? QStringLiteral("Edit collection") : QStringLiteral("Create collection");
    setWindowTitle(title);
    setWindowModality(Qt::WindowModal);
    // The lambda holds its own reference to the context, and closing disposes it at once.
    // Coroutines still suspended then find it unmounted, even if the dialog object itself lives on
    // for a while.
    connect(this, &QDialog::finished, this, [context = context_] { context->dispose(); });
    clientId_ = initialProjectClient(workspace_ ? *workspace_->clients : std::vector<UploaderClient>{}, project_);
    // Stored text that does not parse, such as "05/03/2024", leaves the date unset, and the draft
    // then carries an empty one.
    if (project_) shootDate_ = parseProjectDate(project_->shootDate);

    auto* body = new QWidget;
    body->setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(settingsHeading(title, body, 1.35));
    errorLabel_ = new ui::PlainLabel({}, body);
    errorLabel_->setObjectName(QStringLiteral("project-details-error"));
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    column->addWidget(errorLabel_);
    auto* hint = new ui::PlainLabel(
        QStringLiteral("Only the collection name is required. Everything else can be added later."), body);
    hint->setWordWrap(true);
    QFont small = hint->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hint->setFont(small);
    setTextColor(hint, ui::colors::mutedText);
    column->addWidget(hint);

    name_ = textField(QStringLiteral("project-name"), QStringLiteral("Collection / shoot name"), {},
                      project_ ? project_->name : QString(), body);
    column->addWidget(name_);
    nameErrorLabel_ = new ui::PlainLabel({}, body);
    nameErrorLabel_->setObjectName(QStringLiteral("project-name-error"));
    setTextColor(nameErrorLabel_, ui::colors::error);
    column->addWidget(nameErrorLabel_);

    auto* recipientLabel = new ui::PlainLabel(QStringLiteral("Share with recipient (optional)"), body);
    column->addWidget(recipientLabel);
    client_ = new QComboBox(body);
    client_->setObjectName(QStringLiteral("project-client"));
    client_->setAccessibleName(recipientLabel->text());
    // Only a user's choice emits activated, so the clear() and setCurrentIndex() calls inside
    // fillRecipients() do not come back here. The id is stored first because the rebuild reads it.
    connect(client_, &QComboBox::activated, this, [this](int index) {
        clientId_ = client_->itemData(index).toString();
        fillRecipients();
    });
    column->addWidget(client_);

    auto* row = new QHBoxLayout;
    location_ = textField(QStringLiteral("project-location"), QStringLiteral("Location (optional)"),
                          QStringLiteral("place"), project_ ? project_->location : QString(), body);
    row->addWidget(location_, 1);
    date_ = new QPushButton(ui::icon(QStringLiteral("calendar_today"), 18), QString(), body);
    date_->setObjectName(QStringLiteral("project-date"));
    connect(date_, &QPushButton::clicked, this, [this] { startDetached(_pickDate()); });
    row->addWidget(date_);
    removeDate_ = new QToolButton(body);
    removeDate_->setObjectName(QStringLiteral("project-remove-date"));
    removeDate_->setIcon(ui::icon(QStringLiteral("close"), 18));
    ui::setPlainToolTip(removeDate_, QStringLiteral("Remove date"));
    connect(removeDate_, &QToolButton::clicked, this, [this] { _setShootDate(std::nullopt); });
    row->addWidget(removeDate_);
    column->addLayout(row);
    makeupArtist_ = textField(QStringLiteral("project-makeup-artist"), QStringLiteral("Makeup artist \u00B7 MUA (optional)"),
                              QStringLiteral("brush"), project_ ? project_->makeupArtist : QString(), body);
    column->addWidget(makeupArtist_);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setWidget(body);
    // With the horizontal bar switched off, a viewport narrower than the fixed-width body would
    // cut it off with no way to reach the rest.
    scroll->setMinimumWidth(contentWidth + 16);
    // Follows the content up to a cap: a hint of 400 gives 440, a hint of 600 gives 520 and
    // scrolling. The fields must already be in the body for its hint to count them.
    scroll->setMinimumHeight(std::min(body->sizeHint().height() + 40, 520));

    auto* buttons = new QDialogButtonBox;
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("project-details-cancel"));
    cancel_->setFlat(true);
    // The apply role does not accept the dialog by itself, so a press leads only to _submit(),
    // which may keep the dialog open.
    save_ = buttons->addButton(QString(), QDialogButtonBox::ApplyRole);
    save_->setObjectName(QStringLiteral("project-details-save"));
    save_->setProperty("filled", true);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] { startDetached(_submit()); });
    ring_ = new ui::BusyIndicator(this, 18);
    ring_->hide();
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(ring_);
    actions->addWidget(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addLayout(actions);

    // Both calls dereference the widgets made above and so come last. They also supply the texts
    // of the date and save buttons, which were created empty.
    fillRecipients();
    redraw();
    name_->setFocus(Qt::OtherFocusReason);
}

// Covers a dialog destroyed without having finished. After a normal close the context is disposed
// here a second time.
ProjectDetailsDialog::~ProjectDetailsDialog()
{
    context_->dispose();
}

// Rebuilds the whole list from clientId_ and selects its row. An id that is not found gives -1,
// which is raised to row 0.
void ProjectDetailsDialog::fillRecipients()
{
    client_->clear();
    auto* model = qobject_cast<QStandardItemModel*>(client_->model());
    // Once a contact is chosen there is no way back to none during this opening.
    if (clientId_.isEmpty()) client_->addItem(QStringLiteral("Share with recipient later"), QString());
    if (workspace_) {
        for (const UploaderClient& client : *workspace_->clients) {
            client_->addItem(ui::icon(QStringLiteral("person"), 16),
                             client.blocked ? client.displayName + QStringLiteral(" (sharing blocked)") : client.displayName,
                             client.id);
            if (client.blocked && model) {
                // The newest row is count() - 1, not the contact's position in the workspace,
                // because the "later" entry may shift the rows by one.
                QStandardItem* item = model->item(client_->count() - 1);
                // Disabling the row stops the user from picking it, yet setCurrentIndex() can
                // still select it.
                item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            }
        }
    }
    // A blocked contact that is the collection's recipient stays shown as the choice.
    client_->setCurrentIndex(std::max(0, client_->findData(clientId_)));
}

// Takes the date as given: the range limits only the picker, so an older stored date stays as it
// is until replaced or removed.
void ProjectDetailsDialog::_setShootDate(std::optional<QDate> date)
{
    shootDate_ = date;
    redraw();
}

QCoro::Task<void> ProjectDetailsDialog::_pickDate()
{
    // Held in the coroutine frame because the dialog may be gone after the await; context_ could
    // not be read then.
    const std::shared_ptr<ui::UiContext> context = context_;
    if (isBusy()) co_return;
    const std::optional<QDate> picked =
        co_await pickShootDate(this, shootDatePickerStart(shootDate_, Clock::now().date()));
    // Must precede any use of a member. A cancelled picker leaves the earlier date in place.
    if (!context->mounted() || !picked) co_return;
    _setShootDate(picked);
}

ProjectDraft ProjectDetailsDialog::draft() const
{
    ProjectDraft draft;
    draft.name = name_->text().trimmed();
    draft.clientId = clientId_;
    draft.location = location_->text().trimmed();
    draft.shootDate = shootDate_ ? shootDate_->toString(QStringLiteral("yyyy-MM-dd")) : QString();
    // A chosen contact replaces the whole model list: a collection with Zed and Amy becomes just
    // Ann once Ann is chosen. Without a contact found, an edited collection keeps both names, and
    // a new one has none.
    if (const UploaderClient* contact = contactWithId(workspace_, clientId_)) {
        draft.models = QStringList{contact->displayName};
    } else if (project_) {
        draft.models = project_->models;
    }
    draft.makeupArtist = makeupArtist_->text().trimmed();
    return draft;
}

QCoro::Task<void> ProjectDetailsDialog::_submit()
{
    if (isBusy()) co_return;
    // Spaces alone count as blank. The message then stays until submit() clears it, not until the
    // field is edited.
    if (name_->text().trimmed().isEmpty()) {
        nameError_ = QStringLiteral("Enter a collection name.");
        redraw();
        co_return;
    }
    co_await submit(draft());
}

QCoro::Task<void> ProjectDetailsDialog::submit(ProjectDraft draft)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    if (isBusy()) co_return;
    // No await lies between the busy check and this line, so a second call cannot slip in between.
    setBusy(true);
    nameError_.reset();
    error_.reset();
    redraw();
    std::optional<QString> failure;
    try {
        // The operation gets a copy, since the draft is needed again on success.
        co_await submit_(draft);
    } catch (...) {
        // Only the text is kept here; the state changes wait until the context check below has
        // passed.
        failure = _cleanError(std::current_exception());
    }
    if (!context->mounted()) co_return;
    if (!failure) {
        // Stored before closing, because the opener reads submitted() once the dialog has closed.
        // Busy is left on, so nothing can start another submit on the way out.
        submitted_ = std::move(draft);
        closeWith(QDialog::Accepted);
        co_return;
    }
    // Has to come before redraw(), which takes the enabled state and button text from isBusy().
    setBusy(false);
    error_ = failure;
    redraw();
}

void ProjectDetailsDialog::redraw()
{
    const bool busy = isBusy();
    // The element type is spelled out because the widgets have different pointer types and none
    // could be deduced.
    for (QWidget* field : std::initializer_list<QWidget*>{name_, client_, location_, makeupArtist_, date_, removeDate_}) {
        field->setEnabled(!busy);
    }
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
    nameErrorLabel_->setText(nameError_.value_or(QString()));
    nameErrorLabel_->setVisible(nameError_.has_value());
    // The label function is handed a date with a midnight time appended: 2031-02-03 goes in as
    // "2031-02-03T00:00:00" and shows as "3 Feb 2031".
    date_->setText(shootDate_ ? _projectDateLabel(shootDate_->toString(QStringLiteral("yyyy-MM-dd")) +
                                                  QStringLiteral("T00:00:00"))
                              : QStringLiteral("Shoot date (optional)"));
    removeDate_->setVisible(shootDate_.has_value());
    ring_->setVisible(busy);
    if (project_) {
        save_->setText(busy ? QStringLiteral("Saving changes\u2026") : QStringLiteral("Save changes"));
        save_->setIcon(busy ? QIcon() : ui::icon(QStringLiteral("save"), 18, ui::colors::onAccent));
    } else {
        save_->setText(busy ? QStringLiteral("Creating collection\u2026") : QStringLiteral("Create collection"));
        save_->setIcon(busy ? QIcon() : ui::icon(QStringLiteral("add"), 18, ui::colors::onAccent));
    }
}

QCoro::Task<std::optional<ProjectDraft>> _projectDetailsDialog(ui::UiContextPtr context, UploaderWorkspacePtr workspace,
                                                               std::optional<UploaderProject> project,
                                                               std::function<QCoro::Task<void>(ProjectDraft)> submit)
{
    // An opener whose screen has already gone gets none, and no dialog is built.
    if (!context->mounted()) co_return std::nullopt;
    // The guarded pointer turns null if the dialog is destroyed during the await, for instance
    // along with its parent screen, and the check below then returns none.
    QPointer<ProjectDetailsDialog> dialog =
        new ProjectDetailsDialog(std::move(workspace), std::move(project), std::move(submit), context->screen());
    const int result = co_await ui::Navigator::showDialog(dialog);
    if (result != QDialog::Accepted || !dialog) co_return std::nullopt;
    std::optional<ProjectDraft> submitted = dialog->submitted();
    co_return submitted;
}

} // namespace vorqa
