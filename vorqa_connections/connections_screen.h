#pragma once
// The recipient pool ("Recipient Pool" of a creator, "Professional Pool" of a recipient), a page.

#include <functional>

#include <QWidget>
#include <QCoroTask>

#include "vorqa_connections/connections_gateway.h"

namespace vorqa {

class ConnectionsScreen : public QWidget {
    Q_OBJECT
public:
    ConnectionsScreen(ConnectionsGateway gateway, bool isCreator, std::function<QCoro::Task<void>()> showStoragePlans,
                      std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection,
                      std::function<QCoro::Task<void>()> onChanged, QWidget* parent = nullptr);

private:
    ConnectionsGateway gateway_;
    bool isCreator_;
    std::function<QCoro::Task<void>()> showStoragePlans_;
    std::function<QCoro::Task<void>(SharedCollectionRef)> openCollection_;
    std::function<QCoro::Task<void>()> onChanged_;
};

} // namespace vorqa
