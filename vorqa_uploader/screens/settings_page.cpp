/*
 * Lays out the parts both settings pages are built from. TwoCardPage picks its direction from its
 * own width on each resize and touches the layout again only when that choice changes. WrappingRow
 * has one pass that either measures or places its children, so the height it reports and the rows
 * it draws agree. The save button has two looks, switched by one setter, and the helpers at the
 * end make the widgets that fill a card.
 */
#include "vorqa_uploader/screens/settings_page.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/busy_indicator.h"
#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "vorqa_uploader/screens/text_style.h"

namespace vorqa {
namespace {

constexpr int marginLeft = 28, marginTop = 20, marginRight = 28, marginBottom = 32;

} // namespace

SettingsSaveButton::SettingsSaveButton(const QString& name, QWidget* parent) : QWidget(parent)
{
    // A hidden ring takes no room in the row, so the button moves aside only while saving.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    ring_ = new ui::BusyIndicator(this, 17);
    ring_->hide();
    row->addWidget(ring_);
    button_ = new QPushButton(this);
    button_->setObjectName(name);
    button_->setProperty("filled", true);
    button_->setAutoDefault(false);
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &SettingsSaveButton::clicked);
    // Gives the button its first text and icon; nothing above sets them.
    setSaving(false);
}

void SettingsSaveButton::setSaving(bool saving)
{
    ring_->setVisible(saving);
    button_->setText(saving ? QStringLiteral("Saving\u2026") : QStringLiteral("Save settings"));
    button_->setIcon(saving ? QIcon() : ui::icon(QStringLiteral("check"), 18, ui::colors::onAccent));
    // A disabled button emits no click, so this button cannot start a second save.
    button_->setEnabled(!saving);
}

TwoCardPage::TwoCardPage(QWidget* first, QWidget* second, int maxWidth, int breakpoint, int firstStretch,
                         int secondStretch, QWidget* parent)
    : QWidget(parent), first_(first), second_(second), maxWidth_(maxWidth), breakpoint_(breakpoint),
      firstStretch_(firstStretch), secondStretch_(secondStretch)
{
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    auto* centred = new QHBoxLayout(body);
    centred->setContentsMargins(marginLeft, marginTop, marginRight, marginBottom);
    content_ = new QWidget(body);
    content_->setMaximumWidth(maxWidth_);
    cards_ = new QBoxLayout(QBoxLayout::TopToBottom, content_);
    cards_->setContentsMargins(0, 0, 0, 0);
    cards_->addWidget(first_);
    cards_->addWidget(second_);
    centred->addStretch(1);
    // Stretch 100 against 1 on each side gives the content nearly all the width until its maximum;
    // what is left over is then split evenly.
    centred->addWidget(content_, 100);
    centred->addStretch(1);
    // The body needs its layout before it goes into the scroll area, which owns it from here on.
    scroll->setWidget(body);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);
    arrange();
}

int TwoCardPage::availableWidth(int pageWidth) const
{
    return std::min(maxWidth_, pageWidth - marginLeft - marginRight);
}

void TwoCardPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TwoCardPage::arrange()
{
    // A page 1000 wide leaves 1000 - 28 - 28 = 944 for the cards. The breakpoint must not exceed
    // maxWidth_, or this is never true.
    const bool wide = availableWidth(width()) >= breakpoint_;
    // sideBySide_ starts false, so without arranged_ a page that begins narrow would return here
    // with its spacing unset.
    if (arranged_ && wide == sideBySide_) return;
    arranged_ = true;
    sideBySide_ = wide;
    cards_->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    cards_->setSpacing(wide ? 24 : 20);
    // Stretch acts along the layout's direction; left in place when stacked, it would share out
    // height instead of width.
    cards_->setStretch(0, wide ? firstStretch_ : 0);
    cards_->setStretch(1, wide ? secondStretch_ : 0);
    // Side by side, the shorter card keeps its own height instead of growing to match the taller
    // one.
    cards_->setAlignment(first_, wide ? Qt::AlignTop : Qt::Alignment());
    cards_->setAlignment(second_, wide ? Qt::AlignTop : Qt::Alignment());
}

void WrappingRow::add(QWidget* child)
{
    child->setParent(this);
    children_.append(child);
    // The size hints depend on the children, so the outer layout has to ask again. Placing waits
    // for resizeEvent().
    updateGeometry();
}

int WrappingRow::arrange(int width, bool place) const
{
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* child : children_) {
        const QSize size = child->sizeHint();
        // At width 100 and gap 7, three children of 40 by 30 start at 0, 47 and 94; the third
        // would end at 134, so it wraps to y 37 and the total is 67. The test x > 0 keeps an
        // oversized first child from leaving an empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + gap_;
            rowHeight = 0;
        }
        if (place) child->setGeometry(x, y, size.width(), size.height());
        x += size.width() + gap_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}

int WrappingRow::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize WrappingRow::sizeHint() const
{
    int width = 0;
    for (QWidget* child : children_) width += child->sizeHint().width() + gap_;
    // The sum holds one gap too many, and with no children it would go negative. At exactly this
    // width everything fits on one row.
    return {std::max(0, width - gap_), arrange(std::max(0, width - gap_), false)};
}

QSize WrappingRow::minimumSizeHint() const
{
    int widest = 0;
    for (QWidget* child : children_) widest = std::max(widest, child->sizeHint().width());
    return {widest, arrange(widest, false)};
}

void WrappingRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange(width(), true);
}

QWidget* settingsCard(const QString& name, QVBoxLayout** column)
{
    // Has no parent yet: the layout that takes the card in also takes ownership.
    auto* card = new QFrame;
    card->setObjectName(name);
    card->setProperty("card", true);
    *column = new QVBoxLayout(card);
    (*column)->setContentsMargins(20, 18, 20, 20);
    (*column)->setSpacing(12);
    return card;
}

ui::PlainLabel* settingsHeading(const QString& text, QWidget* parent, double scale)
{
    auto* heading = new ui::PlainLabel(text, parent);
    QFont font = heading->font();
    // Relies on a font sized in points; one sized in pixels reports -1 here.
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    heading->setFont(font);
    return heading;
}

ui::PlainLabel* settingsNote(const QString& text, QWidget* parent, bool small)
{
    auto* note = new ui::PlainLabel(text, parent);
    note->setWordWrap(true);
    if (small) {
        QFont font = note->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        note->setFont(font);
    }
    setTextColor(note, ui::colors::mutedText);
    return note;
}

} // namespace vorqa
