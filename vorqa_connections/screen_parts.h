#pragma once
// Small pieces the pool, block and editing-request screens share: coloured text, the thin busy bar
// and a body rebuilt from scratch on every state change.

#include <QColor>
#include <QLayout>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QString>
#include <QWidget>

#include "platform/ui/icons.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"

namespace vorqa {

inline void setTextColor(QWidget* widget, const QColor& color)
{
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

// A wrapped plain line in `color` (the text colour when invalid).
inline ui::PlainLabel* textLine(const QString& text, QWidget* parent, const QColor& color = {}, bool bold = false)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    if (color.isValid()) setTextColor(label, color);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// The thin indeterminate progress bar of a busy screen.
inline QProgressBar* thinProgressBar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("busy-bar"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

// The title bar's refresh button of a page.
inline QToolButton* refreshAction(const QString& name, const QString& toolTip, QWidget* page)
{
    auto* button = new QToolButton(page);
    button->setObjectName(name);
    button->setIcon(ui::icon(QStringLiteral("refresh"), 20));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    return button;
}

// A page's body: one scrolling column, centred, at most 900 pixels wide. Returns the column's layout.
inline QVBoxLayout* centredPageColumn(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(holder);
    column->setMaximumWidth(900);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    centre->addStretch(1);
    centre->addWidget(column, 100);
    centre->addStretch(1);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
    return layout;
}

// Deletes every item of `layout` and its widgets.
inline void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once, deleted later: the widget may be emitting the signal that
            // led here.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

} // namespace vorqa
