// The recipient's body: storage, block notices, the private collections and those shared with the
// account or saved in its Personal Space, as cards; and the page of one private collection with its
// upload panel. Both are built once and follow the state on every redraw.
#include <map>

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/grapheme_limit.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_connections/sharing_block_notices.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/client_project_browser_screen.h"
#include "vorqa_uploader/screens/desktop_storage_summary.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

namespace vorqa {
namespace {

constexpr int pageMargin = 28;
// Counted in graphemes by GraphemeLimit, so an emoji built from several code points takes one of
// the 160 places.
constexpr int nameLimit = 160;
// Fixed for all cards and also the width at which neededHeight() measures them. The two uses must
// stay the same or the wrapped buttons would be cut off.
constexpr int cardWidth = 290;
const QColor privateAccent{0xC8, 0xF5, 0x6A};
const QString sharedSpaceLabel = QStringLiteral("Shared collections");

// The object name is how tests and BusyButton refer to the button. `filled` switches both the icon
// colour and a property that style rules can match.
QPushButton* button(const QString& icon, const QString& text, const QString& name, QWidget* parent,
                    bool filled = false)
{
    auto* result = new QPushButton(ui::icon(icon, 18, filled ? ui::colors::onAccent : QColor()), text, parent);
    result->setObjectName(name);
    if (filled) result->setProperty("filled", true);
    return result;
}

// Zero pixels and normal weight mean that the label keeps its inherited font. Only a caller that
// asks for something else gets a font of its own.
ui::PlainLabel* textLine(const QString& text, QWidget* parent, QColor color = ui::colors::mutedText, int pixels = 0,
                         QFont::Weight weight = QFont::Normal)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    if (pixels > 0 || weight != QFont::Normal) {
        QFont font = label->font();
        if (pixels > 0) font.setPixelSize(pixels);
        font.setWeight(weight);
        label->setFont(font);
    }
    setTextColor(label, color);
    return label;
}

// Day, month and year of the local date, as plain numbers.
QString createdLine(const QDateTime& createdAt)
{
    // Converted to local time before the date is taken, so the day may differ from the UTC day.
    // Noon UTC on 5 March 2025 reads "Created 5/3/2025" in a UTC zone, without leading zeros.
    const QDate day = createdAt.toLocalTime().date();
    return QStringLiteral("Created ") + QString::number(day.day()) + QLatin1Char('/') + QString::number(day.month()) +
           QLatin1Char('/') + QString::number(day.year());
}

bool usable(const UploaderWorkspacePtr& workspace)
{
    // A missing workspace counts as no storage. The answer depends on the clock, so the same
    // snapshot can turn from usable to unusable while the screen is open.
    return workspace && workspace->canUseStorage(Clock::now());
}

// A free coroutine with its arguments by value: the card that started it may be removed by a
// redraw while the browser is open, and nothing here may then refer to it.
QCoro::Task<void> browseThenReload(QPointer<UploaderWorkspaceScreenState> state, QPointer<QWidget> from,
                                   UploaderProject project, bool reload)
{
    if (!state || !from) co_return;
    // Held across the wait, so that afterwards there is something to ask whether the screen still
    // exists.
    const ui::UiContextPtr context = state->context();
    co_await ClientProjectBrowserScreen::open(from, state->backend(), std::move(project), sharedSpaceLabel);
    // Either the screen or the state may have gone while the browser was open, so both are checked
    // before the reload.
    if (reload && context->mounted() && state) co_await state->_load(false);
}

// A button whose icon gives way to a small spinner while it is busy.
class BusyButton {
public:
    // The spinner is a child of the button and is deleted with it. This object holds plain
    // pointers, so it must not be used after the button is gone.
    BusyButton(QPushButton* button, QString icon) : button_(button), icon_(std::move(icon))
    {
        spinner_ = new ui::BusyIndicator(button, 16);
        spinner_->setObjectName(button->objectName() + QStringLiteral("-busy"));
        spinner_->move(12, 8);
        spinner_->hide();
    }

