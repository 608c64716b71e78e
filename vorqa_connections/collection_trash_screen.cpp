#include "vorqa_connections/collection_trash_screen.h"

#include <QVBoxLayout>

#include "platform/ui/plain_label.h"

namespace vorqa {

CollectionTrashScreen::CollectionTrashScreen(CollectionTrashGateway gateway, QWidget* parent)
    : QWidget(parent), gateway_(std::move(gateway))
{
    setObjectName(QStringLiteral("collection-trash-screen"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(new ui::PlainLabel(QStringLiteral("Collection Trash"), this));
    column->addStretch(1);
}

} // namespace vorqa
