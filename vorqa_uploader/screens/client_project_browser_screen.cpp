/*
 * Shows the files of one shared project as a browser with folders, search, sorting and a preview
 * dialog. Folders are not stored anywhere: each is a fixed list of file categories, and what it
 * holds is worked out from the flat file list whenever it is needed. Handlers change a small piece
 * of state (open folder, sort direction, grid or list, load result) and call redraw(), which
 * brings the widgets in line with it. Rows travel from the loaded files through the folder filter
 * and the search into one model, which both views display through their own delegate. Loading and
 * previewing are coroutines that check the screen still exists before they touch it again.
 */
#include "vorqa_uploader/screens/client_project_browser_screen.h"

#include <algorithm>
#include <cmath>

#include <QAbstractListModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/navigator.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/help_and_legal.h"
#include "vorqa_uploader/screens/file_preview_dialog.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {

// ---- The folders and what the page lists ----------------------------------------------------

const std::vector<ClientFolder>& clientFolders()
{
    // Built once and never changed, so the pointers and references to its entries that the model
    // and the screen keep stay valid for the life of the program. A parent must list the
    // categories of its children as well: "signature" repeats the three that Instagram, Facebook
    // and Full Quality split between them, otherwise a file would show in a child but be missing
    // from its parent.
    static const std::vector<ClientFolder> folders{
        {u"signature"_qs, u"Signature Edits"_qs, std::nullopt,
         {u"signature_insta"_qs, u"signature_fb"_qs, u"signature_full"_qs}, u"auto_awesome"_qs},
        {u"raw"_qs, u"RAW files"_qs, std::nullopt, {u"raw_photos"_qs, u"raw_videos"_qs}, u"folder"_qs},
        {u"instagram"_qs, u"Instagram"_qs, u"signature"_qs, {u"signature_insta"_qs}, u"photo_camera"_qs},
        {u"facebook"_qs, u"Facebook & Status"_qs, u"signature"_qs, {u"signature_fb"_qs}, u"facebook"_qs},
        {u"full"_qs, u"Full Quality"_qs, u"signature"_qs, {u"signature_full"_qs}, u"high_quality"_qs},
        {u"photos"_qs, u"Photos"_qs, u"raw"_qs, {u"raw_photos"_qs}, u"photo"_qs},
        {u"videos"_qs, u"Videos"_qs, u"raw"_qs, {u"raw_videos"_qs}, u"videocam"_qs},
        {u"other"_qs, u"Other files"_qs, std::nullopt, {}, u"description"_qs},
    };
    return folders;
}

// Gives nullptr both for no id, which means the root, and for an id not in the table, so callers
// have to check the result before using it.
const ClientFolder* clientFolder(const std::optional<QString>& id)
{
    if (!id) return nullptr;
    for (const ClientFolder& folder : clientFolders()) {
        if (folder.id == *id) return &folder;
    }
    return nullptr;
}

// No folder id means the root, which takes in every file. An id that is not in the table takes in
// none.
bool inClientFolder(const DesktopDownloadFile& file, const std::optional<QString>& folderId)
{
    if (!folderId) return true;
    // "other" has no categories of its own and is defined as what the rest of the table leaves
    // over, so a file with an unknown or empty category can still be reached. Giving a new
    // category to a folder moves its files out of here without further changes.
    if (*folderId == u"other") {
        return std::none_of(clientFolders().begin(), clientFolders().end(),
                            [&](const ClientFolder& folder) { return folder.categories.contains(file.category); });
    }
    const ClientFolder* folder = clientFolder(folderId);
    return folder && folder->categories.contains(file.category);
}

// Keeps the order of the input; sorting is left to matchingSorted.
std::vector<DesktopDownloadFile> clientFolderFiles(const std::vector<DesktopDownloadFile>& files,
                                                   const std::optional<QString>& folderId)
{
    std::vector<DesktopDownloadFile> out;
    std::copy_if(files.begin(), files.end(), std::back_inserter(out),
                 [&](const DesktopDownloadFile& file) { return inClientFolder(file, folderId); });
    return out;
}

// The search ignores case and surrounding blanks and matches anywhere in the name, so " IMG" finds
// "old_img_2.jpg". A search of blanks alone filters nothing.
std::vector<DesktopDownloadFile> matchingSorted(std::vector<DesktopDownloadFile> files, const QString& search,
                                                bool ascending)
{
    const QString needle = search.trimmed().toLower();
    if (!needle.isEmpty()) {
        std::erase_if(files, [&](const DesktopDownloadFile& file) { return !file.name.toLower().contains(needle); });
    }
    // QString's operator< compares UTF-16 code units, which is the order asked for.
    std::stable_sort(files.begin(), files.end(), [](const DesktopDownloadFile& a, const DesktopDownloadFile& b) {
        const QString left = a.name.toLower();
        const QString right = b.name.toLower();
        if (left != right) return left < right;
        // Two files with the same name apart from case are ordered by id, so their order does not
        // depend on how the list arrived.
        return a.id < b.id;
    });
    // Reversing the finished order also reverses the ids among equal names, which makes descending
    // the exact mirror of ascending.
    if (!ascending) std::reverse(files.begin(), files.end());
    return files;
}

// Gives, for example, "1 file · " or "3 matching files · " followed by the formatted size. Zero
// takes the plural.
QString clientCountText(std::size_t count, qint64 bytes, bool matching)
{
    return QString::number(count) + u' ' + (matching ? u"matching "_qs : QString())
           + (count == 1 ? u"file"_qs : u"files"_qs) + u" · "_qs + _formatBytes(bytes);
}

// 258 is the widest tile, 250, plus the gap of 8; the added 8 stands for the last tile, which
// needs no gap after it. Rounding up makes tiles shrink rather than grow past 250: a width of 508
// gives 516 / 258 = 2 columns, and 509 already gives 3. The lower bound of 1 keeps fitGrid from
// dividing by zero.
int clientGridColumns(int usableWidth)
{
    return std::max(1, static_cast<int>(std::ceil((usableWidth + 8) / 258.0)));
}

