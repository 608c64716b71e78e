#pragma once
// Opening addresses in the user's outside programs (browser, mail program). Only https, mailto and
// http to this machine are ever handed on: any other scheme (file:, a .desktop file, a custom
// handler) answers false and starts nothing.

#include <chrono>
#include <memory>

#include <QString>
#include <QUrl>
#include <QCoroTask>

namespace vorqa::ui {

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;

    // True when `url` may be handed to an outside program.
    static bool allowed(const QUrl& url);

    // False for an address that is not allowed, without calling launch(); else launch()'s answer.
    QCoro::Task<bool> open(QUrl url);

protected:
    // Hands an allowed address on; true when it was opened.
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// Runs `xdg-open <url>` (one argument, no shell). Exit status 0 is true, another status or a failed
// start false; still running after `settle` is true (some openers stay until the browser closes).
class XdgUrlLauncher final : public UrlLauncher {
public:
    explicit XdgUrlLauncher(QString program = QStringLiteral("xdg-open"),
                            std::chrono::milliseconds settle = std::chrono::milliseconds{5000});

protected:
    QCoro::Task<bool> launch(QUrl url) override;

private:
    QString program_;
    std::chrono::milliseconds settle_;
};

// The process-wide launcher (the host registers one); none until set.
void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher);
std::shared_ptr<UrlLauncher> urlLauncher();

} // namespace vorqa::ui
