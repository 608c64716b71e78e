// The upload panel: category cards, the drop area with its pickers, and the one list of local rows,
// pending scan entries and stored files of the selected category.

#include <map>
#include <set>

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QScrollBar>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/async.h"
#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/media/media_formats.h"
#include "vorqa_uploader/screens/creator_file_manager.h"
#include "vorqa_uploader/screens/project_file_thumbnail.h"
#include "vorqa_uploader/screens/workspace/upload_lists.h"
#include "vorqa_uploader/screens/workspace/uploader_workspace_screen.h"

namespace vorqa {
namespace {

// Builds the upload panel and decides what its list shows. composeUploadList merges local rows,
// scan entries and stored files into one order, and the rest turns the screen state into widgets:
// category cards, a drop area with pickers, and a list painted by a delegate. User actions change
// the state and call refresh; the cards and the drop area each hold an update function, run once
// when built and again on the changed signal, that rereads the state. List tiles are matched by
// key, so their widgets survive a refresh while the same items stand in the same order.
const QColor brandAccent(0xC8, 0xF5, 0x6A);

// Returns the id with its JSON type kept, or a null value when it is absent or null. Callers
// compare ids by dump(), so the string "5" and the number 5 stay different keys, and entries
// without an id share the key null.
Json idOf(const Json& entry)
{
    const auto it = entry.find("id");
    return it == entry.end() || it->is_null() ? Json() : *it;
}

// Gives a row's id the same form as a scan entry's id, so both dump to the same key: the file id
// a1 becomes "a1" with its quotes. A row that has no file id yet yields null.
Json idOf(const std::optional<QString>& fileId)
{
    return fileId ? Json(fileId->toStdString()) : Json();
}

// Missing and null values read as an empty string, so callers can compare the result without
// checking first. A value that is not a string comes back as its JSON text, for example 7 as "7".
QString textOf(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

bool has(const Json& entry, const char* key)
{
    const auto it = entry.find(key);
    return it != entry.end() && !it->is_null();
}

// A row that was transferred and then failed is not done. It counts as unfinished, which keeps it
// in the list in place of the scan entry and the stored file with the same id.
bool rowDone(const UploadRow& row)
{
    return row.transferred && !row.failed;
}

// With no project selected this is false, so the category filters stay in force.
bool isPrivate(const std::optional<UploaderProject>& project)
{
    return project && project->privateCollection;
}

} // namespace

// ---- Pure rules ----

bool _isFailedScan(const Json& entry)
{
    const QString state = textOf(entry, "state");
    return has(entry, "state") && (state == u"flagged" || state == u"needs_attention");
}

QString _scanStatus(const Json& entry)
{
    // The last branch catches flagged, needs_attention, a missing state and a state this code does
    // not know, so a new server state shows as needing attention rather than as progress.
    const QString state = has(entry, "state") ? textOf(entry, "state") : QString();
    QString base;
    if (state == u"waiting") {
        base = QStringLiteral("Waiting for GPU processing");
    } else if (state == u"checking") {
        base = QStringLiteral("In GPU processing");
    } else if (state == u"ready") {
        base = QStringLiteral("Ready for client");
    } else {
        base = QStringLiteral("Needs attention");
    }
    const QString reason = textOf(entry, "reason");
    // A validation failure gets a fixed sentence instead of the server's reason. A flagged entry
    // in raw_videos reads "Needs attention · Video processing failed. This file may be invalid or
    // damaged."; another category says Image, and an entry without a category says File.
    if (state == u"flagged" && reason.startsWith(u"The file failed validation")) {
        const QString kind = !has(entry, "category")                     ? QStringLiteral("File")
                             : textOf(entry, "category") == u"raw_videos" ? QStringLiteral("Video")
                                                                           : QStringLiteral("Image");
        return base + u" · "_qs + kind + u" processing failed. This file may be invalid or damaged."_qs;
    }
    if (!reason.isEmpty()) return base + u" · "_qs + reason;
    return base;
}

// Merges three sources that can describe the same file, so that one id does not show twice across
// them. For a file a1 that was just sent, the done row gives way to the scan entry "checking";
// once that entry turns "ready" it is skipped and the row shows again, until the stored file a1
// arrives and replaces it. If the row failed, it stays and hides both the scan entry and the
// stored file. It reads the state and changes nothing.
std::vector<UploadListItem> composeUploadList(const UploaderWorkspaceScreenState& state)
{
    const bool privateCollection = isPrivate(state._selectedProject);
    const QString wireName = uploadCategoryWireName(state._selectedCategory);

    // 1. Stored files of the category, by id: a repeated id keeps its first place and the later file.
    std::vector<DesktopDownloadFile> stored;
    // Maps an id to its index in stored. For the ids a, b, a the result is two files: a in first
    // place with the data of the third entry, then b.
    std::map<QString, std::size_t> storedAt;
    for (const DesktopDownloadFile& file : state._storedContents.files) {
        // A private collection is not divided by category, so all its files pass. The scan entries
        // below are filtered by the same rule.
        if (!privateCollection && file.category != wireName) continue;
        const auto [at, fresh] = storedAt.emplace(file.id, stored.size());
        if (fresh)
            stored.push_back(file);
        else
            stored[at->second] = file;
    }
    const auto isStored = [&](const Json& id) {
        // Stored ids are strings, so an id that is null or a number is not looked up and counts as
        // not stored.
        return id.is_string() && storedAt.count(QString::fromStdString(id.get<std::string>()));
    };

    // 2. and 3. Visible rows and the ids of the unfinished ones (no id counts as one value).
    std::vector<std::shared_ptr<UploadRow>> visible;
    std::set<std::string> unfinished;
    for (const std::shared_ptr<UploadRow>& row : state._uploadRows) {
        // Rows dismissed during an upload are still in _uploadRows, because _dismissFailedScan
        // erases rows only when no upload runs. This check hides them until then.
        if (row->fileId && state._dismissedScanIds.contains(*row->fileId)) continue;
        visible.push_back(row);
        // Unfinished rows take precedence over the other two sources. A row without a file id adds
        // the key null, which also holds back scan entries without an id while that row is in the
        // list.
        if (!rowDone(*row)) unfinished.insert(idOf(row->fileId).dump());
    }

    // 4. Pending scan entries, by id.
    std::vector<Json> pending;
    std::map<std::string, std::size_t> pendingAt;
    for (const Json& entry : state._scanEntries) {
        if (!entry.is_object()) continue;
        if (!privateCollection && textOf(entry, "category") != wireName) continue;
        // A ready entry has nothing left to report. Its file is shown as a stored file, or by its
        // done row until the stored list includes it.
        if (textOf(entry, "state") == u"ready") continue;
        const Json id = idOf(entry);
        // A stored file and an unfinished row both win over a scan entry, so this test needs
        // stored and unfinished to be complete before it runs.
        if (isStored(id) || unfinished.count(id.dump())) continue;
        // Repeated ids follow the rule of the stored files: the first place, the later data.
        // Entries without an id share the key null, so at most one of them remains.
        const auto [at, fresh] = pendingAt.emplace(id.dump(), pending.size());
        if (fresh)
            pending.push_back(entry);
        else
            pending[at->second] = entry;
    }

    std::vector<UploadListItem> items;
    // 5. Rows: a pending entry stands for its row, a stored file for a done row.
    for (const std::shared_ptr<UploadRow>& row : visible) {
        // Only done rows can be replaced, and only if they have an id to match. A done row whose
        // id is in neither map stays, so a file does not vanish between the end of its transfer
        // and its first scan entry.
        if (rowDone(*row) && row->fileId) {
            const Json id = idOf(row->fileId);
            if (pendingAt.count(id.dump()) || isStored(id)) continue;
        }
        items.push_back({UploadListItem::Kind::row, row, {}, {}});
    }
    for (const Json& entry : pending)
        items.push_back({UploadListItem::Kind::scan, nullptr, entry, {}});
    // 6. Stored files; a failed row stands for its own stored original.
    for (const DesktopDownloadFile& file : stored) {
        // Only unfinished rows hide a stored file here; done rows with the same id were already
        // left out above. The id is wrapped in Json and dumped because the keys in unfinished
        // carry JSON quotes.
        if (unfinished.count(Json(file.id.toStdString()).dump())) continue;
        items.push_back({UploadListItem::Kind::stored, nullptr, {}, file});
    }
    return items;
}

// ---- Looks of the categories ----

QColor UploaderWorkspaceScreenState::_uploadCategoryTheme(UploadCategory category)
{
    switch (category) {
    case UploadCategory::instagram: return QColor(0xD6, 0x29, 0x76);
    case UploadCategory::facebook: return QColor(0x18, 0x77, 0xF2);
    case UploadCategory::status: return QColor(0x7C, 0x4D, 0xFF);
    case UploadCategory::fullQuality: return QColor(0xF2, 0xB8, 0x4B);
    case UploadCategory::rawPhotos: return QColor(0x2A, 0x9D, 0x8F);
    case UploadCategory::rawVideos: return QColor(0x8B, 0x5C, 0xF6);
    default: return brandAccent;
    }
}

std::optional<QLinearGradient> UploaderWorkspaceScreenState::_uploadCategoryGradient(UploadCategory category,
                                                                                     double opacity)
{
    // Callers treat an empty result as "use the flat theme colour", as CategoryCard does when it
    // paints.
    if (category != UploadCategory::instagram) return std::nullopt;
    QLinearGradient gradient(0, 0, 1, 1);
    // In object mode the coordinates are fractions of the painted shape, so (0, 0) to (1, 1) is
    // its diagonal at whatever size the card has.
    gradient.setCoordinateMode(QGradient::ObjectMode);
    const auto at = [](QColor color, double alpha) {
        color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
        return color;
    };
    gradient.setColorAt(0, at(QColor(0x83, 0x3A, 0xB4), opacity));
    gradient.setColorAt(0.5, at(QColor(0xD6, 0x29, 0x76), opacity));
    // The last stop is weaker than the other two: with the card's opacity of 0.22 it gets 0.22 ×
    // 0.8 = 0.176.
    gradient.setColorAt(1, at(QColor(0xFC, 0xAF, 0x45), opacity * 0.8));
    return gradient;
}

// Plain text, not HTML: _uploadSettingsInfo escapes it before putting it into the tooltip. A
// category outside the list gives an empty string.
QString UploaderWorkspaceScreenState::_uploadCategoryDescription(UploadCategory category)
{
    switch (category) {
    case UploadCategory::instagram: return QStringLiteral("Finished edits prepared for Instagram posts and sharing.");
    case UploadCategory::facebook: return QStringLiteral("Finished photos prepared for Facebook posts and Stories.");
    case UploadCategory::status:
        return QStringLiteral("Portrait photos for WhatsApp Status, Facebook Stories and Status.");
    case UploadCategory::fullQuality:
        return QStringLiteral("Full-resolution finished files for download, print and archive.");
    case UploadCategory::rawPhotos:
        return QStringLiteral("Camera RAW files and original JPG, PNG, WebP, HEIC or TIFF photos.");
    case UploadCategory::rawVideos:
        return QStringLiteral("Original camera video files in supported professional formats.");
    default: return {};
    }
}

// Pairs of name and value in the order the tooltip lists them, as plain text that the caller
// escapes. A category outside the list gives no pairs, which leaves the tooltip with its heading
// alone.
std::vector<std::pair<QString, QString>> UploaderWorkspaceScreenState::_suggestedExportSettings(
    UploadCategory category)
{
    using Pairs = std::vector<std::pair<QString, QString>>;
    switch (category) {
    case UploadCategory::instagram:
    case UploadCategory::facebook:
        // The size and the ratio must agree when either is edited: 1080 / 4 and 1350 / 5 are both
        // 270.
        return Pairs{{"Resolution", "1080 × 1350 px"}, {"Aspect ratio", "4:5"}, {"JPEG quality", "85–90"},
                     {"Colour space", "sRGB"}};
    case UploadCategory::status:
        // Here the common factor is 120: 1080 / 9 and 1920 / 16.
        return Pairs{{"Resolution", "1080 × 1920 px"}, {"Aspect ratio", "9:16"}, {"JPEG quality", "85–90"},
                     {"Colour space", "sRGB"}};
    case UploadCategory::fullQuality:
        return Pairs{{"Resolution", "Full dimensions"}, {"Aspect ratio", "Original"}, {"JPEG quality", "100"},
                     {"Colour space", "sRGB"}};
    case UploadCategory::rawPhotos:
        return Pairs{{"File", "Original camera file"}, {"Dimensions", "Do not resize"},
                     {"Compression", "Do not convert"}, {"Metadata", "Preserve original"}};
    case UploadCategory::rawVideos:
        return Pairs{{"File", "Original camera video"}, {"Resolution", "Do not resize"},
                     {"Compression", "Do not re-encode"}, {"Metadata", "Preserve original"}};
    default: return {};
    }
}

namespace {

QString categoryIconName(UploadCategory category)
{
    // Material stand-ins for the brand marks.
    switch (category) {
    case UploadCategory::instagram: return QStringLiteral("camera_alt");
    case UploadCategory::facebook: return QStringLiteral("thumb_up");
    case UploadCategory::status: return QStringLiteral("mobile_screen_share");
    case UploadCategory::fullQuality: return QStringLiteral("high_quality");
    case UploadCategory::rawPhotos: return QStringLiteral("photo_camera");
    case UploadCategory::rawVideos: return QStringLiteral("video_file");
    default: return QStringLiteral("insert_drive_file");
    }
}

// Takes the colour by value, so the shared palette colours passed in are not changed.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// Chooses the text colour on an accent button. Lightness is the mean of the largest and smallest
// channel: the rawPhotos green has (157 + 42) / 510 = 0.39 and gets white text, while the brand
// accent has (245 + 106) / 510 = 0.69 and gets the dark surface colour.
bool isDark(const QColor& color)
{
    return color.lightnessF() < 0.5;
}

// A card of one category: drawn by itself, its children only show.
class CategoryCard final : public QAbstractButton {
public:
    CategoryCard(UploadCategory category, QWidget* parent = nullptr) : QAbstractButton(parent), category_(category)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(58);
    }
    // Qt toggles a checkable button by itself on a click, so the checked flag can differ from the
    // selected category. This sets it back to what the state says.
    void setSelectedLook(bool selected)
    {
        setChecked(selected);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor theme = UploaderWorkspaceScreenState::_uploadCategoryTheme(category_);
        // The box is inset by one pixel so that the 1.5 pixel outline of a selected card is not
        // clipped at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        if (isChecked()) {
            // A category with a gradient is filled with it at 0.22; the others get their theme
            // colour at 0.16. The outline uses the flat theme colour in both cases.
            if (auto gradient = UploaderWorkspaceScreenState::_uploadCategoryGradient(category_, 0.22))
                painter.fillPath(path, *gradient);
            else
                painter.fillPath(path, withAlpha(theme, 0.16));
            painter.setPen(QPen(theme, 1.5));
        } else {
            painter.fillPath(path, ui::colors::card);
            painter.setPen(QPen(withAlpha(ui::colors::text, 0.12), 1));
        }
        painter.drawPath(path);
    }

private:
    UploadCategory category_;
};

// The drop target: the whole panel, children none.
class DropArea final : public QWidget {
public:
    // The three callbacks and the accent are set by the owner after construction. Each callback is
    // tested before it is called, so the area also works with some of them unset.
    std::function<bool()> busy;
    std::function<void(bool)> dragging;
    std::function<void(QStringList)> dropped;
    QColor accent;

