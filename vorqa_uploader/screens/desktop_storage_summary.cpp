/*
 * Builds the storage card in one pass from a workspace snapshot and a single reading of the clock.
 * The helpers draw the icons and make styled labels, `_bytes` turns counts into text, and the
 * constructor stacks the widgets from top to bottom, adding the optional rows when their
 * conditions hold. No label is updated afterwards, so showing changed numbers takes a new card.
 * The one later action is a click on the button, which runs the stored callback.
 */
#include "desktop_storage_summary.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_media/storage_policy.h"

namespace vorqa {
namespace {

constexpr int iconSize = 20;

// `paint` works in a 20 by 20 coordinate space while the pixmap holds 40 by 40 pixels, which keeps
// the icon sharp on dense screens. The ratio has to be set before the painter is created for that
// scaling to apply, and the fill is needed because a new pixmap starts with undefined contents.
QPixmap drawIcon(const std::function<void(QPainter&)>& paint)
{
    QPixmap pixmap(iconSize * 2, iconSize * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return pixmap;
}

QPixmap cloudIcon()
{
    return drawIcon([](QPainter& p) {
        QPainterPath cloud;
        // The circles and the rectangle overlap. Winding fill keeps the overlaps solid, where the
        // default odd-even rule would punch holes in them.
        cloud.setFillRule(Qt::WindingFill);
        cloud.addEllipse(QRectF(2, 8, 8, 8));
        cloud.addEllipse(QRectF(6, 4, 10, 10));
        cloud.addEllipse(QRectF(11, 8, 8, 8));
        cloud.addRect(QRectF(6, 11, 9, 5));
        p.fillPath(cloud.simplified(), ui::colors::accent);
    });
}

QPixmap tuneIcon()
{
    return drawIcon([](QPainter& p) {
        p.setPen(QPen(ui::colors::accent, 1.6, Qt::SolidLine, Qt::RoundCap));
        const double knobs[] = {13, 6, 11};
        for (int i = 0; i < 3; ++i) {
            // Gives three lines at y 5, 10 and 15, with their knobs at x 13, 6 and 11.
            const double y = 5 + i * 5;
            p.drawLine(QPointF(3, y), QPointF(17, y));
            p.setBrush(ui::colors::accent);
            p.drawEllipse(QPointF(knobs[i], y), 2, 2);
        }
    });
}

QPixmap bagIcon()
{
    return drawIcon([](QPainter& p) {
        p.setPen(QPen(ui::colors::accent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(4, 7, 12, 10), 1.5, 1.5);
        QPainterPath handle;
        handle.moveTo(7, 9);
        handle.lineTo(7, 6);
        // The arc starts at the left middle of its rectangle, (7, 5.5), and the negative sweep
        // runs clockwise over the top to (13, 5.5), so it joins the two straight sides.
        handle.arcTo(QRectF(7, 2, 6, 7), 180, -180);
        handle.lineTo(13, 9);
        p.drawPath(handle);
    });
}

// Wrapping is on by default, and callers that need one line switch it off. An empty `objectName`
// leaves the label unnamed.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {})
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    if (!objectName.isEmpty()) label->setObjectName(objectName);
    return label;
}

// Sets the colour twice because a style sheet rule outranks the palette when the label is painted,
// while code that asks the palette should still read the same colour. `name()` yields #rrggbb, so
// the style sheet half carries no alpha.
void setTextColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setStyleSheet(u"color: %1;"_qs.arg(color.name()));
}

// A small caption above a large value. The value's object name is derived from the caption, so
// "Total" becomes "storage-total"; rewording a caption also renames the label that lookups depend
// on.
QWidget* figure(const QString& caption, const QString& value, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* small = plainLabel(caption, box);
    small->setWordWrap(false);
    setTextColor(small, ui::colors::mutedText);
    auto* large = plainLabel(value, box, u"storage-"_qs + caption.toLower());
    large->setWordWrap(false);
    QFont font = large->font();
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setBold(true);
    large->setFont(font);
    column->addWidget(small);
    column->addWidget(large);
    return box;
}

} // namespace

// The unit is chosen from the raw count, before rounding, so 999'999 prints as "1000.0 KB". A
// negative count falls into the first branch and prints as plain bytes.
QString DesktopStorageSummary::_bytes(std::int64_t bytes)
{
    // QString::number rounds halves up on the exact double, unlike printf's round-to-even.
    const double b = static_cast<double>(bytes);
    if (bytes < 1'000) return QString::number(bytes) + u" B"_qs;
    if (bytes < 1'000'000) return QString::number(b / 1e3, 'f', 1) + u" KB"_qs;
    if (bytes < 1'000'000'000) return QString::number(b / 1e6, 'f', 1) + u" MB"_qs;
    if (bytes > 999'999'999'999) return QString::number(b / 1e12, 'f', 2) + u" TB"_qs;
    return QString::number(b / 1e9, 'f', 2) + u" GB"_qs;
}

// `workspace` must not be null, as it is dereferenced straight away. `onManage` may be empty, in
// which case a click does nothing.
DesktopStorageSummary::DesktopStorageSummary(UploaderWorkspacePtr workspace, std::function<void()> onManage,
                                             QWidget* parent)
    : QFrame(parent), workspace_(std::move(workspace)), onManage_(std::move(onManage))
{
    setObjectName(u"desktop-storage-summary"_qs);
    setProperty("card", true);
    // A child widget does not paint its own background by default; this fills it with the Window
    // colour set just below.
    setAutoFillBackground(true);
    QPalette cardPalette = palette();
    cardPalette.setColor(QPalette::Window, ui::colors::card);
    setPalette(cardPalette);

    const UploaderWorkspace& w = *workspace_;
    // Shared by the time-dependent questions below, so a plan cannot expire between two of them
    // and leave the card contradicting itself.
    const QDateTime now = QDateTime::currentDateTime();
    const bool professional = w.profileType == u"photographer";
    const bool usable = w.canUseStorage(now);
    const std::int64_t total = w.totalStorageBytes(now);
    // Strictly greater: a plan filled exactly to its limit is not over it. Without a usable plan
    // the total can be 0, and then a single stored byte counts as over.
    const bool overLimit = w.usedStorageBytes() > total;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 16);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setPixmap(cloudIcon());
    header->addWidget(icon);
    auto* title = plainLabel(professional ? u"Professional storage"_qs : u"Personal storage"_qs, this,
                             u"storage-title"_qs);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    layout->addLayout(header);

    auto* plan = plainLabel(usable ? w.storageLabel : u"No storage plan"_qs, this, u"storage-plan"_qs);
    setTextColor(plan, ui::colors::mutedText);
    layout->addWidget(plan);

    // A trial held by a profile that is not professional gets no notice, and neither does one that
    // can no longer be used.
    if (professional && w.isTrial() && usable) {
        auto* trial = plainLabel(professionalTrialNotice(w.storageLimitBytes), this, u"storage-trial-notice"_qs);
        setTextColor(trial, ui::colors::accent);
        QFont emphasised = trial->font();
        emphasised.setBold(true);
        trial->setFont(emphasised);
        layout->addWidget(trial);
        if (w.expiresAt) {
            layout->addWidget(plainLabel(QString::number(remainingStorageDays(*w.expiresAt, now)) +
                                             u" trial days remaining"_qs,
                                         this, u"storage-trial-days"_qs));
        }
    }

    // This text belongs to the free plan. Other plans over their limit are marked by the bar's
    // colour alone.
    if (w.isFree() && overLimit) {
        auto* notice = plainLabel(freeStorageOverLimitNotice(w.graceEndsAt, total, now), this,
                                  u"storage-over-limit-notice"_qs);
        setTextColor(notice, ui::colors::warning);
        layout->addWidget(notice);
    }

    auto* figures = new QHBoxLayout;
    figures->setSpacing(24);
    figures->addWidget(figure(u"Total"_qs, _bytes(total), this));
    // Shows stored bytes without reservations, although the over-limit test and the remaining
    // figure take those into account. With 240 MB stored and 20 MB reserved out of 250 MB, the
    // card reads 240.0 MB used and 0 B remaining.
    figures->addWidget(figure(u"Used"_qs, _bytes(w.storedBytes), this));
    figures->addWidget(figure(u"Remaining"_qs, _bytes(w.remainingStorageBytes(now)), this));
    figures->addStretch(1);
    layout->addLayout(figures);

    auto* bar = new QProgressBar(this);
    bar->setObjectName(u"storage-usage-progress"_qs);
    bar->setAccessibleName(u"Storage used"_qs);
    // The bar counts in thousandths. QProgressBar ignores a value outside its range, so the
    // fraction must stay within 0 to 1. `lround` takes halves away from zero: 1 byte of 2'000 is
    // 0.5 thousandths and shows as 1.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(std::lround(w.storageUsedFraction(now) * 1000.0)));
    bar->setTextVisible(false);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Highlight, overLimit ? ui::colors::warning : ui::colors::accent);
    bar->setPalette(barPalette);
    bar->setProperty("warning", overLimit); // the style sheet draws the chunk from this
    // The track in the card's own colour would vanish on the card.
    bar->setStyleSheet(u"QProgressBar { background: %1; }"_qs.arg(ui::colors::outline.name()));
    layout->addWidget(bar);

    if (w.reservedBytes > 0) {
        layout->addWidget(plainLabel(_bytes(w.reservedBytes) + u" reserved for transfers in progress."_qs, this,
                                     u"storage-reserved"_qs));
    }
    if (!usable) {
        auto* missing = plainLabel(
            professional ? u"Choose or renew a storage plan in the mobile app to continue uploading."_qs
                         : u"Personal Space requires a storage purchase. Shared projects can still be downloaded "
                           u"to your computer."_qs,
            this, u"storage-plan-required"_qs);
        setTextColor(missing, ui::colors::mutedText);
        layout->addWidget(missing);
    }

    auto* manage = new QPushButton(this);
    manage->setObjectName(u"storage-manage"_qs);
    manage->setFlat(true);
    manage->setText(usable ? u"Upgrade your storage plan"_qs : u"Buy storage in mobile app"_qs);
    manage->setIcon(QIcon(usable ? tuneIcon() : bagIcon()));
    manage->setCursor(Qt::PointingHandCursor);
    // With `this` as the context object the connection ends with the card. Nothing may touch the
    // card after the callback returns, since it may be gone by then.
    connect(manage, &QPushButton::clicked, this, [this] {
        // A copy: the callback may replace this card.
        auto callback = onManage_;
        if (callback) callback();
    });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(manage);
    buttonRow->addStretch(1);
    layout->addLayout(buttonRow);
}

} // namespace vorqa