    // Sets icon, text and spinner in one go and can be called on every redraw. An empty `icon`
    // means the one given to the constructor.
    void show(bool busy, const QString& text, const QString& icon = {})
    {
        const QString wanted = icon.isEmpty() ? icon_ : icon;
        if (busy) {
            // A transparent icon instead of none keeps room to the left of the text, where the
            // spinner is drawn.
            QPixmap blank(16, 16);
            blank.fill(Qt::transparent);
            button_->setIcon(QIcon(blank));
        } else if (button_->property("iconName").toString() != wanted) {
            // Built again only when the name differs from the one last set, so idle redraws do not
            // recreate the icon.
            button_->setIcon(ui::icon(wanted, 18));
        }
        // The name is cleared while busy. The next idle call then sees a difference and puts the
        // real icon back in place of the blank one.
        button_->setProperty("iconName", busy ? QString() : wanted);
        button_->setText(text);
        // Centred on the height the button asks for: 36 pixels give y = 10. The lower bound keeps
        // the spinner inside a button less than 16 high.
        spinner_->move(12, std::max(0, (button_->sizeHint().height() - 16) / 2));
        spinner_->setVisible(busy);
    }

private:
    QPushButton* button_;
    QString icon_;
    ui::BusyIndicator* spinner_;
};

// One collection card, kept by its id and updated in place.
class RecipientCard : public QFrame {
public:
    // Builds the parts that suit the kind of collection and leaves texts and enabled states to
    // update(). The set of buttons is never changed later, so a collection that turns personal or
    // private needs a new card.
    RecipientCard(UploaderWorkspaceScreenState* state, const UploaderProject& project, bool personal)
        : state_(state), project_(project), personal_(personal)
    {
        setObjectName(QStringLiteral("client-project-") + project.id);
        setAttribute(Qt::WA_StyledBackground);
        // Ids may hold ":" (linked collections), which a selector by name cannot take.
        setProperty("recipientCard", true);
        setStyleSheet(QStringLiteral("QFrame[recipientCard=\"true\"] { background: %1; border: 1px solid %2; "
                                     "border-radius: 14px; }")
                          .arg(ui::colors::card.name(), ui::colors::outline.name()));
        setFixedWidth(cardWidth);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(18, 16, 18, 16);
        column->setSpacing(4);
        name_ = textLine(QString(), this, ui::colors::text, 20, QFont::Black);
        name_->setObjectName(QStringLiteral("project-name"));
        column->addWidget(name_);
        // A private collection has no sharer, so the row is not built and sharedBy_ stays null.
        if (!project.privateCollection) {
            auto* row = new QHBoxLayout;
            row->setSpacing(6);
            auto* camera = new QLabel(this);
            camera->setPixmap(ui::icon(QStringLiteral("photo_camera"), 16, ui::colors::mutedText).pixmap(16, 16));
            row->addWidget(camera);
            sharedBy_ = textLine(QString(), this);
            sharedBy_->setObjectName(QStringLiteral("project-shared-by"));
            row->addWidget(sharedBy_, 1);
            column->addLayout(row);
        }
        created_ = textLine(QString(), this);
        created_->setObjectName(QStringLiteral("project-created"));
        column->addWidget(created_);
        if (savedCopy()) {
            auto* saved = textLine(QStringLiteral("Saved copy \u00b7 Personal Space"), this, privateAccent);
            saved->setObjectName(QStringLiteral("project-saved-copy"));
            column->addWidget(saved);
        }
        size_ = textLine(QString(), this);
        size_->setObjectName(QStringLiteral("project-size"));
        column->addWidget(size_);

        auto* buttons = new QWidget(this);
        auto* flow = new FlowLayout(buttons, 10);
        flow->setContentsMargins(0, 8, 0, 0);
        const QString& id = project.id;
        browse_ = button(QStringLiteral("folder_open"), QStringLiteral("Browse files"),
                         QStringLiteral("browse-project-") + id, buttons);
        flow->addWidget(browse_);
        // The handlers read project_ when clicked, so they act on the data of the last update().
        // The card is the connection's context, which ends them when it is deleted.
        QObject::connect(browse_, &QPushButton::clicked, this, [this] {
            startDetached(browseThenReload(state_, this, project_, true));
        });
        // Private collections are opened for uploading and the others are downloaded, so a card
        // has one of open_ and download_ and the other stays null.
        if (project.privateCollection) {
            open_ = button(QStringLiteral("upload"), QStringLiteral("Open collection"),
                           QStringLiteral("open-project-") + id, buttons);
            flow->addWidget(open_);
            QObject::connect(open_, &QPushButton::clicked, this, [this] {
                if (state_) startDetached(state_->_selectProject(project_));
            });
        } else {
            download_ = button(QStringLiteral("download"), QStringLiteral("Download to computer"),
                               QStringLiteral("download-project-") + id, buttons);
            flow->addWidget(download_);
            QObject::connect(download_, &QPushButton::clicked, this, [this] {
                if (state_) startDetached(state_->_downloadProject(project_));
            });
        }
        // Something already in the personal space needs no saving, and collections from the source
        // compared here are not offered for it.
        if (!personal && project.source != QStringLiteral("mega")) {
            // Icon and text start empty because update() picks them by state: saving, save, or buy
            // storage.
            save_ = button(QString(), QString(), QStringLiteral("save-project-") + id, buttons);
            saveBusy_.emplace(save_, QStringLiteral("folder_special"));
            flow->addWidget(save_);
            QObject::connect(save_, &QPushButton::clicked, this, [this] {
                if (state_) startDetached(state_->_saveProject(project_));
            });
        }
        // Moving to the trash is offered for the account's own collections and saved copies, not
        // for what others have shared.
        if (personal) {
            trash_ = button(QString(), QStringLiteral("Move collection to Trash"), QStringLiteral("delete-project-") + id,
                            buttons);
            trashBusy_.emplace(trash_, QStringLiteral("delete"));
            flow->addWidget(trash_);
            QObject::connect(trash_, &QPushButton::clicked, this, [this] {
                if (state_) startDetached(state_->_deletePersonalProject(project_));
            });
        }
        column->addWidget(buttons);

        progress_ = new QProgressBar(this);
        progress_->setObjectName(QStringLiteral("project-download-progress-") + id);
        // A thousand steps for a fraction from 0 to 1, so the thin bar moves finely: 0.4567
        // becomes 456.
        progress_->setRange(0, 1000);
        progress_->setTextVisible(false);
        progress_->setFixedHeight(6);
        column->addWidget(progress_);
        status_ = textLine(QString(), this);
        status_->setObjectName(QStringLiteral("project-status"));
        column->addWidget(status_);
        // Takes up the spare height when place() makes this card as tall as the tallest one in its
        // section.
        column->addStretch(1);
    }

