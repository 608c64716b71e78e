/*
 * Shows the files and the trash of one collection on two tabs and lets the user move files to the
 * trash, restore them or delete them for good. All state lives in a few members, and `build`
 * redraws the widgets from them after each change. An action marks its key in `_busyKeys`, calls
 * the backend, reloads both lists through `_load` and then clears the key. The actions are
 * coroutines, so after each wait they must ask the shared context whether the screen still exists
 * before they touch a member. File rows are painted and clicked through a delegate, while trash
 * rows are real widgets.
 */
#include "vorqa_uploader/screens/creator_file_manager.h"

#include <chrono>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/choice_dialog.h"
#include "platform/ui/guarded_dialog.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/screens/file_preview_dialog.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/shared_request.h"

namespace vorqa {
namespace {

// Differs from `QDialog::Rejected` (0) and `QDialog::Accepted` (1), so a dialog that ends in
// either of them does not count as a yes.
constexpr int answerYes = 2;
constexpr qint64 dayMs = 86'400'000;
// These two keys share `_busyKeys` with file ids and trash ids, so they have to be words that no
// such id takes.
const QString moveAllKey = QStringLiteral("move-all");
const QString emptyTrashKey = QStringLiteral("empty-trash");

// A confirmation: "Cancel" and one confirming button; the paragraphs from `dimmedFrom` on are muted.
// Every other way of closing answers no.
ChoiceDialog* confirmDialog(QWidget* parent, const QString& objectName, const QString& title,
                            const QStringList& paragraphs, const QString& confirm, bool danger, int dimmedFrom = -1)
{
    auto* dialog = new ChoiceDialog(parent, objectName, title, paragraphs,
                                    {{QStringLiteral("Cancel"), QDialog::Rejected, QStringLiteral("confirm-cancel")},
                                     {confirm, answerYes, QStringLiteral("confirm-yes"), !danger, danger}});
    // With the default -1 no paragraph is muted. With 1 the first keeps the normal colour and the
    // second and later ones are muted.
    if (dimmedFrom >= 0) {
        const QList<QLabel*> texts = dialog->findChildren<QLabel*>(QStringLiteral("choice-text"));
        // The app style sheet overrides palettes: the colour goes into the label's own sheet.
        for (int i = dimmedFrom; i < texts.size(); ++i) {
            texts[i]->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
        }
    }
    return dialog;
}

// Reduces the dialog to yes or no. The callers still have to check the context afterwards, since
// the screen may go away while the question is open.
QCoro::Task<bool> confirmed(ChoiceDialog* dialog)
{
    co_return co_await showChoice(dialog) == answerYes;
}

QLabel* centredText(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    QPalette dim = label->palette();
    dim.setColor(QPalette::WindowText, ui::colors::mutedText);
    label->setPalette(dim);
    return label;
}

void paintRing(QPainter& painter, const QRectF& box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(ui::colors::accent, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The box shrinks by 1 on each side so that the 2 pixel pen stays inside it. Qt counts angles
    // in sixteenths of a degree: the arc starts at 90 degrees, twelve o'clock, and runs 270
    // degrees clockwise to nine o'clock.
    painter.drawArc(box.adjusted(1, 1, -1, -1), 90 * 16, -270 * 16);
    painter.restore();
}

} // namespace

namespace {

// A free coroutine, so its arguments live in its frame rather than in a lambda's captures.
QCoro::Task<bool> moveFromPreview(QPointer<CreatorFileManagerScreen> screen, DesktopDownloadFile file)
{
    // The guarded pointer turns null when the screen is destroyed. The preview then learns that
    // nothing was moved.
    if (!screen) co_return false;
    // `true` makes a failure come back as an exception, so the preview can show it instead of the
    // list's banner.
    co_return co_await screen->_moveToTrash(file, true);
}

} // namespace

// A file row: thumbnail, name, "<category> · <size>", and at the end the bin button, or a ring while
// the file is being moved. A click on the bin moves the file; a click elsewhere opens its preview.
class FileManagerDelegate final : public ProjectFileThumbnailDelegate {
public:
    FileManagerDelegate(CreatorFileManagerScreen* screen, std::shared_ptr<CreatorBackend> backend, QString collectionId,
                        QListView* view)
        : ProjectFileThumbnailDelegate(std::move(backend), std::move(collectionId), ui::colors::accent, view),
          screen_(screen)
    {
    }