    explicit DropArea(QWidget* parent = nullptr) : QWidget(parent)
    {
        setAcceptDrops(true);
        setAttribute(Qt::WA_StyledBackground, false);
        highlight_.setDuration(160);
        highlight_.setStartValue(0.0);
        highlight_.setEndValue(1.0);
        // The animation's value is not stored here; each step just asks for a repaint, and
        // paintEvent reads the current value itself.
        connect(&highlight_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
    void setHighlighted(bool on)
    {
        // This is called on every update of the panel, so without this test each refresh during a
        // drag would restart the animation.
        if (on == highlighted_) return;
        highlighted_ = on;
        highlight_.stop();
        highlight_.setDirection(on ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        highlight_.start();
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        // An ignored enter event makes Qt treat the area as no target for this drag, so no move or
        // drop events follow. This is what keeps files from being dropped while an upload or a
        // check runs.
        if (!event->mimeData()->hasUrls() || (busy && busy())) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        if (dragging) dragging(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override
    {
        if (dragging) dragging(false);
    }
    void dropEvent(QDropEvent* event) override
    {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls()) {
            // Links to web pages also count as URLs when the drag enters, so they are filtered
            // here. A drop made up only of such links passes on an empty list.
            if (!url.isLocalFile()) continue;
            // The encoded path, decoded to its bytes: QUrl's own decoding would guess at them.
            const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
            paths.append(QString::fromUtf8(bytes));
        }
        event->acceptProposedAction();
        if (dropped) dropped(paths);
    }
    void paintEvent(QPaintEvent*) override
    {
        // Outside a running animation the value follows the highlighted flag, so the resting look
        // does not depend on where the animation stopped.
        const double t = highlight_.state() == QAbstractAnimation::Running ? highlight_.currentValue().toDouble()
                                                                           : (highlighted_ ? 1.0 : 0.0);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The strength t moves the outline width, the fill and the outline colour together.
        // Halfway, at t = 0.5, the width is 1.5, the fill opacity 0.06 + 0.04 = 0.10 and the
        // outline opacity 0.38 + 0.285 = 0.665. The box is inset by half the width so the stroke
        // stays inside the widget.
        const double width = 1 + t;
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath path;
        path.addRoundedRect(box, 16, 16);
        painter.fillPath(path, withAlpha(accent, 0.06 + 0.08 * t));
        painter.setPen(QPen(withAlpha(accent, 0.38 + (0.95 - 0.38) * t), width));
        painter.drawPath(path);
    }

private:
    QVariantAnimation highlight_;
    bool highlighted_ = false;
};

// Roles of the upload list's items beside the thumbnail roles.
namespace list_roles {
constexpr int kind = Qt::UserRole + 10;
constexpr int title = Qt::UserRole + 11;
constexpr int subtitle = Qt::UserRole + 12;
constexpr int progress = Qt::UserRole + 13; // < 0: no bar
constexpr int icon = Qt::UserRole + 14;
constexpr int iconColor = Qt::UserRole + 15;
constexpr int wholeText = Qt::UserRole + 16; // the subtitle is never cut
} // namespace list_roles

// Paints one list item from its model roles: a thumbnail or an icon, a bold title, a subtitle of
// one or more lines and an optional progress bar. paint and sizeHint compute the same layout
// separately, so a change to a margin, the lead width or the bar has to be made in both. The
// trailing button is not painted here; it is a real widget placed over the space that
// trailingWidth leaves free.
class UploadListDelegate final : public ProjectFileThumbnailDelegate {
public:
    using ProjectFileThumbnailDelegate::ProjectFileThumbnailDelegate;
    // Pixels kept free at the right of items that have a button. The panel sets it to 96 on each
    // delegate it creates; left at 0, the text would run under the button.
    int trailing = 0;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect area = option.rect.adjusted(14, 0, -14, 0);
        const auto kind = static_cast<UploadListItem::Kind>(index.data(list_roles::kind).toInt());
        // Stored files show a 54 pixel thumbnail, rows and scan entries a 28 pixel area for their
        // icon. sizeHint repeats this choice.
        const int lead = kind == UploadListItem::Kind::stored ? 54 : 28;
        const QRectF leading(area.left(), area.center().y() - lead / 2.0, lead, lead);
        if (kind == UploadListItem::Kind::stored) {
            paintThumbnail(*painter, leading, index.data(thumbnail_roles::file).value<DesktopDownloadFile>());
        } else {
            const QIcon glyph = ui::icon(index.data(list_roles::icon).toString(), 24,
                                         index.data(list_roles::iconColor).value<QColor>());
            glyph.paint(painter, leading.toRect());
        }
        const int left = area.left() + lead + 14;
        const int right = area.right() - trailingWidth(index);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        painter->setFont(titleFont);
        painter->setPen(ui::colors::text);
        const QFontMetrics titleMetrics(titleFont);
        const QString title = titleMetrics.elidedText(index.data(list_roles::title).toString(), Qt::ElideRight,
                                                      right - left);
        // The text block is centred vertically through the same size calculation that gave the
        // item its height, so title, subtitle and bar fit the space reserved for them.
        const QRect textBox = textRect(option, index, left, right);
        painter->drawText(QRect(left, textBox.top(), right - left, titleMetrics.height()), Qt::AlignLeft, title);
        painter->setFont(option.font);
        painter->setPen(ui::colors::mutedText);
        const QRect subtitleBox(left, textBox.top() + titleMetrics.height() + 2, right - left,
                                subtitleHeight(option, index, right - left));
        painter->drawText(subtitleBox, Qt::AlignLeft | Qt::TextWordWrap, subtitle(option, index, right - left));
        const double progress = index.data(list_roles::progress).toDouble();
        // A negative value means no bar. sizeHint tests the same condition and reserves 10 pixels:
        // the gap of 6 above the bar and its height of 4.
        if (progress >= 0) {
            const QRectF bar(left, subtitleBox.bottom() + 6, right - left, 4);
            painter->setPen(Qt::NoPen);
            painter->setBrush(withAlpha(ui::colors::text, 0.12));
            painter->drawRoundedRect(bar, 2, 2);
            painter->setBrush(accent());
            // The value is clamped, so progress above 1 cannot draw past the end of the track.
            painter->drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::clamp(progress, 0.0, 1.0), 4),
                                     2, 2);
        }
        // A thin line along the bottom edge separates the items. It uses the full item rectangle,
        // not the inset area, and so runs from edge to edge.
        painter->setPen(withAlpha(ui::colors::text, 0.08));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view can ask for a size before it has a width; then 600 is assumed. Narrow widths
        // are raised to 200, so the text width stays positive.
        const int width = std::max(200, option.rect.width() > 0 ? option.rect.width() : 600);
        const auto kind = static_cast<UploadListItem::Kind>(index.data(list_roles::kind).toInt());
        const int lead = kind == UploadListItem::Kind::stored ? 54 : 28;
        // Subtracts both side margins (28), the lead, the gap after it (14) and the button space.
        // A failed row with a button in a list 600 wide has 600 − 28 − 28 − 14 − 96 = 434 pixels
        // for text, and the line breaks of the subtitle depend on this width.
        const int textWidth = width - 28 - lead - 14 - trailingWidth(index);
        QFont titleFont = option.font;
        titleFont.setBold(true);
        int height = QFontMetrics(titleFont).height() + 2 + subtitleHeight(option, index, textWidth);
        if (index.data(list_roles::progress).toDouble() >= 0) height += 10;
        // The lead sets the least height: a stored file is at least 54 + 20 = 74 high, a row at
        // least 48. textRect subtracts the same 20 again.
        return {width, std::max(lead, height) + 20};
    }

private:
    int trailingWidth(const QModelIndex& index) const
    {
        return index.data(Qt::UserRole + 20).toBool() ? trailing : 0;
    }
    // Returns the text with its line break already put in, so that measuring and painting work on
    // the same two lines. Failed rows set wholeText and get their text uncut, because it holds the
    // reason for the failure.
    QString subtitle(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const
    {
        const QString text = index.data(list_roles::subtitle).toString();
        if (index.data(list_roles::wholeText).toBool()) return text;
        // At most two lines, the second cut with an ellipsis.
        const QFontMetrics metrics(option.font);
        if (metrics.horizontalAdvance(text) <= width) return text;
        // Shortens the text until the first part fits the width, then steps back to the last space
        // so a word is not split. A space right at the cut counts too, so a word that just fits
        // stays on the first line. If there is no space after the first character, the word is
        // split where the width ends.
        int cut = text.size();
        while (cut > 0 && metrics.horizontalAdvance(text.left(cut)) > width) --cut;
        const int space = text.lastIndexOf(QLatin1Char(' '), cut);
        if (space > 0) cut = space;
        return text.left(cut).trimmed() + QLatin1Char('\n')
               + metrics.elidedText(text.mid(cut).trimmed(), Qt::ElideRight, width);
    }
    int subtitleHeight(const QStyleOptionViewItem& option, const QModelIndex& index, int width) const
    {
        const QFontMetrics metrics(option.font);
        // The box is 10000 high so that the height does not limit the measurement, and at least 10
        // wide so that wrapping still has a positive width.
        return metrics.boundingRect(QRect(0, 0, std::max(10, width), 10000), Qt::TextWordWrap,
                                    subtitle(option, index, width))
            .height();
    }
    QRect textRect(const QStyleOptionViewItem& option, const QModelIndex& index, int left, int right) const
    {
        const QSize size = sizeHint(option, index);
        const int inner = size.height() - 20;
        return QRect(left, option.rect.top() + (option.rect.height() - inner) / 2, right - left, inner);
    }
};

// The drop area's moving parts, refreshed from the state after every redraw.
struct DropParts {
    QPointer<DropArea> area;
    QLabel* badge = nullptr;
    QLabel* title = nullptr;
    QLabel* line = nullptr;
    QWidget* busyRow = nullptr;
    QLabel* busyText = nullptr;
    QPushButton* files = nullptr;
    QPushButton* folder = nullptr;
    ui::PlainLabel* error = nullptr;
    QStackedLayout* box = nullptr;
    QWidget* checkingPage = nullptr;
    QWidget* loadingPage = nullptr;
    QWidget* emptyPage = nullptr;
    QLabel* emptyTitle = nullptr;
    QListView* list = nullptr;
    QStandardItemModel* model = nullptr;
    UploadListDelegate* delegate = nullptr;
    // The keys of the items now in the model, in model order. When a new list has the same keys,
    // the model items and their button widgets are kept.
    std::vector<QString> keys;
    QString delegateProject;
    QColor delegateAccent;
    // Names the place whose scroll position is being recorded. While it is empty, nothing is
    // recorded; the update uses this to keep its own layout work from overwriting a saved
    // position.
    QString scrollKey;
    bool followCategory = false;
    QColor fixedAccent;
};

// Identifies a tile across refreshes. A local row is known by its address, because it may have no
// file id yet; scan entries and stored files are known by their ids. The prefix keeps the three
// kinds apart, so a file that moves from scan entry to stored file counts as a new tile.
QString itemKey(const UploadListItem& item)
{
    switch (item.kind) {
    case UploadListItem::Kind::row:
        return u"row:"_qs + QString::number(reinterpret_cast<quintptr>(item.row.get()), 16);
    case UploadListItem::Kind::scan: return u"scan:"_qs + QString::fromStdString(idOf(item.scan).dump());
    case UploadListItem::Kind::stored: return u"file:"_qs + item.stored.id;
    }
    return {};
}

// Scroll positions per collection and category, for the life of the process.
std::map<QString, int>& scrollPositions()
{
    static std::map<QString, int> positions;
    return positions;
}

} // namespace

QWidget* UploaderWorkspaceScreenState::_uploadCategoryIcon(UploadCategory category, QColor color, int size)
{
    auto* label = new QLabel;
    label->setPixmap(ui::icon(categoryIconName(category), size, color).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// The rich text goes into the tooltip as HTML, so the caller must escape any part that is plain
// text. The key must not be null: the new button is stored in it, replacing the one from an
// earlier build.
QWidget* UploaderWorkspaceScreenState::_uploadInfo(QString label, QString richText, TooltipKey key, int size)
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("upload-info"));
    button->setAccessibleName(label);
    button->setIcon(ui::icon(QStringLiteral("info_outline"), 17, ui::colors::mutedText));
    button->setIconSize(QSize(17, 17));
    button->setFixedSize(size, size);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    const QString tip = u"<div style='max-width:420px'>"_qs + richText + u"</div>"_qs;
    button->setToolTip(tip);
    button->setToolTipDuration(-1);
    key->button = button;
    // Shows the tooltip just below the button on a click as well, for use without hovering.
    // Passing the button as the owner ties the tooltip to it.
    connect(button, &QToolButton::clicked, button, [button, tip] {
        QToolTip::showText(button->mapToGlobal(QPoint(0, button->height())), tip, button);
    });
    return button;
}

QWidget* UploaderWorkspaceScreenState::_uploadSettingsInfo(UploadCategory category)
{
    const bool raw = category == UploadCategory::rawPhotos || category == UploadCategory::rawVideos;
    QString text = _uploadCategoryDescription(category).toHtmlEscaped() + u"<br><br><b>"_qs
                   + (raw ? u"Suggested original-file settings"_qs : u"Suggested Lightroom export settings"_qs)
                   + u"</b>"_qs;
    for (const auto& [name, value] : _suggestedExportSettings(category))
        text += u"<br>"_qs + name.toHtmlEscaped() + u" · "_qs + value.toHtmlEscaped();
    TooltipKey& key = _settingsTooltipKeys[category];
    // The handle is made once per category and then reused, so its holder finds the newest button
    // each time the card is rebuilt.
    if (!key) key = std::make_shared<TooltipHandle>();
    auto* info = _uploadInfo(uploadCategoryLabel(category) + u" suggested settings"_qs, text, key, 30);
    // Replaces the general object name that _uploadInfo gave the button, so each category's button
    // can be found by name.
    info->setObjectName(u"upload-settings-info-"_qs + uploadCategoryMemberName(category));
    return info;
}

QWidget* UploaderWorkspaceScreenState::_uploadFormatsInfo(ProjectArea area)
{
    const bool raw = area == ProjectArea::rawFiles;
    // The raw area covers two categories, so both format lists are shown, photos first. In the
    // other area the list for Instagram stands for all the finished-photo categories.
    const QString formats = raw ? supportedFormatsFor(UploadCategory::rawPhotos).toHtmlEscaped() + u"<br>"_qs
                                      + supportedFormatsFor(UploadCategory::rawVideos).toHtmlEscaped()
                                : supportedFormatsFor(UploadCategory::instagram).toHtmlEscaped();
    const QString text = u"<b>Supported and security-checked formats</b><br>"_qs + formats
                         + u"<br>Maximum 1,900 MiB per file (about 2 GB).<br>Incompatible formats are blocked "_qs
                           "before upload. Files remain private until malware and media checks pass."_qs;
    auto* info = _uploadInfo(raw ? u"RAW upload information"_qs : u"Signature Edits upload information"_qs, text,
                             raw ? _rawFormatsTooltipKey : _signatureFormatsTooltipKey, 28);
    info->setObjectName(raw ? u"upload-formats-info-raw"_qs : u"upload-formats-info-signature"_qs);
    return info;
}

QWidget* UploaderWorkspaceScreenState::_uploadPanelProgress(QColor color, QString text)
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* spinner = new ui::BusyIndicator(page, 30);
    // The function is called on the spot to build the palette. It copies the spinner's own palette
    // and changes one colour, so the others keep their values.
    spinner->setPalette([&] {
        QPalette palette = spinner->palette();
        palette.setColor(QPalette::Highlight, color);
        return palette;
    }());
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* label = new ui::PlainLabel(text, page);
    label->setObjectName(QStringLiteral("upload-panel-progress"));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* UploaderWorkspaceScreenState::_uploadFileName(QString text)
{
    auto* label = new ui::PlainLabel(text, nullptr, 1);
    ui::setPlainToolTip(label, text);
    return label;
}

// Uses the same category filter as composeUploadList, but keeps repeated ids and does not leave
// out files hidden by an unfinished row. Its count can therefore be higher than the number of
// stored files in the list.
std::vector<DesktopDownloadFile> UploaderWorkspaceScreenState::_storedFilesForCategory() const
{
    if (isPrivate(_selectedProject)) return _storedContents.files;
    const QString wireName = uploadCategoryWireName(_selectedCategory);
    std::vector<DesktopDownloadFile> files;
    for (const DesktopDownloadFile& file : _storedContents.files) {
        if (file.category == wireName) files.push_back(file);
    }
    return files;
}

void UploaderWorkspaceScreenState::_selectCategory(UploadCategory category)
{
    // The category is fixed while files are being checked or sent. The cards are disabled at that
    // time too; this test also covers calls that do not come from a card.
    if (_uploading || _checking) return;
    _selectedCategory = category;
    // Rows carry no category filter in composeUploadList, so rows left from the previous category
    // would appear under the new one.
    _uploadRows.clear();
    _lastError.reset();
    refresh();
}

QWidget* UploaderWorkspaceScreenState::_uploadCategoryCard(UploadCategory category)
{
    auto* card = new CategoryCard(category);
    card->setObjectName(u"upload-category-"_qs + uploadCategoryMemberName(category));
    card->setAccessibleName(uploadCategoryLabel(category));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 8, 6, 8);
    row->setSpacing(10);
    auto* icon = new QLabel(card);
    // The icon, the label and the mark let mouse events through, so a click on them reaches the
    // card. The info button does not, and so opens its tooltip without selecting the category.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon);
    auto* label = new ui::PlainLabel(uploadCategoryLabel(category), card, 2);
    label->setWordWrap(true);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label, 1);
    auto* mark = new QLabel(card);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(mark);
    row->addWidget(_uploadSettingsInfo(category));
    // The checked look is set again after the selection. A click on the card already selected
    // would otherwise leave it unchecked, since Qt has just toggled it, and so would a selection
    // that was refused.
    connect(card, &QAbstractButton::clicked, card, [this, category, card] {
        _selectCategory(category);
        card->setSelectedLook(_selectedCategory == category);
    });
    // Rereads the state instead of taking a new value, so one function serves the first showing
    // and each later change. An empty pixmap removes the mark from a card that is no longer
    // selected.
    const auto update = [this, card, icon, label, mark, category] {
        const bool selected = _selectedCategory == category;
        const QColor theme = _uploadCategoryTheme(category);
        card->setSelectedLook(selected);
        card->setEnabled(!(_uploading || _checking));
        icon->setPixmap(
            ui::icon(categoryIconName(category), 22, selected ? theme : withAlpha(ui::colors::text, 0.72)).pixmap(22, 22));
        label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;")
                                 .arg(selected ? theme.name() : QStringLiteral("#ffffff")));
        mark->setPixmap(selected ? ui::icon(QStringLiteral("radio_button_checked"), 18, theme).pixmap(18, 18)
                                 : QPixmap());
    };
    update();
    // The card is the context of the connection, so Qt drops it when the card is destroyed and the
    // captured pointers are not used after that.
    connect(this, &UploaderWorkspaceScreenState::changed, card, update);
    return card;
}

