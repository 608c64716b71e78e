#pragma once
// Small pieces the pool, block and editing-request screens share: coloured text, the thin busy bar
// and a body rebuilt from scratch on every state change.

#include <QColor>
#include <QLayout>
#include <QProgressBar>
#include <QString>
#include <QWidget>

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
