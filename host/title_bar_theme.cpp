/*
 * Reads the desktop's light or dark preference over D-Bus and writes such a preference onto an X11
 * window as a property. DesktopColorScheme gets values from one read and from later change
 * signals; both end in offer, which emits changed for a definite preference. applyTitleBarTheme
 * knows nothing of the bus: it takes the scheme it is given.
 */
#include "host/title_bar_theme.h"

#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QWidget>

namespace vorqa::host {
namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 asks the server to create the atom when no client has used the name yet.
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    // Waits for the server's answer. A failed request gives null and so XCB_ATOM_NONE; the reply
    // is allocated with malloc, hence free().
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

} // namespace

ColorScheme colorSchemeFromPortal(const QVariant& value)
{
    QVariant inner = value;
    // The limit of four bounds the work on a deeply nested value. One still wrapped after that
    // falls to the default case below.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    // The portal sends an unsigned 32-bit number; a text or any other type is no preference.
    switch (inner.typeId()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
        break;
    default:
        return ColorScheme::NoPreference;
    }
    const qlonglong scheme = inner.toLongLong();
    if (scheme == 1) return ColorScheme::Dark;
    if (scheme == 2) return ColorScheme::Light;
    return ColorScheme::NoPreference;
}

void applyTitleBarTheme(QWidget& window, ColorScheme scheme)
{
    if (scheme == ColorScheme::NoPreference) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Null when Qt does not run on its X11 platform.
    if (x11 == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t variant = internAtom(connection, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const QByteArray text
        = scheme == ColorScheme::Dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light");
    // Format 8 means single bytes, and the length leaves out the terminating zero: 4 for "dark".
    // winId() creates the native window if there is none yet.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()), variant,
        utf8, 8, static_cast<uint32_t>(text.size()), text.constData());
    // The request waits in xcb's own buffer until it is flushed.
    xcb_flush(connection);
}

void DesktopColorScheme::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made in between is not missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(
        portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        // An answer of another type than one variant also counts as an error.
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (!reply.isError()) offer(QVariant::fromValue(reply.value()));
        // Not deleted directly, since its own signal is still being delivered. If this object goes
        // first, the watcher goes with it as its child.
        watcher->deleteLater();
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage& signal)
{
    // The signal carries group, key and value, and comes for the portal's other settings too.
    const QList<QVariant> arguments = signal.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == appearanceGroup
        && arguments[1].toString() == colorSchemeKey) {
        offer(arguments[2]);
    }
}

void DesktopColorScheme::offer(const QVariant& value)
{
    const ColorScheme scheme = colorSchemeFromPortal(value);
    if (scheme != ColorScheme::NoPreference) emit changed(scheme);
}

} // namespace vorqa::host
