/*
 * Lays out and paints the workspace's own buttons, cards and switches. Setters store a value and
 * ask for a repaint, and the paint handlers draw from the stored values alone. In the ladder items
 * and area segments a selection change moves lit_ between 0 and 1, at once or through an
 * animation, and the colours follow it. The two flows use one routine both to measure and to
 * place, so the height they report matches the geometry they apply.
 */
#include "vorqa_uploader/screens/workspace/workspace_widgets.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/icons.h"
#include "platform/ui/image_loader.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/screens/text_style.h"
#include "vorqa_uploader/screens/workspace/workspace_rules.h"

namespace vorqa {
namespace {

constexpr int animationMs = 180;

// Blends each channel in a straight line: t = 0 gives from, t = 1 gives to, and red 0.2 to 0.6 at
// t = 0.25 gives 0.3. Keep t within 0 to 1, or a channel may leave the range QColor accepts.
QColor mix(const QColor& from, const QColor& to, double t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t, from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t, from.alphaF() + (to.alphaF() - from.alphaF()) * t);
}

// Takes the colour by value, so the shared palette entry keeps its own alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

void startLit(QVariantAnimation& animation, double from, bool selected)
{
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(selected ? 1.0 : 0.0);
    animation.start();
}

// The width is held at zero or more, since a narrow widget can make the caller's subtraction
// negative.
QString elided(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, width));
}

} // namespace

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int spacing, Qt::Alignment rows) : QLayout(parent), gap_(spacing), rows_(rows)
{
    // arrange() fills the whole rectangle without taking margins off, so they have to be zero.
    setContentsMargins(0, 0, 0, 0);
}

// Frees the layout items only; the widgets inside them belong to their parent widget.
FlowLayout::~FlowLayout()
{
    for (QLayoutItem* item : items_) delete item;
}

// The layout owns the item from here on. The order of adding is the order in the rows.
void FlowLayout::addItem(QLayoutItem* item)
{
    items_.push_back(item);
}

int FlowLayout::count() const
{
    return static_cast<int>(items_.size());
}

// Qt walks a layout by raising the index until it gets null, so an index past the end has to be
// answered, not treated as an error.
QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller, who must delete the item.
QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// Removes the widgets as well as their items. The widget is read before its item is deleted, and
// it goes through deleteLater() so that a clear started by a click on one of these widgets does
// not destroy it inside its own signal.
void FlowLayout::clear()
{
    while (QLayoutItem* item = takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
}

// A dry run of arrange(): the zero height of the rectangle is not used in the result.
int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// The size with all items on one row. Widths 100 and 50 with a gap of 8 give 158, and the height
// is that of the tallest item. Empty items, such as hidden widgets, add neither width nor gap.
QSize FlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width() + (width ? gap_ : 0);
        height = std::max(height, hint.height());
    }
    return {width, height};
}

// The largest single item is enough, because rows can wrap down to one item each.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

// Returns the height used and moves items only when apply is set. With width 200, gap 10 and items
// 90, 90 and 60 wide, the first two take 190; the third would need 260, so it starts a second row.
// If both rows are 30 high, the result is 30 + 10 + 30 = 70.
int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    // Rows first, then each row placed from the left or the right.
    std::vector<std::vector<QLayoutItem*>> rows(1);
    int used = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // An item wider than the rectangle is cut to its width. The same limit is applied again
        // below, so that measuring and placing agree.
        const int width = std::min(item->sizeHint().width(), rect.width());
        // The first item of a row is taken without a check; otherwise one that does not fit would
        // leave an empty row behind.
        if (!rows.back().empty() && used + gap_ + width > rect.width()) {
            rows.emplace_back();
            used = 0;
        }
        used += (rows.back().empty() ? 0 : gap_) + width;
        rows.back().push_back(item);
    }
    int y = rect.y();
    for (const auto& row : rows) {
        // The list starts with one row, which stays empty when there is nothing to show.
        if (row.empty()) continue;
        int rowWidth = 0;
        int rowHeight = 0;
        for (QLayoutItem* item : row) {
            rowWidth += (rowWidth ? gap_ : 0) + std::min(item->sizeHint().width(), rect.width());
            rowHeight = std::max(rowHeight, item->sizeHint().height());
        }
        // QRect::right() is the last pixel inside, hence the + 1: in a rectangle 200 wide at x =
        // 0, a row of 190 starts at 199 + 1 - 190 = 10.
        int x = (rows_ & Qt::AlignRight) ? rect.right() + 1 - rowWidth : rect.x();
        for (QLayoutItem* item : row) {
            const int width = std::min(item->sizeHint().width(), rect.width());
            // Items get the full height of their row, so shorter ones are stretched to the
            // tallest.
            if (apply) item->setGeometry(QRect(x, y, width, rowHeight));
            x += width + gap_;
        }
        y += rowHeight + gap_;
    }
    // Takes off the gap added after the last row. Without rows that would be negative, so the
    // result stops at zero.
    return std::max(0, y - rect.y() - gap_);
}