    // Used for both painting and hit testing, so the icon and its click area cannot drift apart.
    // In a row 400 wide and 70 high at the origin, the box runs from x 355 to 391 and from y 16 to
    // 52.
    static QRectF binBox(const QRect& row) { return QRectF(row.right() - 44, row.center().y() - 18, 36, 36); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto file = index.data(thumbnail_roles::file).value<DesktopDownloadFile>();
        const QRect row = option.rect;
        painter->save();
        if (option.state & QStyle::State_MouseOver) painter->fillRect(row, ui::colors::card);
        paintThumbnail(*painter, QRectF(row.left() + 12, row.top() + 8, 54, 54), file);
        // Leaves 80 pixels for the thumbnail on the left and 56 for the bin on the right. In a row
        // 400 wide the texts get 264 pixels, from 80 to 344, and end before the bin box at 355.
        const QRectF texts(row.left() + 80, row.top() + 10, row.width() - 80 - 56, row.height() - 20);
        QFont title = option.font;
        title.setPixelSize(14);
        title.setBold(true);
        painter->setFont(title);
        painter->setPen(ui::colors::text);
        const QFontMetrics titleMetrics(title);
        // Elided in the middle so that both the start of the name and its extension stay readable.
        // The metrics must come from the same bold font that draws the text.
        painter->drawText(QRectF(texts.left(), texts.top(), texts.width(), texts.height() / 2),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(file.name, Qt::ElideMiddle, int(texts.width())));
        QFont small = option.font;
        small.setPixelSize(12);
        painter->setFont(small);
        painter->setPen(ui::colors::mutedText);
        painter->drawText(QRectF(texts.left(), texts.center().y(), texts.width(), texts.height() / 2),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          CreatorFileManagerScreen::_categoryLabel(file.category) + QStringLiteral(" \u00b7 ")
                              + _formatBytes(file.size));
        const QRectF bin = binBox(row);
        // Read from the screen at paint time and not stored in the model, so a changed key needs
        // just a repaint.
        if (screen_->_busyKeys.contains(file.id)) {
            paintRing(*painter, QRectF(bin.center().x() - 11, bin.center().y() - 11, 22, 22));
        } else {
            painter->drawPixmap(bin.center() - QPointF(11, 11), ui::icon(QStringLiteral("delete"), 22).pixmap(22, 22));
        }
        painter->setPen(ui::colors::outline);
        painter->drawLine(row.left() + 12, row.bottom(), row.right() - 12, row.bottom());
        painter->restore();
    }

    // The height matches `paint`: a 54 pixel thumbnail with 8 pixels above and below. Changing one
    // means changing the other.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {400, 70}; }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        // Reacts to the release of the left button alone, so one click starts one action. Other
        // events are reported as not handled.
        if (event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const auto file = index.data(thumbnail_roles::file).value<DesktopDownloadFile>();
        if (binBox(option.rect).contains(mouse->position())) {
            // A click on the bin of a busy file is swallowed: it neither starts a second move nor
            // falls through to the preview.
            if (!screen_->_busyKeys.contains(file.id)) startDetached(moveOne(screen_, file));
        } else {
            startDetached(screen_->_openPreview(file));
        }
        return true;
    }

private:
    // Takes the file by value and the screen as a guarded pointer, because the coroutine runs
    // detached from the event that started it.
    static QCoro::Task<void> moveOne(QPointer<CreatorFileManagerScreen> screen, DesktopDownloadFile file)
    {
        if (screen) co_await screen->_moveToTrash(file);
    }