namespace {

constexpr int treeWidth = 230;
constexpr int gridPadding = 18;
constexpr int listPadding = 16;
constexpr int gap = 8;
constexpr int folderTileHeight = 170;
constexpr int fileTileHeight = 230;
// Carries a value on folder rows only, so a valid value here is how the delegate, activate() and
// fitGrid() tell a folder from a file.
constexpr int folderIdRole = Qt::UserRole + 3;
// The browser's lime, 0xFFC8F56A: the application's accent.
const QColor& lime = ui::colors::accent;

qint64 totalBytes(const std::vector<DesktopDownloadFile>& files)
{
    qint64 sum = 0;
    for (const DesktopDownloadFile& file : files) sum += file.size;
    return sum;
}

// Button texts take "&" as a mnemonic; names are shown as they are.
QString literalButtonText(QString text)
{
    return text.replace(u'&', u"&&"_qs);
}

} // namespace

// ---- Rows of the two views ------------------------------------------------------------------

class ClientBrowserModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Unchanged rows stay as they are, so the views keep their scroll position.
    void setRows(std::vector<const ClientFolder*> folders, std::vector<DesktopDownloadFile> files,
                 std::vector<QString> counts)
    {
        // Folders are compared by address, which works because they point into the fixed table.
        // Files are compared by value and in order, so a new sort direction usually ends in a
        // reset.
        if (folders == folders_ && files == files_) {
            // The counts can change while the rows stay the same; a dataChanged signal repaints
            // them without the loss of scroll position that a reset brings.
            if (counts != counts_) {
                counts_ = std::move(counts);
                if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
            }
            return;
        }
        beginResetModel();
        folders_ = std::move(folders);
        files_ = std::move(files);
        counts_ = std::move(counts);
        endResetModel();
    }

    // This is a flat list, so a valid parent has no rows below it.
    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(folders_.size() + files_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        const auto row = static_cast<std::size_t>(index.row());
        // Folder rows come first and file rows follow, so with 3 folders row 3 is the first file.
        // The same offset is taken off again below to index files_.
        if (row < folders_.size()) {
            const ClientFolder& folder = *folders_[row];
            switch (role) {
            case Qt::DisplayRole: return folder.label;
            // The prefix keeps a folder and a file apart even if their ids are equal.
            case thumbnail_roles::key: return u"browser-folder-"_qs + folder.id;
            case folderIdRole: return folder.id;
            // The text for the folder's number of files and size. It is read by row without a
            // check, so setRows needs one count for each folder, in the same order.
            case Qt::UserRole + 4: return counts_[row];
            default: return {};
            }
        }
        const DesktopDownloadFile& file = files_.at(row - folders_.size());
        switch (role) {
        case Qt::DisplayRole: return file.name;
        case Qt::ToolTipRole: return ui::plainToolTip(u"Preview and download"_qs);
        case thumbnail_roles::key: return u"browser-file-"_qs + file.id;
        case thumbnail_roles::file: return QVariant::fromValue(file);
        default: return {};
        }
    }

private:
    std::vector<const ClientFolder*> folders_;
    std::vector<DesktopDownloadFile> files_;
    std::vector<QString> counts_;
};

// Paints the rows of one view. Whether it draws grid tiles or list rows is fixed at construction,
// so the screen makes one delegate for each view over the same model.
class ClientBrowserDelegate final : public ProjectFileThumbnailDelegate {
public:
    ClientBrowserDelegate(std::shared_ptr<CreatorBackend> backend, QString collectionId, QListView* view, bool grid,
                          RequestFor requestFor)
        : ProjectFileThumbnailDelegate(std::move(backend), std::move(collectionId), lime, view, std::move(requestFor)),
          grid_(grid)
    {
    }

    // Size of a grid cell including the gap at its right and bottom. fitGrid() sets it together
    // with the view's grid size, and the two must stay equal; the list delegate does not use it.
    QSize tile;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (grid_) return tile;
        // Folder rows are 60 high and file rows 70. paint() takes 2 off at the top and bottom,
        // which leaves a file row 66, enough for its 54 pixel thumbnail.
        return QSize(std::max(option.rect.width(), 200), index.data(folderIdRole).isValid() ? 60 : 70);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The painter is shared between rows, so pen, font and render hint are put back by
        // restore() at the end. An early return added in between would leak them into the next
        // row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const bool folder = index.data(folderIdRole).isValid();
        // The grid tile leaves its gap free at the right and bottom, while list rows give up 2
        // pixels on each side and so stand 4 apart.
        const QRectF box = grid_ ? QRectF(option.rect).adjusted(0, 0, -gap, -gap)
                                 : QRectF(option.rect).adjusted(0, 2, 0, -2);
        QColor fill = ui::colors::card;
        if (option.state & QStyle::State_MouseOver) fill = fill.lighter(125);
        QPainterPath card;
        card.addRoundedRect(box, 12, 12);
        painter->fillPath(card, fill);
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(ui::colors::outline, 1));
            painter->drawPath(card);
        }
        const QString title = index.data(Qt::DisplayRole).toString();
        if (folder) {
            paintFolder(*painter, box, index, title);
        } else {
            paintFile(*painter, box, index.data(thumbnail_roles::file).value<DesktopDownloadFile>(), title);
        }
        painter->restore();
    }

