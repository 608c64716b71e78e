#pragma once
// The window frame follows the desktop's light or dark preference. Only the frame: the content
// keeps the application's one dark scheme, and nothing here touches the palette.

#include <QDBusMessage>
#include <QObject>
#include <QVariant>

class QWidget;

namespace vorqa::host {

enum class ColorScheme { NoPreference, Dark, Light };

// The portal's "color-scheme" value: 1 dark, 2 light, anything else no preference. Nested
// variants (the portal's Read wraps its value twice) are unwrapped.
ColorScheme colorSchemeFromPortal(const QVariant& value);

// On X11 sets _GTK_THEME_VARIANT ("dark" or "light") on the window, which window managers read for
// their decorations. No preference leaves the frame alone; Wayland has no such protocol.
void applyTitleBarTheme(QWidget& window, ColorScheme scheme);

// The desktop's preference through org.freedesktop.portal.Settings on the session bus: read once
// by start(), then followed through SettingChanged. No portal, an error or no preference gives
// no signal, so the frame is left as the window manager draws it.
class DesktopColorScheme final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void start();

signals:
    void changed(vorqa::host::ColorScheme scheme);

private slots:
    void settingChanged(const QDBusMessage& signal);

private:
    void offer(const QVariant& value);
};

} // namespace vorqa::host