    // Not owned. The screen creates the delegate and passes itself in.
    CreatorFileManagerScreen* screen_;
};

// Creates all fixed widgets once and starts the first load. Later changes go through `build`,
// which shows, hides and fills what is made here.
CreatorFileManagerScreen::CreatorFileManagerScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                                   QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), project_(std::move(project)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("creator-file-manager"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(10);
    // The page title, "<name> files", is the navigator's.
    tabs_ = new QTabBar(this);
    tabs_->setObjectName(QStringLiteral("file-manager-tabs"));
    tabs_->addTab(QStringLiteral("Files"));
    tabs_->addTab(QStringLiteral("Trash \u00b7 30 days"));
    tabs_->setExpanding(false);
    column->addWidget(tabs_);

    body_ = new QStackedWidget(this);
    loading_ = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loading_);
    auto* spinner = new ui::BusyIndicator(loading_);
    spinner->setObjectName(QStringLiteral("file-manager-loading"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    body_->addWidget(loading_);

    content_ = new QWidget(body_);
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    // The banner sits above the tab pages, so a failure is visible on either tab and the lists
    // remain usable below it.
    banner_ = new ui::PlainLabel(QString(), content_);
    banner_->setObjectName(QStringLiteral("file-manager-error"));
    banner_->setWordWrap(true);
    banner_->setContentsMargins(14, 10, 14, 10);
    banner_->setAutoFillBackground(true);
    QPalette bannerPalette = banner_->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0xFF, 0x9F, 0x1C, 0x33));
    bannerPalette.setColor(QPalette::WindowText, ui::colors::warning);
    banner_->setPalette(bannerPalette);
    contentLayout->addWidget(banner_);
    pages_ = new QStackedWidget(content_);
    contentLayout->addWidget(pages_, 1);

    auto* filesPage = new QWidget(pages_);
    auto* filesLayout = new QVBoxLayout(filesPage);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    moveAll_ = new QPushButton(QStringLiteral("Move all to Trash"), filesPage);
    moveAll_->setObjectName(QStringLiteral("move-all-button"));
    moveAll_->setFlat(true);
    connect(moveAll_, &QPushButton::clicked, this, [this] { startDetached(_moveAllToTrash()); });
    filesLayout->addWidget(moveAll_, 0, Qt::AlignRight);
    noFiles_ = centredText(QStringLiteral("No active files."), QStringLiteral("no-files"), filesPage);
    filesLayout->addWidget(noFiles_, 1);
    fileList_ = new QListView(filesPage);
    fileList_->setObjectName(QStringLiteral("file-list"));
    // With tracking on, the view gets mouse moves with no button held, which feeds the hover fill
    // in the delegate's `paint`.
    fileList_->setMouseTracking(true);
    fileList_->setFrameShape(QFrame::NoFrame);
    fileList_->setSelectionMode(QAbstractItemView::NoSelection);
    fileList_->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    fileModel_ = new QStandardItemModel(fileList_);
    fileList_->setModel(fileModel_);
    delegate_ = new FileManagerDelegate(this, backend_, project_.id, fileList_);
    fileList_->setItemDelegate(delegate_);
    filesLayout->addWidget(fileList_, 1);
    pages_->addWidget(filesPage);

    auto* trashPage = new QWidget(pages_);
    auto* trashLayout = new QVBoxLayout(trashPage);
    trashLayout->setContentsMargins(0, 0, 0, 0);
    emptyTrash_ = new QPushButton(QStringLiteral("Empty Trash"), trashPage);
    emptyTrash_->setObjectName(QStringLiteral("empty-trash-button"));
    emptyTrash_->setFlat(true);
    connect(emptyTrash_, &QPushButton::clicked, this, [this] { startDetached(_emptyTrash()); });
    trashLayout->addWidget(emptyTrash_, 0, Qt::AlignRight);
    noTrash_ = centredText(QStringLiteral("Trash is empty."), QStringLiteral("no-trash"), trashPage);
    trashLayout->addWidget(noTrash_, 1);
    auto* scroll = new QScrollArea(trashPage);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent because `setWidget` below takes ownership and places it in the
    // scroll area's viewport. `build` relies on this nesting to reach the scroll area.
    trashList_ = new QWidget;
    trashList_->setObjectName(QStringLiteral("trash-list"));
    trashRows_ = new QVBoxLayout(trashList_);
    trashRows_->setContentsMargins(0, 0, 0, 0);
    trashRows_->setSpacing(0);
    // This stretch pushes the rows to the top and must remain the last item, since `build` clears
    // everything before it.
    trashRows_->addStretch(1);
    scroll->setWidget(trashList_);
    trashLayout->addWidget(scroll, 1);
    pages_->addWidget(trashPage);
    body_->addWidget(content_);
    column->addWidget(body_, 1);

    // The tab index is used directly as the page index, so tabs and pages have to be added in the
    // same order: files first, trash second.
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
    build();
    startDetached(_load());
}

CreatorFileManagerScreen::~CreatorFileManagerScreen()
{
    // Suspended coroutines hold their own reference to the context, so it outlives the screen.
    // Disposing it is what makes their `mounted()` checks fail and stops them from using members.
    context_->dispose();
}

QString CreatorFileManagerScreen::_categoryLabel(const QString& category)
{
    if (category == u"raw_photos") return QStringLiteral("Original photo");
    if (category == u"raw_videos") return QStringLiteral("Original video");
    if (category == u"signature_fb") return QStringLiteral("Facebook & Status");
    if (category == u"signature_insta") return QStringLiteral("Instagram");
    if (category == u"signature_full") return QStringLiteral("Full Quality");
    // A category not listed above still gets a readable label, so the row's second line never
    // starts empty.
    return QStringLiteral("File");
}

int CreatorFileManagerScreen::_daysRemaining(const QDateTime& expiresAt, const QDateTime& now)
{
    // Milliseconds, not calendar days: a change of daylight saving time moves nothing.
    if (!expiresAt.isValid()) return 0;
    // Integer division drops a started day: 47 hours left give 1, and 23 hours give 0. An expired
    // date is negative and clamps to 0, and a date too far ahead clamps to 30.
    return static_cast<int>(std::clamp<qint64>(now.msecsTo(expiresAt) / dayMs, 0, 30));
}

QString CreatorFileManagerScreen::_stem(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension is cut, and lower-casing makes the comparison independent of case:
    // "IMG_1.final.JPG" gives "img_1.final". With `dot > 0` a name such as ".cover" keeps its text
    // instead of becoming empty.
    return (dot > 0 ? name.left(dot) : name).toLower();
}

// Brings all widgets in line with the members and changes none of them, so it can be called after
// any change of state, also several times in a row.
void CreatorFileManagerScreen::build()
{
    // While a load runs, the spinner replaces both tab pages and the banner.
    body_->setCurrentWidget(_loadingFiles ? loading_ : content_);
    banner_->setVisible(_loadError.has_value());
    banner_->setText(_loadError.value_or(QString()));

    moveAll_->setVisible(!_files.empty());
    moveAll_->setEnabled(!_busyKeys.contains(moveAllKey));
    noFiles_->setVisible(_files.empty());
    fileList_->setVisible(!_files.empty());
    // Rows are rebuilt only when the list changed; a busy key only repaints.
    bool same = fileModel_->rowCount() == int(_files.size());
    // Compares position by position, so a changed order or a new name counts as a change too. With
    // unequal counts the loop does not start, which keeps `_files[i]` in range.
    for (int i = 0; same && i < fileModel_->rowCount(); ++i) {
        const auto shown = fileModel_->item(i)->data(thumbnail_roles::file).value<DesktopDownloadFile>();
        same = shown.id == _files[i].id && shown.name == _files[i].name;
    }
    if (!same) {
        fileModel_->clear();
        for (const DesktopDownloadFile& file : _files) {
            auto* item = new QStandardItem(file.name);
            item->setData(QStringLiteral("file-row-") + file.id, thumbnail_roles::key);
            // The delegate gets its data from this role for painting and for clicks, so each item
            // carries the complete file.
            item->setData(QVariant::fromValue(file), thumbnail_roles::file);
            item->setEditable(false);
            fileModel_->appendRow(item);
        }
    }
    // A busy key is not part of the model, so the view would not notice the change by itself.
    fileList_->viewport()->update();

    emptyTrash_->setVisible(!_trashItems.empty());
    emptyTrash_->setEnabled(!_busyKeys.contains(emptyTrashKey));
    noTrash_->setVisible(_trashItems.empty());
    // The first parent is the viewport and the second the scroll area. Hiding the scroll area
    // leaves its room to the "Trash is empty." text.
    trashList_->parentWidget()->parentWidget()->setVisible(!_trashItems.empty());
    // Stops at one item, the closing stretch. `takeAt` only detaches the layout item, so the
    // widget and the item are each deleted here.
    while (trashRows_->count() > 1) {
        QLayoutItem* item = trashRows_->takeAt(0);
        delete item->widget();
        delete item;
    }
    // Counts layout positions, dividers included. Three trash items take positions 0, 2 and 4 with
    // dividers at 1 and 3, all in front of the stretch.
    int at = 0;
    for (const CreatorTrashItem& item : _trashItems) {
        if (at > 0) {
            auto* divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::outline.name()));
            trashRows_->insertWidget(at++, divider);
        }
        trashRows_->insertWidget(at++, trashRow(item));
    }
}