private:
    void paintFolder(QPainter& painter, const QRectF& box, const QModelIndex& index, const QString& title) const
    {
        // The result is used without a check: the id was put into the row from a table entry, so
        // the lookup finds it again.
        const ClientFolder* folder = clientFolder(index.data(folderIdRole).toString());
        const QString count = index.data(Qt::UserRole + 4).toString();
        QFont bold = painter.font();
        bold.setBold(true);
        if (grid_) {
            const QRectF inner = box.adjusted(16, 16, -16, -16);
            ui::icon(folder->icon, 38, lime).paint(&painter, QRect(inner.topLeft().toPoint(), QSize(38, 38)));
            painter.setFont(bold);
            painter.setPen(ui::colors::text);
            const QRectF label(inner.left(), inner.top() + 52, inner.width(), 22);
            // The bold font must already be set on the painter, because the metrics that cut the
            // title are read from it. The flags leave out Qt::TextShowMnemonic, so the "&" in
            // "Facebook & Status" is drawn as it is.
            painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             painter.fontMetrics().elidedText(title, Qt::ElideRight, int(label.width())));
            painter.setFont(QFont(painter.font().family(), 10));
            painter.setPen(ui::colors::mutedText);
            painter.drawText(QRectF(inner.left(), label.bottom() + 4, inner.width(), 20),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
            return;
        }
        const QRectF inner = box.adjusted(14, 0, -14, 0);
        ui::icon(folder->icon, 24, lime)
            .paint(&painter, QRect(QPoint(int(inner.left()), int(inner.center().y() - 12)), QSize(24, 24)));
        // 40 pixels are kept free on the left for the 24 pixel folder icon and its space, and
        // another 40 on the right for the chevron.
        const QRectF text(inner.left() + 40, inner.top() + 8, inner.width() - 80, inner.height() - 16);
        painter.setFont(bold);
        painter.setPen(ui::colors::text);
        painter.drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(title, Qt::ElideRight, int(text.width())));
        painter.setFont(QFont(painter.font().family(), 10));
        painter.setPen(ui::colors::mutedText);
        painter.drawText(QRectF(text.left(), text.center().y(), text.width(), text.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
        ui::icon(u"chevron_right"_qs, 24, ui::colors::mutedText)
            .paint(&painter, QRect(QPoint(int(inner.right() - 24), int(inner.center().y() - 12)), QSize(24, 24)));
    }

    // Title and size share the space left by the thumbnail, in the same two layouts as folders.
    void paintFile(QPainter& painter, const QRectF& box, const DesktopDownloadFile& file, const QString& title) const
    {
        QFont bold = painter.font();
        bold.setBold(true);
        bold.setPixelSize(13);
        QFont small = painter.font();
        small.setPixelSize(12);
        if (grid_) {
            const QRectF inner = box.adjusted(10, 10, -10, -10);
            // The tile adds up from the top: 140 for the thumbnail, 8 of space, two name lines, 2
            // of space and 18 for the size. Inside a tile of 230 with a margin of 10 there are 210
            // pixels, which leaves at most 21 for each name line. A taller thumbnail or a bigger
            // font needs a larger fileTileHeight.
            paintThumbnail(painter, QRectF(inner.left(), inner.top(), inner.width(), 140), file);
            painter.setFont(bold);
            painter.setPen(ui::colors::text);
            const QFontMetrics metrics(bold);
            // Room for two lines is kept even if the name needs one, so the sizes line up across a
            // row of tiles.
            const QRectF name(inner.left(), inner.top() + 148, inner.width(), metrics.lineSpacing() * 2);
            drawTwoLines(painter, name, title, metrics);
            painter.setFont(small);
            painter.setPen(ui::colors::mutedText);
            painter.drawText(QRectF(inner.left(), name.bottom() + 2, inner.width(), 18),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _formatBytes(file.size));
            return;
        }
        const QRectF inner = box.adjusted(10, 0, -14, 0);
        paintThumbnail(painter, QRectF(inner.left(), inner.center().y() - 27, 54, 54), file);
        // The text begins 68 pixels in, which is the 54 of the thumbnail and 14 of space, and
        // leaves 40 on the right for the icon.
        const QRectF text(inner.left() + 68, inner.top() + 8, inner.width() - 68 - 40, inner.height() - 16);
        painter.setFont(bold);
        painter.setPen(ui::colors::text);
        painter.drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetrics(bold).elidedText(title, Qt::ElideRight, int(text.width())));
        painter.setFont(small);
        painter.setPen(ui::colors::mutedText);
        painter.drawText(QRectF(text.left(), text.center().y(), text.width(), text.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _formatBytes(file.size));
        ui::icon(u"open_in_full"_qs, 20, ui::colors::mutedText)
            .paint(&painter, QRect(QPoint(int(inner.right() - 20), int(inner.center().y() - 10)), QSize(20, 20)));
    }

    // At most two lines, the second cut with an ellipsis; drawn as plain text.
    static void drawTwoLines(QPainter& painter, const QRectF& rect, const QString& text, const QFontMetrics& metrics)
    {
        const int width = int(rect.width());
        QString first = text;
        QString rest;
        if (metrics.horizontalAdvance(text) > width) {
            // Drops one character at a time until the start of the text fits. It stops at one
            // character, so even a very narrow tile puts something on the first line.
            int cut = text.size();
            while (cut > 1 && metrics.horizontalAdvance(text.left(cut)) > width) --cut;
            // Prefers to break after the last blank that fits. If "Smith wedding ceremony" fits up
            // to "Smith wedding ce", the blank at 13 gives a cut of 14: "Smith wedding " goes
            // first and "ceremony" second. A name without blanks is cut where the width ends, and
            // a blank at position 0 is ignored, as it would leave the first line empty.
            const qsizetype blank = text.left(cut).lastIndexOf(u' ');
            if (blank > 0) cut = int(blank) + 1;
            first = text.left(cut);
            rest = text.mid(cut);
        }
        painter.drawText(QRectF(rect.left(), rect.top(), rect.width(), metrics.lineSpacing()),
                         Qt::AlignLeft | Qt::TextSingleLine, first);
        if (!rest.isEmpty()) {
            painter.drawText(QRectF(rect.left(), rect.top() + metrics.lineSpacing(), rect.width(), metrics.lineSpacing()),
                             Qt::AlignLeft | Qt::TextSingleLine, metrics.elidedText(rest, Qt::ElideRight, width));
        }
    }

    bool grid_;
};

// ---- The page ------------------------------------------------------------------------------

