#include "vorqa_connections/sharing_block_notices.h"

namespace vorqa {

SharingBlockNotices::SharingBlockNotices(ConnectionsGateway gateway, quint64 token,
                                         std::function<QCoro::Task<void>()> openPool, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway)), token_(token), openPool_(std::move(openPool))
{
    setObjectName(QStringLiteral("sharing-block-notices"));
    // Nothing to show until the notices load their previews.
    setFixedHeight(0);
}

void SharingBlockNotices::setRefreshToken(quint64 token)
{
    token_ = token;
}

} // namespace vorqa
