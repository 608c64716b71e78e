#pragma once
// What a side screen shows until its own feature lands: its title and one line, so a person who
// opens it sees where they are. The owner of the screen replaces the page behind the same signature.

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/plain_label.h"

namespace vorqa {

inline void fillPendingPage(QWidget* page, const QString& title)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(36, 36, 36, 36);
    auto* heading = new ui::PlainLabel(title, page);
    heading->setObjectName(QStringLiteral("pending-title"));
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    auto* line = new ui::PlainLabel(QStringLiteral("This part of Vorqa World is not available in this version yet."), page);
    line->setWordWrap(true);
    column->addWidget(line);
    column->addStretch(1);
}

} // namespace vorqa