namespace {

// The tip doubles as the accessible name, since the button has no text to read out. A null parent
// is allowed and is used for the title bar buttons.
QToolButton* iconButton(const QString& icon, const QString& tip, const QString& key, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(ui::icon(icon, 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setObjectName(key);
    button->setAutoRaise(true);
    return button;
}

QToolButton* crumbButton(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(literalButtonText(text));
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return button;
}

QLabel* chevron(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(ui::icon(u"chevron_right"_qs, 18, ui::colors::mutedText).pixmap(18, 18));
    return label;
}

// The settings shared by both views come first. Selection and editing are off because a click
// opens a row instead of selecting it.
QListView* fileView(bool grid, const QString& key, QWidget* parent)
{
    auto* view = new QListView(parent);
    view->setObjectName(key);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    // Lets the view reuse one size for all rows. That holds because _contents() fills the model
    // with folders only or files only; mixing the two would give some rows the wrong height.
    view->setUniformItemSizes(true);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalScrollBar()->setSingleStep(24);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (grid) {
        view->setViewMode(QListView::IconMode);
        view->setMovement(QListView::Static);
        view->setResizeMode(QListView::Adjust);
        view->setWrapping(true);
        view->setFlow(QListView::LeftToRight);
    }
    view->setStyleSheet(u"QListView { background: transparent; }"_qs);
    return view;
}

} // namespace

// Builds the widgets once and fills them in redraw(). Nothing is fetched here; the first load
// waits for showEvent.
ClientProjectBrowserScreen::ClientProjectBrowserScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                                       QString spaceLabel, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), project_(std::move(project)), spaceLabel_(std::move(spaceLabel)),
      context_(ui::UiContext::create(this))
{
    setObjectName(u"client-project-browser"_qs);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(22, 12, 22, 12);
    page->setSpacing(10);

    // Title bar actions, handed to the navigator.
    auto* help = new HelpAndLegalButton([](QUrl url) { return _launchUserDocument(std::move(url)); }, true, backend_->config());
    // These buttons are made without a parent, as they will sit in the title bar and not on this
    // page. The connections name this screen as context, so they end with it even if a button
    // lives longer.
    auto* home = iconButton(u"home"_qs, u"Home"_qs, u"browser-home"_qs, nullptr);
    auto* refresh = iconButton(u"refresh"_qs, u"Refresh files"_qs, u"browser-refresh"_qs, nullptr);
    connect(home, &QToolButton::clicked, this, [this] {
        if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->popToFirst();
    });
    connect(refresh, &QToolButton::clicked, this, [this] { startDetached(_load()); });
    // Held through QPointer, since whoever adopts the buttons may delete them first.
    actions_ = {help, home, refresh};

    // A private collection has no header, so header_ and the crumb widgets stay unset for it. Code
    // that uses them has to check header_ first, as updateCrumbs() does.
    if (!project_.privateCollection) {
        header_ = new QWidget(this);
        auto* headerLayout = new QVBoxLayout(header_);
        headerLayout->setContentsMargins(0, 0, 0, 0);
        headerLayout->setSpacing(4);
        auto* sharedBy = new ui::PlainLabel(u"Shared by: "_qs + project_.photographerName(), header_, 1);
        sharedBy->setObjectName(u"browser-shared-by"_qs);
        setTextColor(sharedBy, ui::colors::mutedText);
        headerLayout->addWidget(sharedBy);
        auto* crumbRow = new QWidget(header_);
        auto* crumbs = new QHBoxLayout(crumbRow);
        crumbs->setContentsMargins(0, 0, 0, 0);
        crumbs->setSpacing(2);
        up_ = iconButton(u"arrow_upward"_qs, u"Up one folder"_qs, u"browser-up"_qs, crumbRow);
        connect(up_, &QToolButton::clicked, this, [this] {
            const ClientFolder* open = clientFolder(folderId_);
            // From Instagram this goes to Signature Edits, and from there, having no parent, to
            // the root.
            _openFolder(open ? open->parent : std::nullopt);
        });
        crumbs->addWidget(up_);
        auto* space = crumbButton(project_.spaceType == u"personal" ? u"Personal Space"_qs : spaceLabel_, crumbRow);
        space->setObjectName(u"browser-crumb-space"_qs);
        connect(space, &QToolButton::clicked, this, [this] {
            if (ui::Navigator* navigator = ui::Navigator::of(this)) navigator->pop();
        });
        crumbs->addWidget(space);
        crumbs->addWidget(chevron(crumbRow));
        auto* root = crumbButton(project_.name, crumbRow);
        root->setObjectName(u"browser-crumb-root"_qs);
        connect(root, &QToolButton::clicked, this, [this] { _openFolder(std::nullopt); });
        crumbs->addWidget(root);
        parentChevron_ = chevron(crumbRow);
        crumbs->addWidget(parentChevron_);
        parentCrumb_ = crumbButton({}, crumbRow);
        parentCrumb_->setObjectName(u"browser-crumb-parent"_qs);
        connect(parentCrumb_, &QToolButton::clicked, this, [this] {
            const ClientFolder* open = clientFolder(folderId_);
            if (open && open->parent) _openFolder(open->parent);
        });
        crumbs->addWidget(parentCrumb_);
        currentChevron_ = chevron(crumbRow);
        crumbs->addWidget(currentChevron_);
        currentCrumb_ = new ui::PlainLabel({}, crumbRow, 1);
        currentCrumb_->setObjectName(u"browser-crumb-current"_qs);
        crumbs->addWidget(currentCrumb_, 0, Qt::AlignVCenter);
        crumbs->addStretch(1);
        headerLayout->addWidget(crumbRow);
        page->addWidget(header_);
    }

    auto* toolRow = new QWidget(this);
    tools_ = new QGridLayout(toolRow);
    tools_->setContentsMargins(0, 0, 0, 0);
    tools_->setHorizontalSpacing(8);
    tools_->setVerticalSpacing(8);
    search_ = new QLineEdit(toolRow);
    search_->setObjectName(u"browser-search"_qs);
    search_->setPlaceholderText(u"Search file names"_qs);
    search_->addAction(ui::icon(u"search"_qs, 18, ui::colors::mutedText), QLineEdit::LeadingPosition);
    search_->setClearButtonEnabled(true);
    // Filters on every change of the text. _openFolder() blocks this signal while it clears the
    // field.
    connect(search_, &QLineEdit::textChanged, this, [this] { redraw(); });
    sort_ = new QPushButton(toolRow);
    sort_->setObjectName(u"browser-sort"_qs);
    sort_->setIcon(ui::icon(u"sort_by_alpha"_qs, 18));
    connect(sort_, &QPushButton::clicked, this, [this] {
        ascending_ = !ascending_;
        redraw();
    });
    gridButton_ = iconButton(u"grid_view"_qs, u"Grid view"_qs, u"browser-grid-view"_qs, toolRow);
    listButton_ = iconButton(u"view_list"_qs, u"List view"_qs, u"browser-list-view"_qs, toolRow);
    // A click toggles a checkable button by itself, so clicking the active view would uncheck it.
    // redraw() sets both marks again from gridView_, and since setChecked() does not emit clicked,
    // this causes no loop.
    for (QToolButton* button : {gridButton_, listButton_}) button->setCheckable(true);
    connect(gridButton_, &QToolButton::clicked, this, [this] {
        gridView_ = true;
        redraw();
    });
    connect(listButton_, &QToolButton::clicked, this, [this] {
        gridView_ = false;
        redraw();
    });
    page->addWidget(toolRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    setTextColor(divider, ui::colors::outline);
    page->addWidget(divider);

    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    tree_ = new QWidget(this);
    tree_->setObjectName(u"browser-tree"_qs);
    tree_->setFixedWidth(treeWidth);
    auto* treeLayout = new QVBoxLayout(tree_);
    treeLayout->setContentsMargins(0, 0, 0, 0);
    treeLayout->setSpacing(2);
    // Adds one row to the tree and records its button with the folder it opens, so _tree() can
    // update it later. No target stands for the root.
    auto entry = [this, treeLayout](const QString& label, const QIcon& icon, int px, int indent,
                                    std::optional<QString> target, const QString& key) {
        auto* button = new QToolButton(tree_);
        button->setObjectName(key);
        button->setText(literalButtonText(label));
        button->setIcon(icon);
        button->setIconSize(QSize(px, px));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setAutoRaise(true);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The first arg() fills %1 with the indent and the second fills the two colours, since
        // each call replaces the lowest numbers still left. A new placeholder has to respect that
        // order.
        button->setStyleSheet(
            u"QToolButton { text-align: left; padding: 6px 8px; margin-left: %1px; border-radius: 8px; }"
            "QToolButton:checked { background: %2; color: %3; }"_qs.arg(indent)
                .arg(ui::colors::card.lighter(140).name(), lime.name()));
        // The checked mark follows the open folder, not the click.
        connect(button, &QToolButton::clicked, this, [this, target] { _openFolder(target); });
        treeLayout->addWidget(button);
        treeEntries_.emplace_back(target, button);
    };
    entry(u"Collection folders"_qs, ui::icon(u"folder"_qs, 24, lime), 24, 0, std::nullopt, u"browser-tree-root"_qs);
    // Walks the table once for top folders and again for the children of each, so a child appears
    // under its parent wherever it stands in the table. Only two levels are shown; a child of a
    // child would get no entry.
    for (const ClientFolder& top : clientFolders()) {
        if (top.parent) continue;
        entry(top.label, _folderIcon(top, 24), 24, 0, top.id, u"browser-tree-"_qs + top.id);
        for (const ClientFolder& child : clientFolders()) {
            if (child.parent == top.id) {
                entry(child.label, _folderIcon(child, 18), 18, 26, child.id, u"browser-tree-"_qs + child.id);
            }
        }
    }
    treeLayout->addStretch(1);
    body->addWidget(tree_);

    // _contents() selects pages by number, so the order in which they are added matters: 0
    // loading, 1 error, 2 grid, 3 list, 4 empty.
    contents_ = new QStackedWidget(this);
    auto* loadingPage = new QWidget(contents_);
    auto* loadingLayout = new QVBoxLayout(loadingPage);
    loadingLayout->addStretch();
    auto* spinner = new ui::BusyIndicator(loadingPage);
    spinner->setObjectName(u"browser-loading"_qs);
    loadingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    loadingLayout->addStretch();
    contents_->addWidget(loadingPage);

    auto* errorPage = new QWidget(contents_);
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLayout->addStretch();
    errorLabel_ = new ui::PlainLabel({}, errorPage);
    errorLabel_->setObjectName(u"browser-error"_qs);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setWordWrap(true);
    setTextColor(errorLabel_, ui::colors::warning);
    errorLayout->addWidget(errorLabel_);
    auto* retry = new QPushButton(ui::icon(u"refresh"_qs, 18), u"Try again"_qs, errorPage);
    retry->setObjectName(u"browser-retry"_qs);
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
    errorLayout->addWidget(retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch();
    contents_->addWidget(errorPage);

    model_ = new ClientBrowserModel(this);
    // Both delegates fetch thumbnail addresses through _thumbnail(), so switching between grid and
    // list does not ask again for a file already requested.
    auto requestFor = [this](const DesktopDownloadFile& file) { return _thumbnail(file); };
    auto wrap = [this](QListView* view, int padding, int trailing) {
        auto* holder = new QWidget(contents_);
        auto* layout = new QVBoxLayout(holder);
        // For the grid this gives 18 at the left and top but 10 at the right and bottom, where the
        // tile's own gap adds the missing 8.
        layout->setContentsMargins(padding, padding, padding - trailing, padding - trailing);
        layout->addWidget(view);
        contents_->addWidget(holder);
    };
    grid_ = fileView(true, u"browser-grid"_qs, contents_);
    gridDelegate_ = new ClientBrowserDelegate(backend_, project_.id, grid_, true, requestFor);
    grid_->setItemDelegate(gridDelegate_);
    grid_->setModel(model_);
    // Each tile carries its gap at its right and bottom, so the right padding loses it.
    wrap(grid_, gridPadding, gap);
    // The filter calls fitGrid(), which uses the model and the grid delegate, so both must be set
    // before it is installed.
    grid_->viewport()->installEventFilter(this);
    list_ = fileView(false, u"browser-list"_qs, contents_);
    listDelegate_ = new ClientBrowserDelegate(backend_, project_.id, list_, false, requestFor);
    // Ties the list's delegate to the grid's. _load() resets only the grid's delegate, so this
    // line must stay as long as that is so.
    listDelegate_->shareWith(*gridDelegate_);
    list_->setItemDelegate(listDelegate_);
    list_->setModel(model_);
    wrap(list_, listPadding, 0);
    // A click opens a row with the mouse and activation does so from the keyboard. One gesture can
    // raise both signals; previewOpen_ then keeps a second preview from opening.
    for (QListView* view : {grid_, list_}) {
        connect(view, &QListView::clicked, this, &ClientProjectBrowserScreen::activate);
        connect(view, &QListView::activated, this, &ClientProjectBrowserScreen::activate);
    }

    emptyLabel_ = new ui::PlainLabel({}, contents_);
    emptyLabel_->setObjectName(u"browser-empty"_qs);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    contents_->addWidget(emptyLabel_);
    body->addWidget(contents_, 1);
    page->addLayout(body, 1);

    countLabel_ = new ui::PlainLabel({}, this, 1);
    countLabel_->setObjectName(u"browser-count"_qs);
    setTextColor(countLabel_, ui::colors::mutedText);
    page->addWidget(countLabel_);

    redraw();
}

ClientProjectBrowserScreen::~ClientProjectBrowserScreen()
{
    // Coroutines still waiting hold their own reference to the context and ask mounted() when they
    // resume, which is how they learn not to use this screen any more.
    context_->dispose();
    // Title buttons that were never given a parent belong to nobody else and are deleted here.
    // Those with a parent are left to it, and those already deleted read as null.
    for (const QPointer<QWidget>& action : actions_) {
        if (action && !action->parent()) delete action.data();
    }
}

// Does nothing if the widget is not inside a navigator; the screen is created only after that
// check, so none is left without an owner.
QCoro::Task<void> ClientProjectBrowserScreen::open(QWidget* from, std::shared_ptr<CreatorBackend> backend,
                                                   UploaderProject project, QString spaceLabel)
{
    ui::Navigator* navigator = ui::Navigator::of(from);
    if (!navigator) co_return;
    // Copied first, because the project is moved into the screen on the next line.
    const QString title = project.name;
    auto* screen = new ClientProjectBrowserScreen(std::move(backend), std::move(project), std::move(spaceLabel));
    co_await navigator->push(screen, title, screen->titleActions());
}

QList<QWidget*> ClientProjectBrowserScreen::titleActions()
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& action : actions_) {
        if (action) out.append(action.data());
    }
    return out;
}

void ClientProjectBrowserScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A page can be shown many times, for instance on return from a page above it. Only the first
    // time loads; after that the files stay until the user refreshes or tries again.
    if (!loadedOnce_) {
        loadedOnce_ = true;
        startDetached(_load());
    }
}

void ClientProjectBrowserScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The width decides the layout of the tool row and whether the tree is shown.
    redraw();
}

QString ClientProjectBrowserScreen::_searchText() const
{
    return search_->text().trimmed();
}

// Empties the page, fetches the file list and shows the result or the error. The open folder, the
// search and the sort order are kept across a refresh.
QCoro::Task<void> ClientProjectBrowserScreen::_load()
{
    const std::shared_ptr<ui::UiContext> context = context_;
    // Marks this run as the latest. If the user refreshes twice, the first run holds 1 while the
    // member is already 2, so its answer or error is dropped when it arrives late and cannot
    // overwrite the newer one.
    const int generation = ++loadGeneration_;
    loading_ = true;
    errorMessage_.reset();
    files_.clear();
    // The cached requests belong to the old list; a refresh asks for fresh addresses, including
    // for files whose request had failed.
    thumbnailUrls_.clear();
    gridDelegate_->reset();
    redraw();
    // Local copies keep the backend alive during the wait and spare the coroutine from reaching
    // through the screen, which may be gone by then.
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QString id = project_.id;
    try {
        std::vector<DesktopDownloadFile> files = co_await backend->projectFiles(id);
        // The order of the two checks matters: loadGeneration_ is a member and may be read only
        // once mounted() has confirmed that the screen still exists.
        if (!context->mounted() || loadGeneration_ != generation) co_return;
        files_ = std::move(files);
        loading_ = false;
    } catch (...) {
        if (!context->mounted() || loadGeneration_ != generation) co_return;
        errorMessage_ = _cleanError(std::current_exception());
        loading_ = false;
    }
    redraw();
}

