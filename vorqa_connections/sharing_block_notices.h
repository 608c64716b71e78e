#pragma once
// The notices about connections that have blocked the user, above a workspace page; they reload
// when the refresh token changes and keep the last outcome meanwhile.

#include <functional>
#include <optional>
#include <vector>

#include <QWidget>
#include <QCoroTask>

#include "platform/ui/ui_context.h"
#include "vorqa_connections/connections_gateway.h"

class QVBoxLayout;

namespace vorqa {

class SharingBlockNotices : public QWidget {
    Q_OBJECT
public:
    SharingBlockNotices(ConnectionsGateway gateway, quint64 token, std::function<QCoro::Task<void>()> openPool,
                        QWidget* parent = nullptr);
    ~SharingBlockNotices() override;

    // Loads again only when `token` differs from the last one.
    void setRefreshToken(quint64 token);
    quint64 refreshToken() const { return token_; }

    // The connections that blocked the user by the last finished load; none before it or after a failure.
    const std::optional<std::vector<SharingConnection>>& notices() const { return notices_; }
    bool failed() const { return failed_; }

private:
    QCoro::Task<void> _load();
    void rebuild();

    ConnectionsGateway gateway_;
    quint64 token_;
    std::function<QCoro::Task<void>()> openPool_;
    ui::UiContextPtr context_;
    std::optional<std::vector<SharingConnection>> notices_;
    bool failed_ = false;
    // Counts loads, so that only the newest one's outcome is shown.
    int generation_ = 0;
    QVBoxLayout* body_ = nullptr;
};

} // namespace vorqa
