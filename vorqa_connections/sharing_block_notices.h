#pragma once
// The notices about blocked connections above a workspace; they reload when the token changes.

#include <functional>

#include <QWidget>
#include <QCoroTask>

#include "vorqa_connections/connections_gateway.h"

namespace vorqa {

class SharingBlockNotices : public QWidget {
    Q_OBJECT
public:
    SharingBlockNotices(ConnectionsGateway gateway, quint64 token, std::function<QCoro::Task<void>()> openPool,
                        QWidget* parent = nullptr);

    void setRefreshToken(quint64 token);
    quint64 refreshToken() const { return token_; }

private:
    ConnectionsGateway gateway_;
    quint64 token_;
    std::function<QCoro::Task<void>()> openPool_;
};

} // namespace vorqa
