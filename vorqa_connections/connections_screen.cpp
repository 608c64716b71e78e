#include "vorqa_connections/connections_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/ui/plain_label.h"

namespace vorqa {

ConnectionsScreen::ConnectionsScreen(ConnectionsGateway gateway, bool isCreator,
                                     std::function<QCoro::Task<void>()> showStoragePlans,
                                     std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection,
                                     std::function<QCoro::Task<void>()> onChanged, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway)), isCreator_(isCreator),
      showStoragePlans_(std::move(showStoragePlans)), openCollection_(std::move(openCollection)),
      onChanged_(std::move(onChanged))
{
    setObjectName(QStringLiteral("connections-screen"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new ui::PlainLabel(isCreator_ ? QStringLiteral("Recipient Pool") : QStringLiteral("Professional Pool"), this));
    column->addStretch(1);
}

} // namespace vorqa