    bool personal() const { return personal_; }
    bool privateCollection() const { return project_.privateCollection; }
    // Personal but not private: a shared collection that was saved, as opposed to one the account
    // created.
    bool savedCopy() const { return personal_ && !project_.privateCollection; }

    // Brings the card in line with the state. It uses state_ without a check, so the caller must
    // know that the state is alive, as RecipientView::update() does.
    void update(const UploaderProject& project, bool canStore)
    {
        // Stored first, so a later click works on the new data and not on what the card was built
        // with.
        project_ = project;
        const UploaderWorkspaceScreenState& s = *state_;
        const QString& id = project.id;
        name_->setText(project.name);
        if (sharedBy_) sharedBy_->setText(QStringLiteral("Shared by: ") + project.photographerName());
        created_->setVisible(project.createdAt.has_value());
        if (project.createdAt) created_->setText(createdLine(*project.createdAt));
        size_->setText(_formatBytes(project.totalBytes));

        // A download belongs to the collection's id and has an entry from when it is queued, so an
        // entry alone does not mean that bytes are flowing.
        const auto download = s._downloads.find(id);
        const bool downloading = download != s._downloads.end();
        const bool deleting = s._deletingProjectIds.contains(id);
        const bool saving = s._savingProjectIds.contains(id);
        // Browsing stays possible during a download; only a deletion in progress blocks it.
        browse_->setEnabled(!deleting);
        if (open_) open_->setEnabled(!deleting);
        if (download_) {
            // Idle, pending and running have their own texts. An entry whose `started` is still
            // false reads as pending, with the button already disabled.
            download_->setText(!downloading ? QStringLiteral("Download to computer")
                               : download->second->started ? QStringLiteral("Downloading\u2026")
                                                           : QStringLiteral("Download pending\u2026"));
            download_->setEnabled(!downloading && !deleting);
        }
        if (save_) {
            if (saving) {
                saveBusy_->show(true, QStringLiteral("Saving\u2026"));
            } else if (canStore) {
                saveBusy_->show(false, QStringLiteral("Save to Personal Space"), QStringLiteral("folder_special"));
            } else {
                // Without storage the button stays enabled with another label, because
                // _saveProject() then leads to the storage plans.
                saveBusy_->show(false, QStringLiteral("Buy storage to save"), QStringLiteral("shopping_bag"));
            }
            save_->setEnabled(!saving);
        }
        if (trash_) {
            trashBusy_->show(deleting, QStringLiteral("Move collection to Trash"));
            // Also off during a download, so the collection is not deleted while its files are
            // being fetched.
            trash_->setEnabled(!deleting && !downloading);
        }

        if (downloading) {
            progress_->setVisible(download->second->started);
            // Clamped because the fraction is scaled to the bar's range: 0.5 gives 500, and 1.2 is
            // held at 1000. The bar stays hidden until the download has started.
            progress_->setValue(static_cast<int>(std::clamp(download->second->progress, 0.0, 1.0) * 1000));
            status_->setText(download->second->statusText);
            status_->setVisible(true);
        } else {
            progress_->hide();
            const auto message = s._projectMessages.find(id);
            // With no download running, the line shows the last outcome kept for this id, such as
            // "Download complete", and disappears when there is none.
            status_->setVisible(message != s._projectMessages.end());
            status_->setText(message != s._projectMessages.end() ? message->second : QString());
        }
    }