// ---- AvatarButton ----

AvatarButton::AvatarButton(QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(38, 38);
    setCursor(Qt::PointingHandCursor);
    // Used for loading and holding the photo only, which is why its loaded signal has to trigger a
    // repaint of the button.
    image_ = new ui::NetworkImage(this);
    image_->hide(); // painted through the circle below
    connect(image_, &ui::NetworkImage::loaded, this, [this] { update(); });
}

void AvatarButton::setInitial(const QString& initial)
{
    initial_ = initial;
    update();
}

// The same address again is ignored, so repeated refreshes do not reload the photo. A new one
// drops the old picture at once, and the initial shows until the new picture is there.
void AvatarButton::setPhoto(const QUrl& url)
{
    if (url == photo_) return;
    photo_ = url;
    image_->clearImage();
    if (url.isEmpty()) {
        update();
        return;
    }
    ui::ImageRequest request;
    request.url = url;
    request.byteBudget = 8 * 1024 * 1024;
    // Twice the 38 pixels of the button's side.
    request.displayWidth = 76;
    // The photo comes from the service's own reply: https anywhere, plain http only on this computer.
    request.addressAllowed = [](const QUrl& address) {
        if (address.scheme() == u"https") return true;
        return address.scheme() == u"http" && (address.host() == u"127.0.0.1" || address.host() == u"localhost");
    };
    image_->setRequest(request);
}

bool AvatarButton::hasPhoto() const
{
    return image_->hasImage();
}

void AvatarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel is left free on each side, which keeps the smoothed edge inside the widget.
    const QRectF circle(0.5, 0.5, width() - 1.0, height() - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? ui::colors::accent : ui::colors::outline);
    painter.drawEllipse(circle);
    painter.setPen(isEnabled() ? ui::colors::onAccent : ui::colors::text);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(16);
    painter.setFont(font);
    painter.drawText(circle, Qt::AlignCenter, initial_);
    // The initial is already drawn and the photo goes over it, so an absent or failed photo leaves
    // the initial visible. The clip cuts the square picture area to the circle.
    if (image_->hasImage()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        painter.setClipPath(clip);
        painter.drawPixmap(circle.toRect(), image_->pixmap());
    }
}

// ---- LandingCard ----

LandingCard::LandingCard(const QString& title, const QString& subtitle, const QString& icon, QWidget* parent)
    : QAbstractButton(parent), title_(title)
{
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(190);
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(10);
    auto* tile = new QLabel(this);
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(ui::icon(icon, 26, ui::colors::accent).pixmap(26, 26));
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(ui::colors::surface.name()));
    column->addWidget(tile);
    column->addStretch(1);
    auto* titleRow = new QHBoxLayout;
    auto* titleLabel = new ui::PlainLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("landing-card-title"));
    QFont font = titleLabel->font();
    font.setPixelSize(19);
    font.setWeight(QFont::Black);
    titleLabel->setFont(font);
    titleRow->addWidget(titleLabel);
    auto* arrow = new QLabel(this);
    arrow->setPixmap(ui::icon(QStringLiteral("arrow_forward"), 20, ui::colors::accent).pixmap(20, 20));
    titleRow->addWidget(arrow);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    subtitle_ = new ui::PlainLabel(subtitle, this, 2);
    subtitle_->setObjectName(QStringLiteral("landing-card-subtitle"));
    setTextColor(subtitle_, ui::colors::mutedText);
    column->addWidget(subtitle_);
    // Clicks and hovering on the labels have to reach the card itself. This covers the children
    // that exist now; one added later needs the attribute too.
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Called last because it needs the label made above; it also sets the accessible name for the
    // first time.
    setSubtitle(subtitle);
}

// Keeps the spoken name in step with the label: the title Clients with the subtitle 4 active reads
// as "Clients. 4 active".
void LandingCard::setSubtitle(const QString& subtitle)
{
    subtitle_->setText(subtitle);
    setAccessibleName(title_ + QStringLiteral(". ") + subtitle);
}

QString LandingCard::subtitle() const
{
    return subtitle_->text();
}

