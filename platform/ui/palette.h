#pragma once
// The application's one colour scheme (dark, derived from the accent colour) and its style sheet.

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

namespace vorqa::ui {

namespace colors {
inline const QColor accent{0xC8, 0xF5, 0x6A};   // the highlight colour of every screen
inline const QColor surface{0x07, 0x18, 0x15};  // also the page background
inline const QColor card{0x10, 0x27, 0x22};
inline const QColor onAccent{0x07, 0x18, 0x15}; // dark text on filled buttons
inline const QColor text{0xE6, 0xEE, 0xEA};
inline const QColor mutedText{0x9D, 0xB0, 0xA8};
inline const QColor outline{0x3A, 0x55, 0x4D};
inline const QColor warning{0xFF, 0x9F, 0x1C};  // orange
inline const QColor error{0xFF, 0x6B, 0x6B};
} // namespace colors

QPalette appPalette();
QString appStyleSheet();

// Fusion with the palette and the style sheet.
void applyAppTheme(QApplication& app);

} // namespace vorqa::ui