    // The flow around the cards asks only for size hints: the wrapped buttons need the height for our width.
    int neededHeight() const { return heightForWidth(cardWidth); }

private:
    QPointer<UploaderWorkspaceScreenState> state_;
    UploaderProject project_;
    bool personal_;
    ui::PlainLabel* name_ = nullptr;
    ui::PlainLabel* sharedBy_ = nullptr;
    ui::PlainLabel* created_ = nullptr;
    ui::PlainLabel* size_ = nullptr;
    ui::PlainLabel* status_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* trash_ = nullptr;
    // Filled together with save_, and trashBusy_ with trash_, so a check of the button's pointer
    // also covers the use of its wrapper.
    std::optional<BusyButton> saveBusy_;
    std::optional<BusyButton> trashBusy_;
    QProgressBar* progress_ = nullptr;
};

// Returns the scroll area without a parent, which the caller has to give it by adding it to a
// layout. `column` is set to the layout of the content.
QScrollArea* scrollPage(const QString& name, QVBoxLayout*& column)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    // The content follows the width of the view. With the horizontal bar off below, long lines and
    // card rows have to wrap instead of running out of sight.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    column->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
    column->setSpacing(14);
    scroll->setWidget(content);
    return scroll;
}

// The page of one private collection.
class PrivateCollectionPage : public QScrollArea {
public:
    // Builds the frame of the page without the upload panel. The panel and the enabled states come
    // from update(), which has to follow before the page is shown.
    PrivateCollectionPage(UploaderWorkspaceScreenState* state, const UploaderProject& project)
        : state_(state), project_(project)
    {
        setObjectName(QStringLiteral("private-collection-page"));
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(pageMargin, pageMargin, pageMargin, pageMargin);
        column->setSpacing(18);
        auto* top = new QWidget(content);
        auto* flow = new FlowLayout(top, 12);
        back_ = button(QStringLiteral("arrow_back"), QStringLiteral("Private collections"),
                       QStringLiteral("private-back-button"), top);
        back_->setFlat(true);
        // Selecting nothing is the way back: the next redraw finds no private collection selected
        // and shows the list.
        QObject::connect(back_, &QPushButton::clicked, this, [this] {
            if (state_) startDetached(state_->_selectProject(std::nullopt));
        });
        flow->addWidget(back_);
        name_ = textLine(project.name, top, ui::colors::text, 24, QFont::Black);
        name_->setWordWrap(false);
        name_->setObjectName(QStringLiteral("private-collection-name"));
        flow->addWidget(name_);
        trash_ = button(QStringLiteral("delete"), QStringLiteral("Move collection to Trash"),
                        QStringLiteral("private-trash-button"), top);
        QObject::connect(trash_, &QPushButton::clicked, this, [this] {
            if (state_) startDetached(state_->_deletePersonalProject(project_));
        });
        flow->addWidget(trash_);
        auto* browse = button(QStringLiteral("grid_view"), QStringLiteral("Browse files"),
                              QStringLiteral("private-browse-button"), top);
        // Unlike the cards, the page asks for no reload after browsing.
        QObject::connect(browse, &QPushButton::clicked, this, [this] {
            startDetached(browseThenReload(state_, this, project_, false));
        });
        flow->addWidget(browse);
        column->addWidget(top);

        // An empty layout that holds the panel's place, so a panel made later still appears above
        // the storage button.
        panelSlot_ = new QVBoxLayout;
        panelSlot_->setContentsMargins(0, 0, 0, 0);
        column->addLayout(panelSlot_);
        manage_ = button(QStringLiteral("workspace_premium"), QStringLiteral("Manage storage plan to upload files"),
                         QStringLiteral("manage-storage-button"), content);
        QObject::connect(manage_, &QPushButton::clicked, this, [this] {
            if (state_) startDetached(state_->_showStoragePlans());
        });
        column->addWidget(manage_, 0, Qt::AlignLeft);
        column->addStretch(1);
        setWidget(content);
    }

    // Lets showPage() see whether this page already belongs to the selected collection.
    const QString& projectId() const { return project_.id; }

    void update(const UploaderProject& project, bool canStore)
    {
        project_ = project;
        UploaderWorkspaceScreenState& s = *state_;
        // While files are checked or uploaded, going back and moving to the trash are blocked, so
        // the collection stays open until the work ends.
        const bool busy = s._uploading || s._checking;
        name_->setText(project.name);
        back_->setEnabled(!busy);
        trash_->setEnabled(!busy && !s._deletingProjectIds.contains(project.id));
        manage_->setVisible(!canStore);
        // The panel is made once and kept across redraws, so its controls hold on to their state.
        // If none is returned, the next update asks again.
        if (canStore && !panel_) {
            panel_ = s._uploadDestinationControls(privateAccent);
            if (panel_) panelSlot_->addWidget(panel_);
        } else if (!canStore && panel_) {
            // Hidden at once, because deleteLater() acts only when control is back in the event
            // loop. Clearing the pointer lets a renewed plan bring a new panel.
            panel_->hide();
            panel_->deleteLater();
            panel_ = nullptr;
        }
    }

private:
    QPointer<UploaderWorkspaceScreenState> state_;
    UploaderProject project_;
    QPushButton* back_ = nullptr;
    ui::PlainLabel* name_ = nullptr;
    QPushButton* trash_ = nullptr;
    QPushButton* manage_ = nullptr;
    QVBoxLayout* panelSlot_ = nullptr;
    // A guarded pointer: if the panel is deleted from elsewhere, it reads as null and a new one is
    // made.
    QPointer<QWidget> panel_;
};