// Makes a snapshot of one item. Neither the busy state nor the days change in an existing row; the
// next `build` replaces it.
QWidget* CreatorFileManagerScreen::trashRow(const CreatorTrashItem& item)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("trash-row-") + item.trashId);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* glyph = new QLabel(row);
    glyph->setPixmap(ui::icon(QStringLiteral("restore_from_trash"), 24, ui::colors::mutedText).pixmap(24, 24));
    layout->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    auto* name = new ui::PlainLabel(item.rootName, row, 1);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    texts->addWidget(name);
    const int days = _daysRemaining(item.expiresAt, Clock::now());
    auto* subtitle = new ui::PlainLabel(_formatBytes(item.totalBytes) + QStringLiteral(" \u00b7 ") + QString::number(days)
                                            + QStringLiteral(" days remaining"),
                                        row);
    subtitle->setObjectName(QStringLiteral("trash-subtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
    texts->addWidget(subtitle);
    layout->addLayout(texts, 1);
    // A busy item shows the ring in place of both buttons, so restoring and deleting cannot be
    // started on it from the row.
    if (_busyKeys.contains(item.trashId)) {
        auto* ring = new ui::BusyIndicator(row, 22);
        ring->setObjectName(QStringLiteral("trash-busy"));
        layout->addWidget(ring);
    } else {
        auto* restore = new QPushButton(QStringLiteral("Restore"), row);
        restore->setObjectName(QStringLiteral("restore-button"));
        restore->setFlat(true);
        // The item is captured by value, because a reload replaces `_trashItems` while the row's
        // handler still needs its data.
        connect(restore, &QPushButton::clicked, this, [this, item] { startDetached(_restore(item)); });
        layout->addWidget(restore);
        auto* remove = new QPushButton(QStringLiteral("Delete permanently"), row);
        remove->setObjectName(QStringLiteral("delete-button"));
        remove->setFlat(true);
        remove->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(ui::colors::error.name()));
        connect(remove, &QPushButton::clicked, this, [this, item] { startDetached(_deletePermanently(item)); });
        layout->addWidget(remove);
    }
    return row;
}

