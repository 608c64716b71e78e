#pragma once
// Text colours on the screens. The application's style sheet sets every widget's colour, so a
// palette change would not show: the colour goes into the widget's own style sheet.

#include <QColor>
#include <QString>
#include <QWidget>

namespace vorqa {

inline void setTextColor(QWidget* widget, const QColor& color)
{
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

} // namespace vorqa
