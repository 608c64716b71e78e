#pragma once
// Icons drawn from the Material Icons font compiled into the resources, and the application's fonts.

#include <QColor>
#include <QIcon>
#include <QString>

namespace vorqa::ui {

// The icon named as in the Material Icons set ("arrow_back", "refresh"), `px` pixels square, in
// `color` (the text colour by default). An unknown name gives an empty icon.
QIcon icon(const QString& name, int px, QColor color = {});

// The Material Icons family, registered on first use ("" when it could not be loaded).
QString iconFontFamily();

// Registers DejaVu Sans from the resources; returns its family ("" when it could not be loaded).
QString loadAppFonts();

} // namespace vorqa::ui
