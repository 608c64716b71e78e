// A stand-in for the desktop's settings portal on a test's private session bus: answers Read for
// the colour scheme and emits SettingChanged for each number written to its standard input.
// Prints "ready" once it owns the portal's name.

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaObject>
#include <QObject>

namespace {

const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");

class Settings final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit Settings(uint scheme)
        : scheme_(scheme)
    {
    }

    void change(uint scheme)
    {
        scheme_ = scheme;
        emit SettingChanged(group, key, QDBusVariant(QVariant::fromValue(scheme)));
    }

public slots:
    // The real portal wraps the value in a second variant; so does this one.
    QDBusVariant Read(const QString& readGroup, const QString& readKey)
    {
        if (readGroup != group || readKey != key) {
            sendErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme_))));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    uint scheme_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const uint scheme = argc > 1 ? QString::fromLocal8Bit(argv[1]).toUInt() : 0;
    Settings settings(scheme);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::thread([&settings, &app] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const uint next = QString::fromStdString(line).toUInt();
            QMetaObject::invokeMethod(&settings, [&settings, next] { settings.change(next); });
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit);
    }).detach();
    return app.exec();
}

#include "fake_portal.moc"
