/*
 * Shows the trashed collections as cards with a restore button each and keeps them in step with
 * the service through two coroutines. _load fetches the list, replaces items_ and rebuilds the
 * cards; _restore sends one request and then awaits _load, so that the restored card goes away.
 * Both record their progress in loading_, error_ and restoring_ and call redraw, which sets the
 * widgets from these fields. After an await they ask their own copy of the context whether the
 * screen is still mounted before they touch a member.
 */
#include "vorqa_connections/collection_trash_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/messages.h"
#include "platform/ui/palette.h"
#include "platform/ui/plain_label.h"
#include "platform/ui/ui_context.h"
#include "vorqa_connections/screen_parts.h"

namespace vorqa {
namespace {

QIcon trashIcon(int px, const QColor& color)
{
    // Older icon fonts have no "folder_delete".
    QIcon icon = ui::icon(QStringLiteral("folder_delete"), px, color);
    return icon.isNull() ? ui::icon(QStringLiteral("delete"), px, color) : icon;
}

// A missing "id" or one of another type gives an empty string instead of an exception, so one odd
// item does not stop the other cards from being built.
QString idOf(const Json& item)
{
    const Json* id = member(item, "id");
    return id && id->is_string() ? QString::fromStdString(id->get<std::string>()) : QString();
}

} // namespace

QString trashedCollectionSize(const Json& item)
{
    const Json* total = member(item, "totalBytes");
    // Megabytes are decimal here: 1234567 bytes become 1.234567 and show as 1.23, while 999 bytes
    // show as 0.00.
    const double bytes = total && total->is_number() ? total->get<double>() : 0.0;
    return QString::number(bytes / 1e6, 'f', 2) + QStringLiteral(" MB \u00B7 retained in storage");
}

QString trashedCollectionName(const Json& item)
{
    const Json* name = member(item, "name");
    // An empty name is treated like a missing one, so a card does not end up without a title.
    if (name && name->is_string() && !name->get<std::string>().empty()) {
        return QString::fromStdString(name->get<std::string>());
    }
    return QStringLiteral("Collection");
}

CollectionTrashScreen::CollectionTrashScreen(CollectionTrashGateway gateway, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway)), context_(ui::UiContext::create(this))
{
    setObjectName(QStringLiteral("collection-trash-screen"));

    // Created without a parent, because pageActions hands it out to be placed outside this page.
    // The destructor deals with the case where it was not placed.
    refresh_ = new QToolButton;
    refresh_->setObjectName(QStringLiteral("collection-trash-refresh"));
    refresh_->setIcon(ui::icon(QStringLiteral("refresh"), 22));
    refresh_->setIconSize(QSize(22, 22));
    ui::setPlainToolTip(refresh_, QStringLiteral("Refresh"));
    connect(refresh_, &QToolButton::clicked, this, [this] { startDetached(_load()); });

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(12);

    auto* intro = new ui::PlainLabel(QStringLiteral("Restore a collection to return it and its files to your list. "
                                                    "Collections in Trash continue to use storage."),
                                     body);
    intro->setWordWrap(true);
    column->addWidget(intro);

    progress_ = new QProgressBar(body);
    progress_->setObjectName(QStringLiteral("collection-trash-progress"));
    // A range from 0 to 0 makes Qt show a moving busy bar; the load gives no figure for how far it
    // is.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    column->addWidget(progress_);

    errorRow_ = new QWidget(body);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new ui::PlainLabel({}, errorRow_);
    errorLabel_->setObjectName(QStringLiteral("collection-trash-error"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::warning.name()));
    errorLine->addWidget(errorLabel_, 1);
    auto* retry = new QPushButton(QStringLiteral("Retry"), errorRow_);
    retry->setObjectName(QStringLiteral("collection-trash-retry"));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this, [this] { startDetached(_load()); });
    errorLine->addWidget(retry);
    column->addWidget(errorRow_);

    emptyLabel_ = new ui::PlainLabel(QStringLiteral("Collection Trash is empty."), body);
    emptyLabel_->setObjectName(QStringLiteral("collection-trash-empty"));
    emptyLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
    column->addWidget(emptyLabel_);

    cards_ = new QVBoxLayout;
    cards_->setSpacing(10);
    column->addLayout(cards_);
    column->addStretch(1);
    scroll->setWidget(body);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(scroll);

    // The widgets have to exist before this point, since redraw uses them without null checks. The
    // load comes last because the coroutine runs at once up to its first suspension and calls
    // redraw itself.
    redraw();
    startDetached(_load());
}

CollectionTrashScreen::~CollectionTrashScreen()
{
    // Disposing comes first, so that a load or restore still waiting for its reply finds the
    // context unmounted and leaves the members alone.
    context_->dispose();
    // A button that was given a parent is deleted by that parent; deleting it here as well would
    // be wrong, and without a parent nothing else would free it.
    if (refresh_ && !refresh_->parent()) delete refresh_.data();
}