QCoro::Task<void> CreatorFileManagerScreen::_load()
{
    // The context, the backend and the id are copied into the coroutine's frame, so they stay
    // valid even if the screen is destroyed during a wait.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QString projectId = project_.id;
    // Each load takes a new number. If load 1 is still waiting when load 2 starts, load 1 later
    // finds 1 against 2 and drops its result, so an older answer cannot overwrite a newer one.
    const quint64 token = ++_filesToken;
    _loadingFiles = true;
    _loadError.reset();
    build();
    try {
        // Both requests are under way before either is awaited.
        QCoro::Task<std::vector<DesktopDownloadFile>> files = backend->projectFiles(projectId);
        QCoro::Task<std::vector<CreatorTrashItem>> trash = backend->listCreatorTrash(projectId);
        std::vector<DesktopDownloadFile> loadedFiles = co_await std::move(files);
        std::vector<CreatorTrashItem> loadedTrash = co_await std::move(trash);
        // The context is asked first, since reading `_filesToken` needs a living screen. A
        // superseded load also leaves `_loadingFiles` alone, because the newer load clears it.
        if (!context->mounted() || token != _filesToken) co_return;
        _files = std::move(loadedFiles);
        _trashItems = std::move(loadedTrash);
        _loadingFiles = false;
        delegate_->reset();
        build();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!context->mounted() || token != _filesToken) co_return;
        // The lists keep their last loaded content, so after a failed reload the banner appears
        // above the previous rows.
        _loadingFiles = false;
        _loadError = _cleanError(failure);
        build();
    }
}

