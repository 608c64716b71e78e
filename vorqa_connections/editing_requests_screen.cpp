#include "vorqa_connections/editing_requests_screen.h"

#include <QVBoxLayout>

#include "platform/ui/plain_label.h"

namespace vorqa {

EditingRequestsScreen::EditingRequestsScreen(RequestFunction request, std::optional<QString> projectId,
                                             std::optional<QString> name, QWidget* parent)
    : QWidget(parent), request_(std::move(request)), projectId_(std::move(projectId)), name_(std::move(name))
{
    setObjectName(QStringLiteral("editing-requests-screen"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new ui::PlainLabel(name_.value_or(QStringLiteral("Editing requests")), this));
    column->addStretch(1);
}

} // namespace vorqa