QList<QWidget*> CollectionTrashScreen::pageActions()
{
    // The QPointer becomes null if the button's parent has already deleted it.
    if (!refresh_) return {};
    return {refresh_.data()};
}

// The earlier error is cleared at once, but items_ and the cards stay until a new list arrives, so
// a failed load leaves the last good list on show.
QCoro::Task<void> CollectionTrashScreen::_load()
{
    // This copy keeps the context alive after the screen is destroyed; reading context_ after the
    // await would then touch freed memory.
    const std::shared_ptr<ui::UiContext> context = context_;
    loading_ = true;
    error_.reset();
    redraw();
    const CollectionTrashGateway gateway = gateway_;
    try {
        std::vector<Json> items = co_await gateway.list();
        if (context->mounted()) {
            items_ = std::move(items);
            rebuildCards();
        }
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = textForm(failure);
    }
    // This covers success and failure alike: once the screen is gone, neither loading_ nor a
    // widget may be used.
    if (!context->mounted()) co_return;
    loading_ = false;
    redraw();
}

// The item is taken by value because items_ and the cards can be replaced while the request is
// under way. A second call for an id that is already being restored returns at once, while other
// ids go ahead.
QCoro::Task<void> CollectionTrashScreen::_restore(Json item)
{
    const std::shared_ptr<ui::UiContext> context = context_;
    const QString id = idOf(item);
    if (restoring_.count(id)) co_return;
    restoring_.insert(id);
    error_.reset();
    redraw();
    const CollectionTrashGateway gateway = gateway_;
    try {
        co_await gateway.restore(id);
        if (!context->mounted()) co_return;
        context->showNotice(trashedCollectionName(item) + QStringLiteral(" restored."));
        // The id stays in restoring_ during the reload, so the button cannot be pressed again for
        // a collection that has just been restored. If the reload fails, _load stores that error
        // itself.
        co_await _load();
    } catch (const std::exception& failure) {
        if (context->mounted()) error_ = textForm(failure);
    }
    if (!context->mounted()) co_return;
    restoring_.erase(id);
    redraw();
}

// The new buttons have no text until redraw sets it, so a call to redraw has to follow.
void CollectionTrashScreen::rebuildCards()
{
    // The stored button pointers are dropped before their cards are cleared away, so redraw cannot
    // reach a button that no longer exists.
    restoreButtons_.clear();
    clearLayout(cards_);
    for (const Json& item : items_) {
        const QString id = idOf(item);
        auto* card = new QFrame;
        card->setObjectName(QStringLiteral("trashed-collection-") + id);
        card->setProperty("card", true);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(14);
        auto* symbol = new QLabel(card);
        symbol->setPixmap(trashIcon(28, ui::colors::mutedText).pixmap(28, 28));
        row->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new ui::PlainLabel(trashedCollectionName(item), card, 2);
        name->setObjectName(QStringLiteral("trashed-collection-name"));
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        texts->addWidget(name);
        auto* size = new ui::PlainLabel(trashedCollectionSize(item), card);
        size->setObjectName(QStringLiteral("trashed-collection-size"));
        size->setStyleSheet(QStringLiteral("color: %1;").arg(ui::colors::mutedText.name()));
        texts->addWidget(size);
        row->addLayout(texts, 1);
        auto* restore = new QPushButton(card);
        restore->setObjectName(QStringLiteral("restore-collection-") + id);
        restore->setFlat(true);
        restore->setAutoDefault(false);
        restore->setIcon(ui::icon(QStringLiteral("restore"), 18, ui::colors::accent));
        // The lambda keeps its own copy of the item, since a reference into items_ would dangle
        // after the next load.
        connect(restore, &QPushButton::clicked, this, [this, item] { startDetached(_restore(item)); });
        row->addWidget(restore, 0, Qt::AlignVCenter);
        restoreButtons_.emplace_back(id, restore);
        cards_->addWidget(card);
    }
}

void CollectionTrashScreen::redraw()
{
    if (refresh_) refresh_->setEnabled(!loading_);
    progress_->setVisible(loading_);
    errorRow_->setVisible(error_.has_value());
    errorLabel_->setText(error_.value_or(QString()));
    // The empty text needs a finished load without an error; otherwise a failed first load would
    // claim that the trash is empty.
    emptyLabel_->setVisible(!loading_ && !error_ && items_.empty());
    for (const auto& [id, button] : restoreButtons_) {
        const bool busy = restoring_.count(id) > 0;
        button->setText(busy ? QStringLiteral("Restoring\u2026") : QStringLiteral("Restore"));
        button->setEnabled(!busy);
    }
}

} // namespace vorqa