// Returns true once the backend has moved the file, and false when the user declined or the screen
// went away before the call. Backend failures pass to the caller as exceptions.
QCoro::Task<bool> _confirmAndTrashFile(ui::UiContextPtr context, std::shared_ptr<CreatorBackend> backend,
                                       DesktopDownloadFile file, QString projectId)
{
    if (!context->mounted()) co_return false;
    auto* dialog = confirmDialog(
        context->screen(), QStringLiteral("trash-file-dialog"), QStringLiteral("Move file to Trash?"),
        {file.name + QStringLiteral(" and its preview files will remain recoverable for 30 days."),
         QStringLiteral("Trash continues to count against your storage allowance.")},
        QStringLiteral("Move to Trash"), false, 1);
    // The answer is read after the dialog has closed, so it lives in shared memory and not in the
    // check box. It starts as false, like the box.
    auto choice = std::make_shared<bool>(false);
    // Only an original can have matching edits. For other files the option is absent and `*choice`
    // stays false.
    if (file.isOriginal()) {
        auto* option = new QWidget;
        auto* optionLayout = new QVBoxLayout(option);
        optionLayout->setContentsMargins(0, 4, 0, 0);
        optionLayout->setSpacing(2);
        auto* box = new QCheckBox(QStringLiteral("Also move matching Signature Edits"), option);
        box->setObjectName(QStringLiteral("include-signature-edits"));
        box->setChecked(false);
        QObject::connect(box, &QCheckBox::toggled, box, [choice](bool on) { *choice = on; });
        optionLayout->addWidget(box);
        auto* hint = new ui::PlainLabel(QStringLiteral("Matches finished images that use the same base filename."), option);
        hint->setContentsMargins(26, 0, 0, 0);
        QPalette dim = hint->palette();
        dim.setColor(QPalette::WindowText, ui::colors::mutedText);
        hint->setPalette(dim);
        optionLayout->addWidget(hint);
        dialog->addBody(option);
    }
    if (!co_await confirmed(dialog) || !context->mounted()) co_return false;
    co_await backend->trashCreatorFile(file.id, *choice, projectId);
    co_return true;
}

