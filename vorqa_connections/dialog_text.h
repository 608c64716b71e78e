#pragma once
// A wrapped paragraph of plain text (names from outside are never read as rich text).

#include <QLabel>

namespace vorqa {

inline QLabel* plainParagraph(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace vorqa