// The list and the private page, one shown at a time.
class RecipientView : public QWidget {
public:
    // Sets up the fixed order of the list page, with empty slots for what depends on the data. The
    // view shows nothing useful until update() has run once.
    explicit RecipientView(UploaderWorkspaceScreenState* state) : state_(state)
    {
        setObjectName(QStringLiteral("client-workspace"));
        pages_ = new QStackedLayout(this);
        QVBoxLayout* column = nullptr;
        list_ = scrollPage(QStringLiteral("client-collections"), column);
        QWidget* content = list_->widget();
        pages_->addWidget(list_);

        storageSlot_ = new QVBoxLayout;
        storageSlot_->setContentsMargins(0, 0, 0, 0);
        column->addLayout(storageSlot_);
        notices_ = new SharingBlockNotices(state->backend()->connectionsGateway(), state->_noticesToken(),
                                           [state] { return state->_openClientPool(); }, content);
        column->addWidget(notices_);
        auto* pool = button(QStringLiteral("groups"), QStringLiteral("Professional Pool"),
                            QStringLiteral("professional-pool-button"), content);
        QObject::connect(pool, &QPushButton::clicked, this, [this] {
            if (state_) startDetached(state_->_openClientPool());
        });
        column->addWidget(pool, 0, Qt::AlignLeft);

        auto* heading = new QHBoxLayout;
        heading->setSpacing(16);
        heading->addWidget(textLine(QStringLiteral("Private collections"), content, ui::colors::text, 22, QFont::Black));
        create_ = button(QStringLiteral("add"), QString(), QStringLiteral("create-private-collection-button"), content,
                         true);
        // Reads the snapshot at the moment of the click, so the storage check uses the latest one.
        QObject::connect(create_, &QPushButton::clicked, this, [this] {
            if (state_) startDetached(state_->_createPrivateCollection(state_->_workspace));
        });
        heading->addWidget(create_);
        heading->addStretch(1);
        column->addLayout(heading);
        column->addWidget(textLine(
            QStringLiteral("Upload and organize your own photos and videos. Only you can access these collections."),
            content));
        error_ = textLine(QString(), content, ui::colors::error);
        error_->setObjectName(QStringLiteral("recipient-error"));
        column->addWidget(error_);
        privateCards_ = cardFlow(content, column);

        auto* shared = textLine(QStringLiteral("Shared collections"), content, ui::colors::text, 22, QFont::Black);
        column->addSpacing(10);
        column->addWidget(shared);
        column->addWidget(textLine(QStringLiteral("Download shared collections to this computer. Interrupted downloads "
                                                  "continue from the partial file."),
                                   content));
        warnings_ = new QVBoxLayout;
        warnings_->setSpacing(6);
        column->addLayout(warnings_);
        empty_ = textLine(QStringLiteral("No collections have been shared with this account yet."), content);
        empty_->setObjectName(QStringLiteral("shared-empty"));
        column->addWidget(empty_);
        sharedCards_ = cardFlow(content, column);
        column->addStretch(1);
    }