// Paints only the card's background and border; the labels are child widgets and draw themselves
// on top. The border takes the accent colour for keyboard focus as well as for the mouse.
void LandingCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hasFocus() || underMouse() ? ui::colors::accent : ui::colors::outline, 1));
    painter.setBrush(ui::colors::card);
    // The inset of half a pixel centres the one-pixel border on whole pixels, so it stays sharp
    // and is not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

// ---- LandingCardFlow ----

LandingCardFlow::LandingCardFlow(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask for heightForWidth(), and the height would
    // not follow the number of rows.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The card becomes a child of the flow, and the parent layout is told that the size hint has
// changed. Positions are set in resizeEvent().
void LandingCardFlow::addCard(QAbstractButton* card)
{
    card->setParent(this);
    cards_.push_back(card);
    updateGeometry();
}

// Returns the total height and moves the cards only when apply is set. Three cards of height 190,
// two to a row, make two rows: 190 + 18 + 190 = 398.
int LandingCardFlow::place(int width, bool apply) const
{
    constexpr int gap = 18;
    // landingCardWidth() decides the columns: the full width means one card a row, any other
    // result means two. That result therefore has to leave room for two cards and the gap of 18.
    const int cardWidth = landingCardWidth(width);
    const int perRow = cardWidth == width ? 1 : 2;
    int y = 0;
    for (std::size_t i = 0; i < cards_.size(); i += static_cast<std::size_t>(perRow)) {
        int rowHeight = 190;
        for (int k = 0; k < perRow && i + static_cast<std::size_t>(k) < cards_.size(); ++k) {
            QAbstractButton* card = cards_[i + static_cast<std::size_t>(k)];
            // The tallest card sets the height of its row, with 190 as the least. heightForWidth()
            // is not positive for a card whose height does not depend on its width, and 190 stands
            // in then.
            rowHeight = std::max(rowHeight, card->heightForWidth(cardWidth) > 0 ? card->heightForWidth(cardWidth) : 190);
        }
        // A second pass, because the row's height is known only after all its cards were measured.
        for (int k = 0; k < perRow && i + static_cast<std::size_t>(k) < cards_.size(); ++k) {
            if (apply) cards_[i + static_cast<std::size_t>(k)]->setGeometry(k * (cardWidth + gap), y, cardWidth, rowHeight);
        }
        y += rowHeight + gap;
    }
    return std::max(0, y - gap);
}

int LandingCardFlow::heightForWidth(int width) const
{
    return place(width, false);
}

QSize LandingCardFlow::sizeHint() const
{
    // Measured at a sample width of 1000; the real height comes from heightForWidth().
    return {1000, place(1000, false)};
}

void LandingCardFlow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Uses the new size from the event and places the cards at once.
    place(event->size().width(), true);
}

// ---- LadderItem ----

LadderItem::LadderItem(QWidget* parent) : QAbstractButton(parent)
{
    // Twice the 53 that paintEvent() uses as the middle for the connecting lines; change them
    // together.
    setFixedHeight(106);
    setCursor(Qt::PointingHandCursor);
    animation_.setDuration(animationMs);
    // Each animation step stores the level and repaints, so paintEvent() needs to know nothing of
    // the animation.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        lit_ = value.toDouble();
        update();
    });
}

void LadderItem::setEntry(const QString& number, const QString& name, const QString& subtitle, bool first, bool last)
{
    number_ = number;
    name_ = name;
    subtitle_ = subtitle;
    first_ = first;
    last_ = last;
    setAccessibleName(number + QStringLiteral(". ") + name + QStringLiteral(". ") + subtitle);
    update();
}

// A visible item fades to its new state. One that is not visible jumps there, so it already looks
// right when first shown.
void LadderItem::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    if (isVisible()) {
        startLit(animation_, lit_, selected);
    } else {
        lit_ = selected ? 1 : 0;
        update();
    }
}

void LadderItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Tint and edge bar both fade in with lit_, and the tint reaches an alpha of 0.08 at most.
    if (lit_ > 0) {
        painter.fillRect(rect(), withAlpha(ui::colors::accent, 0.08 * lit_));
        painter.fillRect(QRect(width() - 4, 0, 4, height()), withAlpha(ui::colors::accent, lit_));
    }
    const int centreX = 25 + 6;
    const int centreY = height() / 2;
    painter.setPen(QPen(ui::colors::outline, 2));
    // The lines run from the edges to the middle, so those of neighbouring items meet and form one
    // ladder. The first item has none above and the last none below. The circle is drawn
    // afterwards and covers the joint.
    if (!first_) painter.drawLine(centreX, 0, centreX, height() - 53);
    if (!last_) painter.drawLine(centreX, 53, centreX, height());
    // Grows from 32 to 38 pixels as the item lights up; halfway it is 35.
    const double diameter = 32 + 6 * lit_;
    const QRectF circle(centreX - diameter / 2, centreY - diameter / 2, diameter, diameter);
    // The outline cannot blend with the fill, so it switches off past the halfway point, where the
    // number below also changes colour.
    painter.setPen(lit_ > 0.5 ? Qt::NoPen : QPen(ui::colors::mutedText, 1));
    painter.setBrush(mix(ui::colors::surface, ui::colors::accent, lit_));
    painter.drawEllipse(circle);
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(lit_ > 0.5 ? ui::colors::onAccent : ui::colors::text);
    painter.drawText(circle, Qt::AlignCenter, number_);

    const int left = 62;
    // Leaves room for the chevron: at a width of 300 the text ends at 264 and the chevron starts
    // at 268.
    const int right = width() - 36;
    QFont nameFont = painter.font();
    nameFont.setPixelSize(15);
    nameFont.setBold(true);
    painter.setFont(nameFont);
    painter.setPen(mix(ui::colors::text, ui::colors::accent, lit_));
    const QFontMetrics nameMetrics(nameFont);
    painter.drawText(QRect(left, 26, right - left, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     elided(nameMetrics, name_, right - left));
    QFont subFont = painter.font();
    subFont.setPixelSize(12);
    subFont.setBold(false);
    painter.setFont(subFont);
    painter.setPen(ui::colors::mutedText);
    const QFontMetrics subMetrics(subFont);
    // At most two lines, the second cut with an ellipsis.
    const QRect subRect(left, 30 + nameMetrics.height(), right - left, subMetrics.height() * 2);
    QString first = subtitle_;
    QString second;
    if (subMetrics.horizontalAdvance(subtitle_) > subRect.width()) {
        // Shortens the text one character at a time until the first line fits.
        int cut = subtitle_.size();
        while (cut > 0 && subMetrics.horizontalAdvance(subtitle_.left(cut)) > subRect.width()) --cut;
        // Goes back to the last space so that no word is split. The search includes the position
        // of the cut itself: in "Share photos with clients" a cut at 12 lands on a space and keeps
        // "Share photos", while a cut at 10 goes back to 5 and keeps "Share". Without a space the
        // word is split where it stops fitting.
        const int space = subtitle_.lastIndexOf(QLatin1Char(' '), cut);
        if (space > 0) cut = space;
        first = subtitle_.left(cut);
        // Trimming removes the space at the break, which would otherwise indent the second line.
        second = elided(subMetrics, subtitle_.mid(cut).trimmed(), subRect.width());
    }
    painter.drawText(QRect(subRect.x(), subRect.y(), subRect.width(), subMetrics.height()), Qt::AlignLeft, first);
    if (!second.isEmpty()) {
        painter.drawText(QRect(subRect.x(), subRect.y() + subMetrics.height(), subRect.width(), subMetrics.height()),
                         Qt::AlignLeft, second);
    }
    const QPixmap chevron = ui::icon(QStringLiteral("chevron_right"), 22, mix(ui::colors::mutedText, ui::colors::accent, lit_))
                                .pixmap(22, 22);
    painter.drawPixmap(width() - 32, centreY - 11, chevron);
}

// ---- AreaSegment ----

AreaSegment::AreaSegment(const QString& title, const QString& icon, QWidget* parent)
    : QAbstractButton(parent), title_(title), icon_(icon)
{
    setMinimumHeight(84);
    setCursor(Qt::PointingHandCursor);
    // A click does not change the look by itself; the owner has to answer it with setSelected().
    setCheckable(false);
    animation_.setDuration(animationMs);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        lit_ = value.toDouble();
        update();
    });
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    // Together with the left margin of 16 this keeps the labels clear of the circle, which
    // paintEvent() draws 42 wide at x = 16.
    row->addSpacing(42); // the round icon is painted
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(4);
    auto* titleLabel = new ui::PlainLabel(title, this);
    QFont font = titleLabel->font();
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    titleLabel->setFont(font);
    titleRow->addWidget(titleLabel);
    afterTitle_ = titleRow;
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    summaryLabel_ = new ui::PlainLabel(QString(), this, 1);
    setTextColor(summaryLabel_, ui::colors::mutedText);
    column->addWidget(summaryLabel_);
    row->addLayout(column, 1);
    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(8);
    // paintEvent() reads this layout's position and count to place the selection mark.
    trailing_ = trailing;
    row->addLayout(trailing);
    // Lets clicks on the texts reach the segment.
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    summaryLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateName();
}