namespace {

// Cards beside the drop area from 500 wide, above it below that.
class UploadWorkspaceBox final : public QWidget {
public:
    UploadWorkspaceBox(QWidget* cards, QWidget* drop) : cards_(cards), drop_(drop)
    {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        // The width decides the arrangement, not the other way round.
        layout_->setSizeConstraint(QLayout::SetNoConstraint);
        layout_->addWidget(cards_, 0, Qt::AlignTop);
        layout_->addWidget(drop_, 1);
        arrange(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The direction is set before the base class handles the event, so it already matches the
        // new width.
        arrange(width());
        QWidget::resizeEvent(event);
    }

private:
    void arrange(int width)
    {
        // At 500 the cards stand beside the drop area with a gap of 14; at 499 they move above it
        // with a gap of 12.
        const bool wide = width >= 500;
        layout_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        layout_->setSpacing(wide ? 14 : 12);
        if (wide)
            cards_->setFixedWidth(216);
        else {
            // A fixed width sets both the minimum and the maximum to 216, so both have to be
            // released for the cards to fill the stacked column.
            cards_->setMinimumWidth(0);
            cards_->setMaximumWidth(QWIDGETSIZE_MAX);
        }
        setProperty("wide", wide);
    }
    QWidget* cards_;
    QWidget* drop_;
    QBoxLayout* layout_;
};

} // namespace

// Builds the cards and the drop area separately; they do not know each other. A selected card
// changes the state, and the drop area picks up the new category through the changed signal.
QWidget* UploaderWorkspaceScreenState::_uploadWorkspace(QColor accent, std::vector<UploadCategory> categories)
{
    auto* cards = new QWidget;
    cards->setObjectName(QStringLiteral("upload-cards"));
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    for (UploadCategory category : categories)
        column->addWidget(_uploadCategoryCard(category));
    column->addStretch(1);
    QWidget* drop = _uploadDestinationControls(accent);
    // Makes the drop area take the colour of the selected category. The property is set after the
    // controls have run their first update, which is why the update reads it anew each time.
    drop->setProperty("followCategory", true);
    auto* box = new UploadWorkspaceBox(cards, drop);
    box->setObjectName(QStringLiteral("upload-workspace"));
    return box;
}

// Builds the drop area once and then leaves its content to the update function at the end, which
// fills in texts, colours, the visible page and the list. The parts are shared between the update,
// the scroll handler and the click handler, so they all see the same scroll key, keys and
// delegate.
QWidget* UploaderWorkspaceScreenState::_uploadDestinationControls(QColor accent)
{
    auto parts = std::make_shared<DropParts>();
    auto* area = new DropArea;
    parts->area = area;
    parts->fixedAccent = accent;
    area->setObjectName(QStringLiteral("upload-drop-area"));
    area->accent = accent;
    area->busy = [this] { return _uploading || _checking; };
    const ui::UiContextPtr context = context_;
    area->dragging = [this, context](bool on) {
        // The context is a copy, so it can be asked even when the screen is gone. It must be
        // tested before anything that goes through this.
        if (!context->mounted()) return;
        if (on && (_uploading || _checking)) return;
        // A leave event without a drag in progress changes nothing, so no refresh is needed. A
        // drag that enters while the panel is busy is likewise not recorded.
        if (!on && !_dragging) return;
        _dragging = on;
        refresh();
    };
    area->dropped = [this](QStringList paths) { startDetached(_handleDrop(std::move(paths))); };

    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(10);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    parts->badge = new QLabel(area);
    parts->badge->setObjectName(QStringLiteral("upload-badge"));
    parts->badge->setFixedSize(40, 40);
    parts->badge->setAlignment(Qt::AlignCenter);
    heading->addWidget(parts->badge);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    parts->title = new ui::PlainLabel(QString(), area);
    parts->title->setObjectName(QStringLiteral("upload-title"));
    QFont titleFont = parts->title->font();
    titleFont.setBold(true);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    parts->title->setFont(titleFont);
    titles->addWidget(parts->title);
    parts->line = new ui::PlainLabel(QString(), area);
    parts->line->setObjectName(QStringLiteral("upload-line"));
    parts->line->setWordWrap(true);
    parts->line->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
    titles->addWidget(parts->line);
    heading->addLayout(titles, 1);
    parts->busyRow = new QWidget(area);
    auto* busyLayout = new QHBoxLayout(parts->busyRow);
    busyLayout->setContentsMargins(0, 0, 0, 0);
    busyLayout->addWidget(new ui::BusyIndicator(parts->busyRow, 16));
    parts->busyText = new ui::PlainLabel(QString(), parts->busyRow);
    parts->busyText->setObjectName(QStringLiteral("upload-busy-text"));
    busyLayout->addWidget(parts->busyText);
    heading->addWidget(parts->busyRow);
    column->addLayout(heading);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    parts->files = new QPushButton(QStringLiteral("Choose files"), area);
    parts->files->setObjectName(QStringLiteral("upload-choose-files"));
    parts->files->setAutoDefault(false);
    parts->folder = new QPushButton(QStringLiteral("Choose folder"), area);
    parts->folder->setObjectName(QStringLiteral("upload-choose-folder"));
    parts->folder->setAutoDefault(false);
    connect(parts->files, &QPushButton::clicked, area, [this] { startDetached(_selectFiles()); });
    connect(parts->folder, &QPushButton::clicked, area, [this] { startDetached(_selectFolder()); });
    buttons->addWidget(parts->files);
    buttons->addWidget(parts->folder);
    buttons->addStretch(1);
    column->addLayout(buttons);
    parts->error = new ui::PlainLabel(QString(), area);
    parts->error->setObjectName(QStringLiteral("upload-error"));
    parts->error->setWordWrap(true);
    parts->error->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::warning.name()));
    column->addWidget(parts->error);

    auto* box = new QWidget(area);
    box->setObjectName(QStringLiteral("upload-list-box"));
    // The height is fixed, so the panel does not jump when the pages change or the list grows;
    // longer lists scroll inside.
    box->setFixedHeight(300);
    box->setStyleSheet(QStringLiteral("#upload-list-box { background: rgba(0,0,0,0.18); border-radius: 12px; }"));
    parts->box = new QStackedLayout(box);
    parts->checkingPage = _uploadPanelProgress(accent, QStringLiteral("Checking file compatibility…"));
    parts->loadingPage = _uploadPanelProgress(accent, QStringLiteral("Loading uploaded files…"));
    parts->emptyPage = new QWidget;
    {
        auto* empty = new QVBoxLayout(parts->emptyPage);
        empty->addStretch(1);
        auto* cloud = new QLabel(parts->emptyPage);
        cloud->setPixmap(ui::icon(QStringLiteral("cloud_upload"), 56, withAlpha(ui::colors::text, 0.5)).pixmap(56, 56));
        empty->addWidget(cloud, 0, Qt::AlignHCenter);
        parts->emptyTitle = new ui::PlainLabel(QString(), parts->emptyPage);
        parts->emptyTitle->setObjectName(QStringLiteral("upload-empty-title"));
        empty->addWidget(parts->emptyTitle, 0, Qt::AlignHCenter);
        auto* hint = new ui::PlainLabel(QStringLiteral("Unsupported files are skipped automatically."), parts->emptyPage);
        hint->setObjectName(QStringLiteral("upload-empty-hint"));
        hint->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
        empty->addWidget(hint, 0, Qt::AlignHCenter);
        empty->addStretch(1);
    }
    parts->list = new QListView;
    parts->list->setObjectName(QStringLiteral("upload-list"));
    parts->list->setFrameShape(QFrame::NoFrame);
    parts->list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    parts->list->setSelectionMode(QAbstractItemView::NoSelection);
    // Heights differ with the kind of item, the progress bar and the length of a failure text, so
    // the view has to ask for each size.
    parts->list->setUniformItemSizes(false);
    // The size hint depends on the width, so the items have to be laid out again when the view is
    // resized.
    parts->list->setResizeMode(QListView::Adjust);
    parts->list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    parts->model = new QStandardItemModel(parts->list);
    parts->list->setModel(parts->model);
    parts->delegate = new UploadListDelegate(backend_, _selectedProject ? _selectedProject->id : QString(), accent,
                                             parts->list);
    parts->delegate->trailing = 96;
    parts->delegateProject = _selectedProject ? _selectedProject->id : QString();
    parts->delegateAccent = accent;
    parts->list->setItemDelegate(parts->delegate);
    parts->box->addWidget(parts->checkingPage);
    parts->box->addWidget(parts->loadingPage);
    parts->box->addWidget(parts->list);
    parts->box->addWidget(parts->emptyPage);
    column->addWidget(box);

    connect(parts->list->verticalScrollBar(), &QScrollBar::valueChanged, parts->list, [parts](int value) {
        // Saves the position under the current place. During an update the key is empty, so the
        // jumps caused by clearing and filling the model are not saved.
        if (!parts->scrollKey.isEmpty()) scrollPositions()[parts->scrollKey] = value;
    });
    // A tap on a stored file opens its preview through a thumbnail made for it.
    connect(parts->list, &QListView::clicked, parts->list, [this, parts](const QModelIndex& index) {
        if (static_cast<UploadListItem::Kind>(index.data(list_roles::kind).toInt()) != UploadListItem::Kind::stored)
            return;
        if (!_selectedProject) return;
        const auto file = index.data(thumbnail_roles::file).value<DesktopDownloadFile>();
        // The project and the file are copies. The functions made from them can run after the
        // selection has changed or the model has been filled again.
        const UploaderProject project = *_selectedProject;
        const bool canDelete = _workspace && _workspace->profileType == u"photographer" && project.source != u"mega";
        DeleteAction del;
        // The delete action stays empty unless the profile is a photographer's and the project's
        // source allows it, so it is passed on without a function to call.
        if (canDelete) del = [this, project, file] { return _deletePreviewFile(project, file); };
        auto* thumbnail = new ProjectFileThumbnail(backend_, project.id, file, parts->area->accent, 54, 54, {}, {},
                                                   del, parts->list);
        // The thumbnail stays hidden and serves just to run its own click handling, which the
        // painted tiles lack. It is destroyed when control returns to the event loop, not in the
        // middle of its own click.
        thumbnail->hide();
        thumbnail->click();
        thumbnail->deleteLater();
    });

    // Brings the whole drop area in line with the state. The order in the second half matters:
    // stop recording the scroll position, match the model to the items, fill in the roles and
    // buttons, lay out, restore the position, then record again.
    const auto update = [this, parts] {
        DropArea* area = parts->area;
        const bool followCategory = area->property("followCategory").toBool();
        const QColor accent = followCategory ? _uploadCategoryTheme(_selectedCategory) : parts->fixedAccent;
        area->accent = accent;
        area->setHighlighted(_dragging);
        area->update();
        const bool busy = _uploading || _checking;
        const bool privateCollection = isPrivate(_selectedProject);
        const QString badgeIcon = _dragging            ? QStringLiteral("download")
                                  : privateCollection ? QStringLiteral("photo_library")
                                                      : categoryIconName(_selectedCategory);
        parts->badge->setPixmap(ui::icon(badgeIcon, 21, accent).pixmap(21, 21));
        parts->badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                                        .arg(withAlpha(accent, 0.16).name(QColor::HexArgb)));
        parts->title->setText(_dragging            ? QStringLiteral("DROP TO UPLOAD")
                              : privateCollection ? QStringLiteral("PHOTOS & VIDEOS")
                                                  : uploadCategoryLabel(_selectedCategory).toUpper() + u" UPLOAD"_qs);
        parts->line->setText(_dragging ? QStringLiteral("Release the files or folder anywhere inside this panel.")
                                       : QStringLiteral("Drag and drop files or folders here, or choose them below. "
                                                        "Upload starts automatically."));
        parts->busyRow->setVisible(busy);
        parts->busyText->setText(_checking ? QStringLiteral("Checking files…") : QStringLiteral("Uploading…"));
        parts->files->setEnabled(!busy);
        parts->folder->setEnabled(!busy);
        parts->files->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                                   "border-radius: 8px; padding: 8px 16px; font-weight: 600; }"
                                                   "QPushButton:disabled { background: %3; }")
                                        .arg(accent.name(), isDark(accent) ? QStringLiteral("#ffffff")
                                                                           : ui::colors::surface.name(),
                                             withAlpha(accent, 0.35).name(QColor::HexArgb)));
        parts->error->setText(_lastError.value_or(QString()));
        parts->error->setVisible(_lastError.has_value());
        parts->emptyTitle->setText(_dragging ? QStringLiteral("Release to start uploading")
                                             : QStringLiteral("Drag files or folders here"));

        const std::vector<UploadListItem> items = composeUploadList(*this);
        const int n = static_cast<int>(items.size());
        // Items win over both progress pages, so a check that runs while files are listed does not
        // hide them. With an empty list the check is named before loading, and the empty page
        // appears only when neither is going on.
        if (_checking && n == 0)
            parts->box->setCurrentWidget(parts->checkingPage);
        else if (_loadingStoredFiles && n == 0)
            parts->box->setCurrentWidget(parts->loadingPage);
        else if (n > 0)
            parts->box->setCurrentWidget(parts->list);
        else
            parts->box->setCurrentWidget(parts->emptyPage);

        const QString scrollKey = u"upload-files-"_qs + (_selectedProject ? _selectedProject->id : QString()) + u"-"_qs
                                  + uploadCategoryMemberName(_selectedCategory);
        parts->list->setProperty("scrollKey", scrollKey);
        // Compared before the key is cleared on the next line; afterwards the old place is no
        // longer known and each refresh would look like a change of place.
        const bool newPlace = scrollKey != parts->scrollKey;
        parts->scrollKey.clear();

        // Tiles by identity: the same keys in the same order are updated in place.
        std::vector<QString> keys;
        for (const UploadListItem& item : items)
            keys.push_back(itemKey(item));
        // A different length, order or identity rebuilds the model. Progress and status changes
        // keep the keys, so they just rewrite roles below and the buttons stay as they are.
        if (keys != parts->keys) {
            // The buttons have to be taken off while their indexes still exist, which is before
            // the model is cleared.
            for (int i = 0; i < parts->model->rowCount(); ++i)
                parts->list->setIndexWidget(parts->model->index(i, 0), nullptr);
            parts->model->clear();
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto* entry = new QStandardItem;
                entry->setData(keys[i], thumbnail_roles::key);
                entry->setEditable(false);
                parts->model->appendRow(entry);
            }
            parts->keys = keys;
        }
        // Thumbnail addresses belong to one collection.
        const QString projectId = _selectedProject ? _selectedProject->id : QString();
        if (projectId != parts->delegateProject || accent != parts->delegateAccent) {
            UploadListDelegate* previous = parts->delegate;
            parts->delegate = new UploadListDelegate(backend_, projectId, accent, parts->list);
            parts->delegate->trailing = 96;
            parts->list->setItemDelegate(parts->delegate);
            // A view does not own its delegate, so the old one would stay with the list until the
            // list is destroyed. It is deleted later, after the view has taken the new one.
            previous->deleteLater();
            parts->delegateProject = projectId;
            parts->delegateAccent = accent;
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const UploadListItem& item = items[i];
            QStandardItem* entry = parts->model->item(static_cast<int>(i));
            entry->setData(static_cast<int>(item.kind), list_roles::kind);
            QWidget* trailing = nullptr;
            if (item.kind == UploadListItem::Kind::row) {
                const UploadRow& row = *item.row;
                entry->setData(QFileInfo(row.file).fileName(), list_roles::title);
                entry->setData(row.detail ? row.status + u" · "_qs + *row.detail : row.status, list_roles::subtitle);
                // A failed row shows its full text over as many lines as it needs; other rows are
                // cut at two lines.
                entry->setData(row.failed, list_roles::wholeText);
                // The bar appears once some progress has been made and goes away after the
                // transfer. A row at 0 gets −1, and so does one that was transferred and waits for
                // its scan.
                entry->setData(row.progress > 0 && !row.transferred ? row.progress : -1.0, list_roles::progress);
                entry->setData(row.failed        ? u"error_outline"_qs
                               : row.transferred ? u"hourglass_empty"_qs
                                                 : u"cloud_upload"_qs,
                               list_roles::icon);
                entry->setData(row.failed ? ui::colors::warning : accent, list_roles::iconColor);
                if (row.failed) {
                    const Json* failedScan = nullptr;
                    for (const Json& scan : _scanEntries) {
                        // A failed row hides the scan entry with the same id from the list, so
                        // that entry's Dismiss button has to appear on the row. A row without a
                        // file id cannot match and gets the local button below.
                        if (row.fileId && idOf(scan) == idOf(row.fileId) && _isFailedScan(scan)) {
                            failedScan = &scan;
                            break;
                        }
                    }
                    if (failedScan) {
                        trailing = _scanDismissButton(*failedScan);
                    } else {
                        // This button removes the row from the local list and makes no call to the
                        // server, since no failed scan is known for it.
                        auto* dismiss = new QPushButton(QStringLiteral("Dismiss"));
                        dismiss->setObjectName(QStringLiteral("upload-row-dismiss"));
                        dismiss->setFlat(true);
                        dismiss->setEnabled(!_uploading);
                        // The button must not keep the row alive. If the row is already gone, the
                        // lock gives null, which matches no entry, and nothing is erased.
                        const std::weak_ptr<UploadRow> weak = item.row;
                        connect(dismiss, &QPushButton::clicked, dismiss, [this, weak] {
                            // Tested again at the click, because an upload may have started after
                            // the button was last enabled.
                            if (_uploading) return;
                            const std::shared_ptr<UploadRow> target = weak.lock();
                            std::erase(_uploadRows, target);
                            refresh();
                        });
                        trailing = dismiss;
                    }
                }
            } else if (item.kind == UploadListItem::Kind::scan) {
                const QString state = textOf(item.scan, "state");
                // Both states show the hourglass in the accent colour; the rest get the warning
                // look. The Dismiss button follows its own test, so an entry with an unknown state
                // has the warning icon but no button.
                const bool waiting = state == u"waiting" || state == u"checking";
                // The type is checked too, because textOf would turn a number or an object into
                // JSON text and show that as the file name.
                entry->setData(item.scan.contains("fileName") && item.scan["fileName"].is_string()
                                   ? textOf(item.scan, "fileName")
                                   : QStringLiteral("File"),
                               list_roles::title);
                entry->setData(_scanStatus(item.scan), list_roles::subtitle);
                entry->setData(false, list_roles::wholeText);
                entry->setData(-1.0, list_roles::progress);
                entry->setData(waiting ? u"hourglass_empty"_qs : u"error_outline"_qs, list_roles::icon);
                entry->setData(waiting ? accent : ui::colors::warning, list_roles::iconColor);
                trailing = _scanDismissButton(item.scan);
            } else {
                entry->setData(QVariant::fromValue(item.stored), thumbnail_roles::file);
                entry->setData(item.stored.name, list_roles::title);
                entry->setData((isPrivate(_selectedProject) ? u"Uploaded"_qs : u"Ready for share"_qs) + u" · "_qs
                                   + _formatBytes(item.stored.size),
                               list_roles::subtitle);
                entry->setData(false, list_roles::wholeText);
                entry->setData(-1.0, list_roles::progress);
            }
            // The whole name, as plain text, where the tile cuts it.
            entry->setData(ui::plainToolTip(entry->data(list_roles::title).toString()), Qt::ToolTipRole);
            // Tells the delegate to keep space free for the button. It has to be set before the
            // layout below, since the text width and so the item's height depend on it.
            entry->setData(trailing != nullptr, Qt::UserRole + 20);
            const QModelIndex index = entry->index();
            QWidget* holder = parts->list->indexWidget(index);
            auto* shown = holder ? holder->findChild<QPushButton*>() : nullptr;
            // The name decides whether the button can stay. A scan button carries its file id in
            // its name, and a plain one sits on a tile whose key names the same row, so the
            // existing connection still has the right target. Keeping the widget also keeps a
            // press or the focus on it while progress updates arrive.
            if (trailing && shown && shown->objectName() == trailing->objectName()) {
                // The same button as before: only its state changes.
                shown->setEnabled(trailing->isEnabled());
                // The new button was made just to read its enabled state. It has no parent yet, so
                // it has to be deleted here.
                delete trailing;
            } else if (trailing) {
                // The holder covers the whole tile and pushes the button to the right edge.
                // setIndexWidget gives it to the view, which also removes the widget that was
                // there before.
                holder = new QWidget;
                holder->setAttribute(Qt::WA_TranslucentBackground);
                auto* line = new QHBoxLayout(holder);
                line->setContentsMargins(0, 0, 12, 0);
                line->addStretch(1);
                line->addWidget(trailing);
                parts->list->setIndexWidget(index, holder);
            } else if (holder) {
                parts->list->setIndexWidget(index, nullptr);
            }
        }
        // Roles that affect the height may have changed, so all items are laid out again. This
        // comes before the scroll position is set, because a scroll bar limits its value to its
        // current range.
        parts->list->doItemsLayout();
        // The saved position is applied just when the collection or the category has changed.
        // Other refreshes leave the scroll bar to the user; a place without a saved position
        // starts at the top.
        if (newPlace) {
            const auto saved = scrollPositions().find(scrollKey);
            parts->list->verticalScrollBar()->setValue(saved == scrollPositions().end() ? 0 : saved->second);
        }
        // Recording starts again only now, after the position is restored, so a value cut short by
        // the bar's range does not replace the saved one.
        parts->scrollKey = scrollKey;
    };
    update();
    connect(this, &UploaderWorkspaceScreenState::changed, area, update);
    return area;
}

