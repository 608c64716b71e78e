#include "vorqa_uploader/screens/client_project_browser_screen.h"

#include <QPointer>

#include "platform/ui/navigator.h"
#include "vorqa_uploader/screens/pending_screen.h"

namespace vorqa {

ClientProjectBrowserScreen::ClientProjectBrowserScreen(std::shared_ptr<CreatorBackend> backend, UploaderProject project,
                                                       QString spaceLabel, QWidget* parent)
    : QWidget(parent), backend_(std::move(backend)), project_(std::move(project))
{
    setObjectName(QStringLiteral("client-project-browser"));
    fillPendingPage(this, spaceLabel + QStringLiteral(" \u00B7 ") + project_.name);
}

QCoro::Task<void> ClientProjectBrowserScreen::open(QWidget* from, std::shared_ptr<CreatorBackend> backend,
                                                   UploaderProject project, QString spaceLabel)
{
    ui::Navigator* navigator = ui::Navigator::of(from);
    if (!navigator) co_return;
    const QString title = project.name;
    co_await navigator->push(new ClientProjectBrowserScreen(std::move(backend), std::move(project), std::move(spaceLabel)),
                             title);
}

} // namespace vorqa