std::vector<DesktopDownloadFile> ClientProjectBrowserScreen::_folderFiles(const std::optional<QString>& folderId) const
{
    return clientFolderFiles(files_, folderId);
}

// Lists the folders directly inside the open one, leaving out those without files. The result is
// empty for a private collection and during a search, which makes _contents() show files instead.
std::vector<const ClientFolder*> ClientProjectBrowserScreen::_visibleFolders() const
{
    std::vector<const ClientFolder*> out;
    if (project_.privateCollection || !_searchText().isEmpty()) return out;
    for (const ClientFolder& folder : clientFolders()) {
        // At the root folderId_ is empty and equals the empty parent of the top folders, so the
        // root needs no case of its own.
        if (folder.parent != folderId_) continue;
        if (!_folderFiles(folder.id).empty()) out.push_back(&folder);
    }
    return out;
}

// Searching covers the open folder and what lies below it, since a parent folder includes its
// children's categories. At the root it covers the whole collection.
std::vector<DesktopDownloadFile> ClientProjectBrowserScreen::_visibleFiles() const
{
    return matchingSorted(_folderFiles(folderId_), search_->text(), ascending_);
}

// Starts at most one request for each file id between loads and hands the same one to later
// callers. Painting asks repeatedly, so without the map it would start a request each time.
SharedUrlRequestPtr ClientProjectBrowserScreen::_thumbnail(const DesktopDownloadFile& file)
{
    auto found = thumbnailUrls_.find(file.id);
    if (found != thumbnailUrls_.end()) return found->second;
    SharedUrlRequestPtr request = SharedUrlRequest::start(backend_->projectFileThumbnailUrl(file, project_.id));
    thumbnailUrls_.emplace(file.id, request);
    return request;
}