    // Runs on every change of the state, so it alters what differs and keeps existing widgets.
    // Rebuilding the cards would lose focus and scroll position.
    void update()
    {
        if (!state_) return;
        UploaderWorkspaceScreenState& s = *state_;
        const UploaderWorkspacePtr workspace = s._workspace;
        // Worked out once per redraw, so the storage card, the collection cards and the private
        // page agree even if the plan expires at that moment.
        const bool canStore = usable(workspace);
        // Only a selected private collection has a page here. The list is left as it was while the
        // page is shown, and catches up on the first redraw after going back.
        if (s._selectedProject && s._selectedProject->privateCollection) {
            showPage(*s._selectedProject, canStore);
            return;
        }
        pages_->setCurrentWidget(list_);

        // The plan is compared as well as the snapshot, because it can run out by the clock with
        // no new snapshot. Without a workspace there is no card, and this branch does nothing
        // visible on each pass.
        if (!storage_ || storageFor_ != workspace || storageUsable_ != canStore) {
            // The card draws the snapshot as it stands when made; a new snapshot or a flip of the plan makes a new one.
            if (storage_) storage_->deleteLater();
            storage_ = workspace ? new DesktopStorageSummary(workspace, [this] {
                if (state_) startDetached(state_->_showStoragePlans());
            })
                                 : nullptr;
            if (storage_) {
                storage_->setObjectName(QStringLiteral("storage-summary"));
                storageSlot_->addWidget(storage_);
            }
            storageFor_ = workspace;
            storageUsable_ = canStore;
        }
        // Passed on at each redraw; the notices widget decides from the token whether to load
        // again.
        notices_->setRefreshToken(s._noticesToken());
        create_->setText(s._savingProject ? QStringLiteral("Creating collection\u2026")
                                          : QStringLiteral("Create private collection"));
        // Goes with the guard in _createPrivateCollection(), which ignores a second start while
        // the first is still running.
        create_->setEnabled(!s._savingProject);
        error_->setVisible(s._lastError.has_value());
        error_->setText(s._lastError.value_or(QString()));

        std::vector<QString> warnings = workspace ? *workspace->linkedWarnings : std::vector<QString>{};
        // Labels are matched to warnings by position. Three labels and one warning delete the last
        // two, and the remaining one gets its text below.
        while (warningLabels_.size() > warnings.size()) {
            // Deleted at once and not later, since a deleted widget leaves its layout immediately
            // and no stale line stays visible.
            delete warningLabels_.back();
            warningLabels_.pop_back();
        }
        while (warningLabels_.size() < warnings.size()) {
            auto* line = textLine(QString(), list_->widget(), ui::colors::error);
            line->setObjectName(QStringLiteral("linked-warning"));
            warnings_->addWidget(line);
            warningLabels_.push_back(line);
        }
        for (std::size_t i = 0; i < warnings.size(); ++i) warningLabels_[i]->setText(warnings[i]);

        // Split in the order of collections(), so each section keeps the workspace's own order.
        std::vector<UploaderProject> privates;
        std::vector<UploaderProject> others;
        if (workspace) {
            for (const UploaderProject& project : workspace->collections()) {
                (project.privateCollection ? privates : others).push_back(project);
            }
        }
        // Also shown while there is no workspace, as both lists are empty then.
        empty_->setVisible(others.empty());
        // place() moves each card it reuses from cards_ to `kept`. With cards A, B, C and
        // collections B, C, D, it moves B and C, builds D and leaves A in cards_ to be removed
        // below.
        std::map<QString, QPointer<RecipientCard>> kept;
        place(privateCards_, privates, canStore, kept);
        place(sharedCards_, others, canStore, kept);
        // What is left belongs to collections that are gone or have changed kind. Deletion is
        // deferred because this redraw may have been started from one of these cards.
        for (auto& [id, card] : cards_) {
            if (!card) continue;
            card->hide();
            card->deleteLater();
        }
        // Replaced only after the loop above, which needs the old map to hold exactly the cards
        // not reused.
        cards_ = std::move(kept);
    }

private:
    static FlowLayout* cardFlow(QWidget* content, QVBoxLayout* column)
    {
        // The flow gets a widget of its own, so each section wraps its cards separately inside the
        // shared column.
        auto* holder = new QWidget(content);
        auto* flow = new FlowLayout(holder, 14);
        flow->setContentsMargins(0, 0, 0, 0);
        column->addWidget(holder);
        return flow;
    }

    // Puts the cards of `projects` into `layout` in order, reusing those already built.
    void place(FlowLayout* layout, const std::vector<UploaderProject>& projects, bool canStore,
               std::map<QString, QPointer<RecipientCard>>& kept)
    {
        std::vector<RecipientCard*> ordered;
        for (const UploaderProject& project : projects) {
            // A private collection counts as personal whatever its spaceType says; the second test
            // adds saved copies.
            const bool personal = project.privateCollection || project.spaceType == QStringLiteral("personal");
            RecipientCard* card = nullptr;
            const auto found = cards_.find(project.id);
            // Reuse needs the same id and the same kind, since the kind decided which buttons were
            // built. On a mismatch the old card stays in cards_ and update() discards it.
            if (found != cards_.end() && found->second && found->second->personal() == personal &&
                found->second->privateCollection() == project.privateCollection) {
                card = found->second;
                // Taken out of the map so that the clean-up in update() does not delete a card
                // still in use.
                cards_.erase(found);
            } else {
                // The cast relies on projectCard() returning a RecipientCard. Any other widget
                // from there would break the calls below.
                card = static_cast<RecipientCard*>(state_->projectCard(project, personal));
            }
            // Comes before the measuring, because the texts and the visible lines set here decide
            // the height.
            card->update(project, canStore);
            kept[project.id] = card;
            ordered.push_back(card);
        }
        // One height for the whole section, so the cards line up as a grid.
        int height = 0;
        // Cards that need 180 and 212 pixels both become 212. The height is asked of the layout
        // inside the card, so the fixed height from the last redraw does not stop it from
        // shrinking.
        for (RecipientCard* card : ordered) height = std::max(height, card->neededHeight());
        for (RecipientCard* card : ordered) card->setFixedHeight(height);
        // Compares count and order with what is already laid out. If nothing has moved, the flow
        // is left alone and a plain redraw causes no new layout.
        bool same = layout->count() == static_cast<int>(ordered.size());
        for (int i = 0; same && i < layout->count(); ++i) same = layout->itemAt(i)->widget() == ordered[i];
        if (same) return;
        // Taking an item leaves its widget alone: the cards keep their focus and state.
        while (QLayoutItem* item = layout->takeAt(0)) delete item;
        for (QWidget* card : ordered) layout->addWidget(card);
    }