// Serves both the row's bin and the preview. The result says whether the file was moved; a failure
// goes to the banner for the list and is thrown again for the preview.
QCoro::Task<bool> CreatorFileManagerScreen::_moveToTrash(DesktopDownloadFile file, bool fromPreview)
{
    const ui::UiContextPtr context = context_;
    const QString id = file.id;
    if (_busyKeys.contains(id)) co_return false;
    // Marked before the question is asked, so the row shows its ring while the dialog is open and
    // a second request for the same file ends at the check above.
    _busyKeys.insert(id);
    build();
    bool answer = false;
    std::exception_ptr failure;
    try {
        answer = co_await _confirmAndTrashFile(context, backend_, file, project_.id);
        // Reloads only when something was moved. `_load` puts a failed request on the banner
        // itself, so it is not mistaken here for a failed move.
        if (answer && context->mounted()) co_await _load();
    } catch (...) {
        failure = std::current_exception();
    }
    if (context->mounted()) {
        if (failure && !fromPreview) _loadError = _cleanError(failure);
        _busyKeys.remove(id);
        build();
    }
    // The preview shows its own failure.
    if (failure && fromPreview) std::rethrow_exception(failure);
    co_return answer;
}

QCoro::Task<void> CreatorFileManagerScreen::_moveAllToTrash()
{
    const ui::UiContextPtr context = context_;
    if (_files.empty()) co_return;
    // A copy, because a reload may replace `_files` during the question or the calls. The number
    // named in the dialog and the files moved stay the same set.
    const std::vector<DesktopDownloadFile> files = _files;
    auto* dialog = confirmDialog(
        this, QStringLiteral("move-all-dialog"), QStringLiteral("Move all collection files to Trash?"),
        {QString::number(files.size())
         + QStringLiteral(" files will be removed from the recipient gallery and remain recoverable for 30 days. The "
                          "recipient receives one combined deletion alert, not one alert per file.")},
        QStringLiteral("Move all to Trash"), false);
    if (!co_await confirmed(dialog) || !context->mounted()) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QString projectId = project_.id;
    _busyKeys.insert(moveAllKey);
    build();
    // QDateTime counts milliseconds only.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The same group goes with each call of this run and ties the calls together, in line with the
    // single alert the dialog promises. The microseconds set one run apart from another on the
    // same collection.
    const QString group = QStringLiteral("folder_") + projectId + QLatin1Char('_') + QString::number(micros);
    // Collected in a pass of its own, so an edit listed before its original is recognised as well.
    QSet<QString> originalStems;
    for (const DesktopDownloadFile& file : files) {
        if (file.isOriginal()) originalStems.insert(_stem(file.name));
    }
    std::exception_ptr failure;
    try {
        for (const DesktopDownloadFile& file : files) {
            const bool original = file.isOriginal();
            // A Signature Edit with an original of its stem goes along with that original.
            if (!original && originalStems.contains(_stem(file.name))) continue;
            // Passing `original` as the second argument takes matching edits along. With an
            // original "IMG_1.jpg" and an edit "img_1.png" there is one call, for the original; an
            // edit without an original gets its own call with false. The calls run one after
            // another, and the first failure ends the loop.
            co_await backend->trashCreatorFile(file.id, original, projectId, group);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reloads after a failure too, since the files before the failing one have already been moved.
    if (context->mounted()) co_await _load();
    if (!context->mounted()) co_return;
    // Must follow `_load`, which clears `_loadError` when it starts. Set earlier, the message
    // would be lost.
    if (failure) _loadError = _cleanError(failure);
    _busyKeys.remove(moveAllKey);
    build();
}

// Common frame for the trash actions: mark the key, run the action, reload, clear the key.
// `action` is taken by value, so its captures stay alive in this frame while the task it returned
// is awaited.
QCoro::Task<void> CreatorFileManagerScreen::_whileBusy(QString key, std::function<QCoro::Task<void>()> action)
{
    const ui::UiContextPtr context = context_;
    _busyKeys.insert(key);
    build();
    try {
        co_await action();
        // Reached only if the action succeeded. After a failure the lists stay as they are and the
        // error is shown above them.
        if (context->mounted()) co_await _load();
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (context->mounted()) _loadError = _cleanError(failure);
    }
    if (!context->mounted()) co_return;
    _busyKeys.remove(key);
    build();
}

// Restoring loses nothing, so it starts without a question, unlike the two deletions below.
QCoro::Task<void> CreatorFileManagerScreen::_restore(CreatorTrashItem item)
{
    const QString key = item.trashId;
    if (_busyKeys.contains(key)) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    co_await _whileBusy(key, [backend, key] { return backend->restoreCreatorTrashItem(key); });
}

QCoro::Task<void> CreatorFileManagerScreen::_deletePermanently(CreatorTrashItem item)
{
    const ui::UiContextPtr context = context_;
    const QString key = item.trashId;
    auto* dialog = confirmDialog(
        this, QStringLiteral("delete-permanently-dialog"), QStringLiteral("Delete permanently?"),
        {item.rootName
         + QStringLiteral(" cannot be recovered after this action. Recipients can no longer save these files to Personal "
                          "Space. ")
         + _formatBytes(item.totalBytes) + QStringLiteral(" will be freed only after R2 confirms deletion.")},
        QStringLiteral("Delete permanently"), true);
    // The busy check comes after the question because the key is not marked while the dialog is
    // open. Another action on the same item may have begun in the meantime.
    if (!co_await confirmed(dialog) || !context->mounted() || _busyKeys.contains(key)) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // This lambda is a coroutine itself and reads its captures after it has started. That works
    // because `_whileBusy` keeps the closure until the task is done.
    co_await _whileBusy(key, [backend, key]() -> QCoro::Task<void> { co_await backend->permanentlyDeleteCreatorTrashItem(key); });
}

QCoro::Task<void> CreatorFileManagerScreen::_emptyTrash()
{
    const ui::UiContextPtr context = context_;
    if (_trashItems.empty()) co_return;
    // The count and the sum describe the list as it was when the dialog opened. The backend is
    // then asked to empty the project's trash as a whole, not item by item.
    qint64 total = 0;
    for (const CreatorTrashItem& item : _trashItems) total += item.totalBytes;
    auto* dialog = confirmDialog(
        this, QStringLiteral("empty-trash-dialog"), QStringLiteral("Empty Trash?"),
        {QString::number(_trashItems.size())
         + QStringLiteral(" Trash items will be permanently deleted and cannot be recovered. Recipients can no longer "
                          "save them to Personal Space. ")
         + _formatBytes(total) + QStringLiteral(" will be freed after R2 confirms every deletion.")},
        QStringLiteral("Empty Trash"), true);
    if (!co_await confirmed(dialog) || !context->mounted() || _busyKeys.contains(emptyTrashKey)) co_return;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    // The project id is copied into the closure, so the action does not reach back into the
    // screen.
    co_await _whileBusy(emptyTrashKey, [backend, projectId = project_.id]() -> QCoro::Task<void> {
        co_await backend->emptyCreatorTrash(projectId);
    });
}

QCoro::Task<void> CreatorFileManagerScreen::_openPreview(DesktopDownloadFile file)
{
    const ui::UiContextPtr context = context_;
    if (previewOpen_) co_return;
    // Set before the first wait, so a second click finds it set and does not open another preview.
    previewOpen_ = true;
    QPointer<CreatorFileManagerScreen> self(this);
    // Holds the screen as a guarded pointer, so a deletion from the preview does nothing once the
    // screen is gone.
    DeleteAction del = [self, file] { return moveFromPreview(self, file); };
    // The request for the preview address starts while the dialog is being created, before it is
    // shown.
    auto* dialog = new ProjectFilePreviewDialog(backend_, project_.id, file, ui::colors::accent,
                                                SharedUrlRequest::start(backend_->projectFilePreviewUrl(file, project_.id)),
                                                std::nullopt, {}, {}, std::nullopt, del, this);
    co_await ui::Navigator::showDialog(dialog);
    // Clearing the flag allows the next preview, but it is a member, so the screen must still
    // exist.
    if (context->mounted()) previewOpen_ = false;
}

} // namespace vorqa