void ClientProjectBrowserScreen::_openFolder(const std::optional<QString>& folderId)
{
    // A private collection is shown as one flat list, so any request for a folder ends at the
    // root.
    folderId_ = project_.privateCollection ? std::nullopt : folderId;
    // Clearing the field would otherwise emit textChanged and cause a redraw just before the one
    // below.
    const QSignalBlocker blocker(search_);
    search_->clear();
    redraw();
}

// Opens the preview on a file and lets the user step through the files visible at that moment. The
// file is taken by value because the coroutine outlives the model row it came from.
QCoro::Task<void> ClientProjectBrowserScreen::_openFile(DesktopDownloadFile file)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    const std::vector<DesktopDownloadFile> files = _visibleFiles();
    const auto found = std::find_if(files.begin(), files.end(),
                                    [&](const DesktopDownloadFile& entry) { return entry.id == file.id; });
    // Nothing opens if the file is no longer in the visible list or a preview is already up.
    if (found == files.end() || previewOpen_) co_return;
    previewOpen_ = true;

    // State shared by the dialog's callbacks: a fixed copy of the list, the position in it and one
    // preview request for each file visited. As it is a copy, a later change to the page's list
    // does not disturb the stepping.
    struct Opening {
        std::vector<DesktopDownloadFile> files;
        std::map<QString, SharedUrlRequestPtr> previews;
        std::size_t index = 0;
        QPointer<ProjectFilePreviewDialog> dialog;
        std::function<void()> show;
    };
    auto opening = std::make_shared<Opening>();
    opening->files = files;
    opening->index = static_cast<std::size_t>(found - files.begin());
    const std::shared_ptr<CreatorBackend> backend = backend_;
    const QString collectionId = project_.id;
    const std::optional<QString> sharedBy =
        project_.privateCollection ? std::nullopt : std::optional<QString>(project_.photographerName());

    // The callbacks hold only a weak reference. show is stored inside Opening itself, so a strong
    // one would form a cycle and the state would never be freed.
    std::weak_ptr<Opening> weak = opening;
    // Coming back to a file reuses its earlier request. The lock is not checked here or in
    // arguments, so both may run only while the opening is alive; show checks that before it calls
    // them.
    auto previewFor = [backend, collectionId, weak](const DesktopDownloadFile& entry) {
        auto state = weak.lock();
        auto& slot = state->previews[entry.id];
        if (!slot) slot = SharedUrlRequest::start(backend->projectFilePreviewUrl(entry, collectionId));
        return slot;
    };
    // Collects what the dialog needs for the current index. previous stays empty on the first file
    // and next on the last, so the index cannot leave the list and stepping does not wrap round.
    auto arguments = [weak, previewFor] {
        auto state = weak.lock();
        const DesktopDownloadFile& current = state->files[state->index];
        std::function<void()> previous;
        std::function<void()> next;
        if (state->index > 0) {
            previous = [weak] {
                if (auto s = weak.lock()) {
                    --s->index;
                    s->show();
                }
            };
        }
        if (state->index + 1 < state->files.size()) {
            next = [weak] {
                if (auto s = weak.lock()) {
                    ++s->index;
                    s->show();
                }
            };
        }
        // The index counts from 0 and the text from 1, so index 2 of 12 files reads "3 of 12".
        const QString position = QString::number(state->index + 1) + u" of "_qs + QString::number(state->files.size());
        return std::make_tuple(current, previewFor(current), previous, next, position);
    };
    auto [first, firstPreview, firstPrevious, firstNext, firstPosition] = arguments();
    auto* dialog = new ProjectFilePreviewDialog(backend, collectionId, first, lime, firstPreview, sharedBy,
                                                firstPrevious, firstNext, firstPosition, {}, this);
    opening->dialog = dialog;
    opening->show = [weak, arguments, collectionId, sharedBy] {
        auto state = weak.lock();
        // A step that arrives after the dialog or its state is gone does nothing.
        if (!state || !state->dialog) return;
        auto [current, preview, previous, next, position] = arguments();
        state->dialog->showFile(collectionId, current, preview, sharedBy, previous, next, position, {});
    };
    co_await ui::Navigator::showDialog(dialog);
    // The opening (its request map) lives exactly as long as the dialog is open.
    opening.reset();
    // The screen may have been destroyed while the dialog was open, and the flag is one of its
    // members.
    if (!context->mounted()) co_return;
    previewOpen_ = false;
}

void ClientProjectBrowserScreen::activate(const QModelIndex& index)
{
    if (!index.isValid()) return;
    const QVariant folder = index.data(folderIdRole);
    if (folder.isValid()) {
        // toString() makes a copy of the id, which matters because opening a folder can reset the
        // model and leave the index stale. That is also why the function returns without using the
        // index again.
        _openFolder(folder.toString());
        return;
    }
    startDetached(_openFile(index.data(thumbnail_roles::file).value<DesktopDownloadFile>()));
}

QIcon ClientProjectBrowserScreen::_folderIcon(const ClientFolder& folder, int px) const
{
    return ui::icon(folder.icon, px, lime);
}

// Arranges the tool row in one line or two. It runs on each redraw but moves widgets only when the
// arrangement changes or on the first call, which toolsPlaced_ marks.
void ClientProjectBrowserScreen::layoutTools()
{
    // 44 is the page's left and right margin of 22 each. A screen 564 wide leaves 520 and gets one
    // line, while 563 gets two.
    const bool wide = width() - 44 >= 520;
    if (toolsPlaced_ && wide == toolsWide_) return;
    toolsPlaced_ = true;
    toolsWide_ = wide;
    for (QWidget* widget : {static_cast<QWidget*>(search_), static_cast<QWidget*>(sort_),
                            static_cast<QWidget*>(gridButton_), static_cast<QWidget*>(listButton_)}) {
        // Taken out before being added again, so that no widget keeps its old cell next to the new
        // one.
        tools_->removeWidget(widget);
    }
    if (wide) {
        search_->setFixedWidth(320);
        tools_->addWidget(search_, 0, 0);
        tools_->addWidget(sort_, 0, 1);
        tools_->addWidget(gridButton_, 0, 2);
        tools_->addWidget(listButton_, 0, 3);
    } else {
        // Undoes the fixed width of the wide layout, which set both minimum and maximum; releasing
        // only one would keep the field from following the window.
        search_->setMinimumWidth(0);
        search_->setMaximumWidth(QWIDGETSIZE_MAX);
        tools_->addWidget(search_, 0, 0, 1, 5);
        tools_->addWidget(sort_, 1, 0);
        tools_->addWidget(gridButton_, 1, 1);
        tools_->addWidget(listButton_, 1, 2);
    }
    // The otherwise empty fifth column takes the spare width, which keeps the controls at the left
    // in both layouts.
    tools_->setColumnStretch(4, 1);
}