// Returns null when the entry is not a failed scan or has no string id, because the dismissal
// needs an id to send; callers must expect that. The button has no parent, so the caller owns it
// until it is placed in a layout.
QWidget* UploaderWorkspaceScreenState::_scanDismissButton(Json entry)
{
    if (!_isFailedScan(entry)) return nullptr;
    const Json id = idOf(entry);
    if (!id.is_string()) return nullptr;
    const QString fileId = QString::fromStdString(id.get<std::string>());
    auto* button = new QPushButton(QStringLiteral("Dismiss"));
    button->setObjectName(u"scan-dismiss-"_qs + fileId);
    button->setFlat(true);
    // Disabled while this id is being dismissed or any upload runs. Each refresh makes a button
    // with the current state, and the panel copies that state to the button already shown.
    button->setEnabled(!_dismissingScanIds.contains(fileId) && !_uploading);
    connect(button, &QPushButton::clicked, button, [this, fileId] { startDetached(_dismissFailedScan(fileId)); });
    return button;
}

// Tells the backend to drop the failed upload, then removes its traces from the local lists. The
// id is in _dismissingScanIds from before the call until after it, which disables the button and
// turns away a second call for the same id.
QCoro::Task<void> UploaderWorkspaceScreenState::_dismissFailedScan(QString fileId)
{
    if (!_selectedProject || _dismissingScanIds.contains(fileId)) co_return;
    // Copied into the coroutine, because the screen can go away while it waits for the backend.
    // After the wait, nothing of the screen is touched until mounted() has been asked.
    const ui::UiContextPtr context = context_;
    const std::shared_ptr<CreatorBackend> backend = backend_;
    _dismissingScanIds.insert(fileId);
    refresh();
    const QString projectId = _selectedProject->id;
    std::exception_ptr failure;
    try {
        co_await backend->dismissFailedUpload(projectId, fileId);
    } catch (...) {
        // The error is kept and handled after the block, so success and failure both pass the
        // mounted test and the cleanup at the end.
        failure = std::current_exception();
    }
    if (!context->mounted()) co_return;
    if (!failure) {
        // The id is remembered because the rows may have to stay for now; composeUploadList skips
        // rows whose id is in this set.
        _dismissedScanIds.insert(fileId);
        const Json id(fileId.toStdString());
        // The set hides rows but not scan entries, so the entry has to be taken out here or it
        // would still be listed.
        std::erase_if(_scanEntries, [&](const Json& entry) { return idOf(entry) == id; });
        // During an upload _uploadRows is left as it is and the dismissed row is merely hidden.
        if (!_uploading) {
            std::erase_if(_uploadRows, [&](const std::shared_ptr<UploadRow>& row) { return row->fileId == fileId; });
        }
    } else if (_selectedProject && _selectedProject->id == projectId) {
        context->showNotice(u"Could not dismiss the upload. "_qs + _cleanError(failure));
    }
    // Reached after success and after failure, so a failed attempt enables the button again for
    // another try. The refresh must follow the removal to show that.
    _dismissingScanIds.remove(fileId);
    refresh();
}

} // namespace vorqa
