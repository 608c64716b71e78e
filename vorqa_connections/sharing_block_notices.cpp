/*
 * Fetches the user's connections, keeps the ones whose other side has blocked the user, and draws
 * them as one bordered box. Both the constructor and a changed token start _load(), which stores
 * its outcome in notices_ and failed_ and then has rebuild() redraw from those two fields. Loads
 * run detached and may overlap or outlive the widget, so a load checks the context and its own
 * number before it touches the widget again.
 */
#include "vorqa_connections/sharing_block_notices.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/icons.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {

SharingBlockNotices::SharingBlockNotices(ConnectionsGateway gateway, quint64 token,
                                         std::function<QCoro::Task<void>()> openPool, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway)), token_(token), openPool_(std::move(openPool)),
      context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("sharing-block-notices"));
    body_ = new QVBoxLayout(this);
    body_->setContentsMargins(0, 0, 0, 0);
    // Draws before the first load has an outcome: with no notices and no failure yet, this hides
    // the widget until there is something to show.
    rebuild();
    startDetached(_load());
}

SharingBlockNotices::~SharingBlockNotices()
{
    // A load still waiting holds its own reference to this context and learns from it that the
    // widget is gone.
    context_->dispose();
}

void SharingBlockNotices::setRefreshToken(quint64 token)
{
    if (token == token_) return;
    token_ = token;
    startDetached(_load());
}

QCoro::Task<void> SharingBlockNotices::_load()
{
    // Local copies, because the widget may be destroyed during the co_await and its members with
    // it.
    const ui::UiContextPtr context = context_;
    const ConnectionsGateway gateway = gateway_;
    // If load 2 starts while load 1 waits, generation_ is 2 and load 1, holding 1, drops its
    // result even when it answers last.
    const int generation = ++generation_;
    std::optional<std::vector<SharingConnection>> loaded;
    try {
        const Json reply = co_await gateway.load();
        std::vector<SharingConnection> blocking;
        if (const auto list = optArray(reply, "connections")) {
            for (const Json& entry : *list) {
                if (!entry.is_object()) continue;
                SharingConnection connection = SharingConnection::fromJson(entry);
                if (connection.blockedByOther) blocking.push_back(std::move(connection));
            }
        }
        loaded = std::move(blocking);
    } catch (const std::exception&) {
    }
    // The order matters: generation_ is a member, so it may be read only once the context says the
    // widget still exists.
    if (!context->mounted() || generation != generation_) co_return;
    // An empty list is still a success. Only an exception leaves loaded unset, and then the
    // earlier notices_ stay stored while rebuild() shows just the retry button.
    failed_ = !loaded;
    if (loaded) notices_ = std::move(loaded);
    rebuild();
}

void SharingBlockNotices::rebuild()
{
    clearLayout(body_);
    if (failed_) {
        auto* retry = new QPushButton(ui::icon(QStringLiteral("refresh"), 18), QStringLiteral("Retry sharing updates"), this);
        retry->setObjectName(QStringLiteral("retry-sharing-updates"));
        retry->setFlat(true);
        connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
        body_->addWidget(retry, 0, Qt::AlignLeft);
        setVisible(true);
        return;
    }
    if (!notices_ || notices_->empty()) {
        // Nothing to tell takes no room.
        setVisible(false);
        return;
    }
    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("sharing-block-box"));
    // The selector names the box because QLabel is itself a QFrame; a plain QFrame rule would draw
    // the border around the labels inside too.
    box->setStyleSheet(QStringLiteral("QFrame#sharing-block-box { border: 1px solid %1; border-radius: 8px; }")
                           .arg(ui::colors::warning.name()));
    auto* row = new QHBoxLayout(box);
    auto* glyph = new QLabel(box);
    glyph->setPixmap(ui::icon(QStringLiteral("block"), 24, ui::colors::warning).pixmap(24, 24));
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    for (const SharingConnection& connection : *notices_) {
        const QString name =
            connection.blockedByOtherName.trimmed().isEmpty() ? connection.displayName : connection.blockedByOtherName;
        auto* line = textLine(name + QStringLiteral(" has blocked you."), box, {}, true);
        line->setObjectName(QStringLiteral("blocked-by-line"));
        column->addWidget(line);
    }
    column->addWidget(textLine(QStringLiteral("Shared collections and new sharing are unavailable between these "
                                              "accounts. Independent Personal Space copies and files already "
                                              "downloaded remain available."),
                               box, ui::colors::mutedText));
    auto* view = new QPushButton(QStringLiteral("View sharing pool"), box);
    view->setObjectName(QStringLiteral("view-sharing-pool"));
    view->setFlat(true);
    connect(view, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so without a callback the button does
        // nothing.
        if (openPool_) startDetached(openPool_());
    });
    column->addWidget(view, 0, Qt::AlignLeft);
    row->addLayout(column, 1);
    body_->addWidget(box);
    setVisible(true);
}

} // namespace vorqa
