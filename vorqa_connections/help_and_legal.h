#pragma once
// The one way from the desktop screens to the service's help, guides and policies (opened in the
// browser) and to the licences of the components the application ships.

#include <array>
#include <functional>

#include <QDialog>
#include <QUrl>
#include <QWidget>
#include <QCoroTask>

#include "platform/service_config.h"
#include "platform/ui/ui_context.h"

class QAbstractButton;
class QListWidget;
class QPlainTextEdit;

namespace vorqa {

// Opens an address in an outside program; true when it was handed over. Screens pass
// _launchUserDocument.
using DocumentLauncher = std::function<QCoro::Task<bool>(QUrl)>;

struct HelpLink {
    const char* label;
    const char* path; // appended to the web site's address as it stands
};

inline constexpr std::array<HelpLink, 10> helpLinks{{
    {"Support & troubleshooting", "/support"},
    {"Professional guide", "/guides/photographers"},
    {"Recipient guide", "/guides/models"},
    {"Download & install", "/download?platform=all"},
    {"Subscriptions, cancellation & refunds", "/subscriptions"},
    {"Privacy Policy", "/privacy"},
    {"Terms of Service", "/terms"},
    {"Acceptable Use", "/acceptable-use"},
    {"Delete your account", "/delete-account"},
    {"Third-party software notices", "/third-party"},
}};

// The site's address text followed by `path`, parsed strictly (a query in the path stays a query).
QUrl helpAddress(const ServiceConfig& config, const QString& path);
// "Vorqa World - Lab" when the site lies on the lab edition's hosting, else "Vorqa World".
QString licenceApplicationName(const ServiceConfig& config);

// Opens `url` with `launcher`; when that answers false or fails and `holder` is still shown, offers
// the address to copy instead and completes once that dialog has closed. Never fails.
QCoro::Task<void> openUserDocument(ui::UiContextPtr holder, DocumentLauncher launcher, QUrl url);

// The help button: compact, an icon with the tool tip "Help & legal"; full, the icon and that label.
// Pressing it pushes the help page onto the holder's navigator.
class HelpAndLegalButton : public QWidget {
    Q_OBJECT
public:
    HelpAndLegalButton(DocumentLauncher launcher, bool compact, const ServiceConfig& config = compiledServiceConfig(),
                       QWidget* parent = nullptr);
    ~HelpAndLegalButton() override;

    QAbstractButton* button() const { return button_; }
    // Pushes the help page; completes when the user leaves it.
    QCoro::Task<void> _open();

private:
    DocumentLauncher launcher_;
    ServiceConfig config_;
    ui::UiContextPtr context_;
    QAbstractButton* button_ = nullptr;
};

// The address a page could not be opened at, to select or copy.
class OpenInBrowserDialog : public QDialog {
    Q_OBJECT
public:
    OpenInBrowserDialog(const QUrl& url, QWidget* parent);
};

// The notices of every component the application ships (each one's Debian copyright file), built
// into the resources.
class LicensePage : public QWidget {
    Q_OBJECT
public:
    explicit LicensePage(const QString& applicationName, QWidget* parent = nullptr);

    QListWidget* components() const { return list_; }
    QPlainTextEdit* notice() const { return text_; }

private:
    QListWidget* list_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};

} // namespace vorqa
