#pragma once
// A wrapped paragraph of plain text (names from outside are never read as rich text).

#include "platform/ui/plain_label.h"

namespace vorqa {

inline ui::PlainLabel* plainParagraph(const QString& text, QWidget* parent)
{
    auto* label = new ui::PlainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace vorqa