void AreaSegment::setSummary(const QString& summary)
{
    summary_ = summary;
    summaryLabel_->setText(summary);
    updateName();
}

// The accessible description changes at once, while the picture fades if the segment is visible
// and jumps if it is not.
void AreaSegment::setSelected(bool selected)
{
    if (selected == selected_) return;
    selected_ = selected;
    updateName();
    if (isVisible()) {
        startLit(animation_, lit_, selected);
    } else {
        lit_ = selected ? 1 : 0;
        update();
    }
}

void AreaSegment::updateName()
{
    setAccessibleName(title_ + QStringLiteral(". ") + summary_);
    setAccessibleDescription(selected_ ? QStringLiteral("Selected") : QString());
}

QSize AreaSegment::sizeHint() const
{
    // At least 260 by 84, and more when the labels or the trailing slot need it.
    return QAbstractButton::sizeHint().expandedTo(QSize(260, 84)).expandedTo(layout()->sizeHint());
}

QSize AreaSegment::minimumSizeHint() const
{
    // Allows shrinking to 180 by 84, but not below what the layout needs.
    return QSize(180, 84).expandedTo(layout()->minimumSize());
}

void AreaSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (lit_ > 0) {
        painter.fillRect(rect(), withAlpha(ui::colors::accent, 0.10 * lit_));
        painter.fillRect(QRect(0, height() - 3, width(), 3), withAlpha(ui::colors::accent, lit_));
    }
    const QRectF circle(16, height() / 2.0 - 21, 42, 42);
    painter.setPen(Qt::NoPen);
    // The circle keeps a quarter of the accent colour when idle and has all of it when selected.
    painter.setBrush(mix(ui::colors::surface, ui::colors::accent, 0.25 + 0.75 * lit_));
    painter.drawEllipse(circle);
    const QColor glyph = lit_ > 0.5 ? ui::colors::onAccent : ui::colors::text;
    // Taking 10 pixels off each side of the 42-pixel circle leaves 22, the size of the icon.
    painter.drawPixmap(circle.toRect().adjusted(10, 10, -10, -10), ui::icon(icon_, 22, glyph).pixmap(22, 22));
    // The veil covers what has been painted so far; the labels are child widgets and are drawn
    // after it.
    if (!isEnabled()) painter.fillRect(rect(), withAlpha(ui::colors::surface, 0.35));
    // Follows selected_ and not lit_, so the mark appears at once while the colours still fade.
    // With a filled trailing slot starting at 200 it sits at 172; with an empty one in a segment
    // 260 wide it sits at 226.
    if (selected_) {
        // The checked radio mark sits before the trailing slot.
        const int x = trailing_->geometry().isValid() && trailing_->count() ? trailing_->geometry().left() - 28
                                                                            : width() - 34;
        painter.drawPixmap(x, height() / 2 - 11,
                           ui::icon(QStringLiteral("radio_button_checked"), 22, ui::colors::accent).pixmap(22, 22));
    }
}

// ---- ValueSwitch ----

ValueSwitch::ValueSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(false);
    setFixedSize(48, 28);
    setCursor(Qt::PointingHandCursor);
    // A click only asks for the opposite value and leaves on_ as it is. The switch moves when the
    // owner calls setValue(), so it keeps showing the old value if the request is not granted.
    connect(this, &QAbstractButton::clicked, this, [this] { emit flipRequested(!on_); });
}

// Emits nothing, so it can be called while handling flipRequested() without starting a loop.
void ValueSwitch::setValue(bool on)
{
    on_ = on;
    setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
    update();
}

void ValueSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(2, 4, width() - 4, height() - 8);
    QColor fill = on_ ? ui::colors::accent : ui::colors::outline;
    if (!isEnabled()) fill = withAlpha(fill, 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At the fixed size of 48 by 28 the knob is 24 wide, a little taller than the 20-pixel track.
    // It sits at x = 2 when off and at 48 - 24 - 2 = 22 when on, which leaves the same margin on
    // both sides.
    const double knob = height() - 4;
    const double x = on_ ? width() - knob - 2 : 2;
    painter.setBrush(on_ ? ui::colors::onAccent : ui::colors::text);
    painter.drawEllipse(QRectF(x, 2, knob, knob));
}

} // namespace vorqa