    // Shows the page of the selected collection and builds it only when another collection is
    // selected. An upload panel thus survives the redraws during its upload.
    void showPage(const UploaderProject& project, bool canStore)
    {
        if (!page_ || page_->projectId() != project.id) {
            if (page_) {
                // Removed from the stack first, because the old page lives on until the event loop
                // deletes it.
                pages_->removeWidget(page_);
                page_->deleteLater();
            }
            // The cast relies on _privateCollectionWorkspace() returning a PrivateCollectionPage.
            page_ = static_cast<PrivateCollectionPage*>(state_->_privateCollectionWorkspace(project, state_->_workspace));
            pages_->addWidget(page_);
        }
        page_->update(project, canStore);
        pages_->setCurrentWidget(page_);
    }

    QPointer<UploaderWorkspaceScreenState> state_;
    QStackedLayout* pages_ = nullptr;
    QScrollArea* list_ = nullptr;
    QPointer<PrivateCollectionPage> page_;
    QVBoxLayout* storageSlot_ = nullptr;
    QPointer<DesktopStorageSummary> storage_;
    // The snapshot and the plan's state for which storage_ was made. They are compared with the
    // current ones to decide whether a new card is needed.
    UploaderWorkspacePtr storageFor_;
    bool storageUsable_ = false;
    SharingBlockNotices* notices_ = nullptr;
    QPushButton* create_ = nullptr;
    ui::PlainLabel* error_ = nullptr;
    FlowLayout* privateCards_ = nullptr;
    QVBoxLayout* warnings_ = nullptr;
    // One label per linked warning, in the same order as the warnings; update() keeps both lengths
    // equal.
    std::vector<ui::PlainLabel*> warningLabels_;
    ui::PlainLabel* empty_ = nullptr;
    FlowLayout* sharedCards_ = nullptr;
    // The cards on display by collection id, from both sections. The pointers are guarded, so a
    // card deleted elsewhere is built again and not reused.
    std::map<QString, QPointer<RecipientCard>> cards_;
};

// Asks for a private collection's name: the trimmed text, or nothing.
class CreateCollectionDialog : public ui::GuardedDialog {
public:
    // The create button starts disabled and follows the trimmed text, so an empty or blank name
    // cannot be confirmed.
    explicit CreateCollectionDialog(QWidget* parent) : ui::GuardedDialog(parent)
    {
        setObjectName(QStringLiteral("create-private-collection-dialog"));
        setWindowTitle(QStringLiteral("Create private collection"));
        setModal(true);
        setMinimumWidth(440);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 22, 24, 18);
        column->setSpacing(12);
        column->addWidget(textLine(QStringLiteral("Create private collection"), this, ui::colors::text, 20, QFont::Black));
        field_ = new QLineEdit(this);
        field_->setObjectName(QStringLiteral("collection-name-field"));
        field_->setPlaceholderText(QStringLiteral("Collection name"));
        field_->setAccessibleName(QStringLiteral("Collection name"));
        column->addWidget(textLine(QStringLiteral("Collection name"), this));
        column->addWidget(field_);
        // Watches the field and supplies the counter shown under it, so the limit and the
        // displayed count come from one place.
        limit_ = new ui::GraphemeLimit(field_, nameLimit, this);
        column->addWidget(limit_->counter(), 0, Qt::AlignRight);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        cancel->setObjectName(QStringLiteral("create-collection-cancel"));
        create_ = new QPushButton(QStringLiteral("Create"), this);
        create_->setObjectName(QStringLiteral("create-collection-confirm"));
        create_->setProperty("filled", true);
        create_->setEnabled(false);
        row->addWidget(cancel);
        row->addWidget(create_);
        column->addLayout(row);
        QObject::connect(field_, &QLineEdit::textChanged, this, [this] {
            // Kept up to date on each edit, so finish() and name() see the same text. "  Trip " is
            // stored as "Trip", and blanks alone give an empty name.
            name_ = field_->text().trimmed();
            create_->setEnabled(!name_.isEmpty());
        });
        QObject::connect(cancel, &QPushButton::clicked, this, [this] { closeWith(QDialog::Rejected); });
        QObject::connect(create_, &QPushButton::clicked, this, [this] { finish(); });
        // Enter does not pass through the button, so its disabled state gives no protection here;
        // the check in finish() does.
        QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { finish(); });
        field_->setFocus();
    }

    const QString& name() const { return name_; }

