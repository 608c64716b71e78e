/*
 * Turns the colour constants into a QPalette and a style sheet and installs both, with the font,
 * on the application. The palette serves widgets and states that the sheet has no rule for, and
 * the sheet adds borders, rounding and the variants chosen by dynamic properties. Both read the
 * same constants, so a colour is changed in one place.
 */
#include "platform/ui/palette.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include "platform/ui/icons.h"

namespace vorqa::ui {

QPalette appPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, colors::surface);
    palette.setColor(QPalette::WindowText, colors::text);
    palette.setColor(QPalette::Base, colors::card);
    palette.setColor(QPalette::AlternateBase, colors::surface);
    palette.setColor(QPalette::Text, colors::text);
    palette.setColor(QPalette::PlaceholderText, colors::mutedText);
    palette.setColor(QPalette::Button, colors::card);
    palette.setColor(QPalette::ButtonText, colors::text);
    palette.setColor(QPalette::Highlight, colors::accent);
    palette.setColor(QPalette::HighlightedText, colors::onAccent);
    palette.setColor(QPalette::Link, colors::accent);
    palette.setColor(QPalette::ToolTipBase, colors::card);
    palette.setColor(QPalette::ToolTipText, colors::text);
    palette.setColor(QPalette::BrightText, colors::warning);
    // setColor() without a group fills all colour groups, so the disabled colours have to be set
    // after the general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, colors::mutedText);
    }
    return palette;
}

QString appStyleSheet()
{
    // The numbers follow the argument order below: %1 text, %2 card, %3 accent, %4 outline, %5
    // onAccent, %6 mutedText, %7 warning. So %3 becomes #c8f56a. Rules such as [flat="true"] match
    // a dynamic property; changing one on a widget that is already styled takes effect only after
    // it is polished again.
    return QStringLiteral(R"(
QWidget { color: %1; }
QFrame[card="true"] { background: %2; border-radius: 12px; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
  background: %2; border: 1px solid %4; border-radius: 8px; padding: 6px 10px;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus { border-color: %3; }
QPushButton { border-radius: 8px; padding: 8px 16px; border: 1px solid %4; background: transparent; }
QPushButton[filled="true"] { background: %3; color: %5; font-weight: 900; border: none; }
QPushButton[filled="true"]:disabled { background: %4; color: %6; }
QPushButton[flat="true"] { border: none; color: %3; }
QProgressBar { background: %2; border: none; border-radius: 3px; max-height: 6px; text-align: center; }
QProgressBar::chunk { background: %3; border-radius: 3px; }
QProgressBar[warning="true"]::chunk { background: %7; }
QToolTip { background: %2; color: %1; border: 1px solid %4; padding: 4px; }
QToolButton { border: none; border-radius: 8px; padding: 4px; background: transparent; }
QToolButton:hover { background: %2; }
#navigator-bar { border-bottom: 1px solid %4; }
)")
        .arg(colors::text.name(), colors::card.name(), colors::accent.name(), colors::outline.name(),
             colors::onAccent.name(), colors::mutedText.name(), colors::warning.name());
}

void applyAppTheme(QApplication& app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Our own font, so screens look the same whatever the desktop has installed.
    const QString family = loadAppFonts();
    // With no family loaded, the application keeps its default font, size included.
    if (!family.isEmpty()) {
        QFont font(family);
        font.setPointSize(10);
        app.setFont(font);
    }
    app.setPalette(appPalette());
    app.setStyleSheet(appStyleSheet());
}

} // namespace vorqa::ui