// Shows the path to the open folder: for Instagram both Signature Edits and Instagram, for
// Signature Edits only itself, and at the root neither, with the up button disabled.
void ClientProjectBrowserScreen::updateCrumbs()
{
    if (!header_) return;
    const ClientFolder* open = clientFolder(folderId_);
    const ClientFolder* parent = open ? clientFolder(open->parent) : nullptr;
    up_->setEnabled(open != nullptr);
    parentChevron_->setVisible(parent != nullptr);
    parentCrumb_->setVisible(parent != nullptr);
    if (parent) parentCrumb_->setText(literalButtonText(parent->label));
    currentChevron_->setVisible(open != nullptr);
    currentCrumb_->setVisible(open != nullptr);
    // This crumb is a label and not a button, so the text goes in without doubling the "&".
    if (open) currentCrumb_->setText(open->label);
}

// Hides folders without files but always keeps the root entry, and marks the open folder. Setting
// each mark here also undoes the toggle that a click makes on a checkable button.
void ClientProjectBrowserScreen::_tree()
{
    for (const auto& [target, button] : treeEntries_) {
        button->setVisible(!target || !_folderFiles(target).empty());
        button->setChecked(target == folderId_);
    }
}

bool ClientProjectBrowserScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The viewport can change width without the screen doing so, for example when the tree is
    // hidden or a scroll bar appears. Returning the base result lets the view handle the event as
    // well.
    if (watched == grid_->viewport() && event->type() == QEvent::Resize) fitGrid();
    return QWidget::eventFilter(watched, event);
}

void ClientProjectBrowserScreen::fitGrid()
{
    // The viewport is the usable width plus the last tile's gap (taken from the padding); the list
    // view wraps a row a pixel or two before it is full.
    const int usable = std::max(1, grid_->viewport()->width() - gap - 2);
    // A viewport of 810 gives 800 usable pixels, 808 / 258 rounded up is 4 columns, and (800 - 24)
    // / 4 is a tile of 194. With its gap a cell is 202, and four of them take 808 of the 810.
    const int columns = clientGridColumns(usable);
    const int tileWidth = std::min(250, (usable - gap * (columns - 1)) / columns);
    // The first row speaks for all of them, as folders and files are never listed together.
    const bool folders = model_->rowCount() > 0 && model_->index(0).data(folderIdRole).isValid();
    const QSize cell(tileWidth + gap, (folders ? folderTileHeight : fileTileHeight) + gap);
    // Resizes that leave the cell as it is stop here and cause no new layout. Otherwise the
    // delegate's tile and the view's grid size change together.
    if (gridDelegate_->tile == cell) return;
    gridDelegate_->tile = cell;
    grid_->setGridSize(cell);
}

// Picks the page to show, with loading before an error and an error before the files. The model is
// left alone for the loading, error and empty pages, so if the same rows return afterwards,
// setRows finds nothing changed and the scroll position survives.
void ClientProjectBrowserScreen::_contents()
{
    if (loading_) {
        contents_->setCurrentIndex(0);
        return;
    }
    if (errorMessage_) {
        errorLabel_->setText(*errorMessage_);
        contents_->setCurrentIndex(1);
        return;
    }
    const std::vector<const ClientFolder*> folders = _visibleFolders();
    std::vector<DesktopDownloadFile> files;
    // Files are listed only where there are no folders to show: in a folder without subfolders,
    // during a search or in a private collection.
    if (folders.empty()) files = _visibleFiles();
    if (folders.empty() && files.empty()) {
        emptyLabel_->setText(_searchText().isEmpty() ? u"This folder has no files yet."_qs
                                                     : u"No files match your search."_qs);
        contents_->setCurrentIndex(4);
        return;
    }
    std::vector<QString> counts;
    for (const ClientFolder* folder : folders) {
        const auto inside = _folderFiles(folder->id);
        counts.push_back(clientCountText(inside.size(), totalBytes(inside)));
    }
    // Must come before fitGrid(), which looks at the first row to choose the tile height.
    model_->setRows(folders, std::move(files), std::move(counts));
    fitGrid();
    contents_->setCurrentIndex(gridView_ ? 2 : 3);
}

// The one place that brings the widgets in line with the state. It may be called at any time, also
// before the first load, and a handler that changes state has to end with it.
void ClientProjectBrowserScreen::redraw()
{
    layoutTools();
    sort_->setText(ascending_ ? u"Name: A–Z"_qs : u"Name: Z–A"_qs);
    gridButton_->setChecked(gridView_);
    listButton_->setChecked(!gridView_);
    updateCrumbs();

    // The tree is hidden while loading and after an error, when files_ is empty and it could offer
    // only its root. Its entries are still updated below, so they are right when it appears again.
    const bool showTree = !project_.privateCollection && width() >= treeMinimumBodyWidth && !loading_ && !errorMessage_;
    tree_->setVisible(showTree);
    _tree();

    // Without a search the line counts the files in the open folder and below it, even when the
    // page shows only subfolders. With one it counts just the matches.
    if (_searchText().isEmpty()) {
        const auto inside = _folderFiles(folderId_);
        countLabel_->setText(clientCountText(inside.size(), totalBytes(inside)));
    } else {
        const auto matches = _visibleFiles();
        countLabel_->setText(clientCountText(matches.size(), totalBytes(matches), true));
    }
    _contents();
}

} // namespace vorqa