private:
    void finish()
    {
        // With an empty name nothing happens and the dialog stays open.
        if (!name_.isEmpty()) closeWith(QDialog::Accepted);
    }

    QLineEdit* field_;
    ui::GraphemeLimit* limit_;
    QPushButton* create_;
    QString name_;
};

} // namespace

// The workspace argument is not used, because the view reads the state's current snapshot on each
// update and would otherwise hold an old one.
QWidget* UploaderWorkspaceScreenState::_clientWorkspace(UploaderWorkspacePtr)
{
    auto* view = new RecipientView(this);
    // The view is the context of the connection, so the handler with its plain pointer is
    // disconnected when the view is deleted.
    connect(this, &UploaderWorkspaceScreenState::changed, view, [view] { view->update(); });
    // The signal reports later changes only, so the first content has to be filled in here.
    view->update();
    return view;
}

// Returns the page before its first update; showPage() does that, and depends on the exact type
// made here.
QWidget* UploaderWorkspaceScreenState::_privateCollectionWorkspace(UploaderProject project, UploaderWorkspacePtr)
{
    return new PrivateCollectionPage(this, project);
}

// RecipientView::place() casts the result back to RecipientCard and updates it, so the type must
// not change without it.
QWidget* UploaderWorkspaceScreenState::projectCard(UploaderProject project, bool personal)
{
    return new RecipientCard(this, project, personal);
}

// Asks for a name, creates the collection, reloads and opens it. Cancelling, success and failure
// all meet at the end, where the flag is cleared; only a screen that has gone leaves earlier.
QCoro::Task<void> UploaderWorkspaceScreenState::_createPrivateCollection(UploaderWorkspacePtr workspace)
{
    // Copied into the coroutine, because the state may be deleted during any wait. After each one
    // the context is asked first, and members are touched only if it is still mounted.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    if (_savingProject) co_return;
    // Without storage the person is led to the plans instead, and no name is asked for.
    if (!usable(workspace)) {
        co_await _showStoragePlans();
        co_return;
    }
    // Set before the dialog opens, not just for the call, so a second click cannot open a second
    // dialog.
    _savingProject = true;
    refresh();
    try {
        // Guarded, because the dialog may be destroyed together with its parent screen while it is
        // awaited.
        QPointer<CreateCollectionDialog> dialog = new CreateCollectionDialog(screen_);
        const int result = co_await ui::Navigator::showDialog(dialog);
        // Cancelled, closed and destroyed all give an empty name, which skips the creation and
        // goes on to clear the flag.
        const QString name = dialog && result == QDialog::Accepted ? dialog->name() : QString();
        if (!context->mounted()) co_return;
        if (!name.isEmpty()) {
            const QString id = co_await backend->createPrivateCollection(name);
            if (!context->mounted()) co_return;
            // The backend returns just an id, while selecting needs the whole project, so the
            // workspace is loaded before the search.
            co_await _load(false);
            if (!context->mounted()) co_return;
            // Stays empty if the reload did not bring the new collection. Nothing is opened then,
            // and the list is shown as usual.
            std::optional<UploaderProject> created;
            if (_workspace) {
                for (const UploaderProject& project : *_workspace->personalProjects) {
                    if (project.id == id && project.privateCollection) {
                        created = project;
                        break;
                    }
                }
            }
            if (created) co_await _selectProject(created);
            if (!context->mounted()) co_return;
        }
    } catch (...) {
        // An error may arrive after the screen has closed, and there is then no state to write it
        // to.
        if (!context->mounted()) co_return;
        _lastError = _cleanError(std::current_exception());
    }
    _savingProject = false;
    refresh();
}

// Saves a shared collection into the personal space. Progress is tracked by id, so two collections
// may be saved at once while a second click on the same one is ignored.
QCoro::Task<void> UploaderWorkspaceScreenState::_saveProject(UploaderProject project)
{
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    if (!usable(_workspace)) {
        co_await _showStoragePlans();
        co_return;
    }
    const QString id = project.id;
    if (_savingProjectIds.contains(id)) co_return;
    _savingProjectIds.insert(id);
    // An error from an earlier attempt would otherwise stay on the page beside the new result.
    _lastError.reset();
    refresh();
    try {
        const QString name = co_await backend->saveSharedProjectToPersonalSpace(id);
        if (!context->mounted()) co_return;
        // Stored under the id of the shared collection, so its card shows the result; the copy
        // gets an id of its own.
        _projectMessages[id] = name + QStringLiteral(" is saved in Personal Space.");
        refresh();
        // The copy appears in the list through this reload. If it fails, the message above stays
        // and the error is shown as well.
        co_await _load(false);
        if (!context->mounted()) co_return;
    } catch (...) {
        if (!context->mounted()) co_return;
        _lastError = _cleanError(std::current_exception());
    }
    // Removed after the reload, so the button reads as saving until the copy can be seen. A failed
    // save gets here too and can be tried again.
    _savingProjectIds.remove(id);
    refresh();
}

} // namespace vorqa
