#pragma once
// The collections moved to the collection trash, to restore, a page.

#include <QWidget>

#include "vorqa_connections/connections_gateway.h"

namespace vorqa {

class CollectionTrashScreen : public QWidget {
    Q_OBJECT
public:
    explicit CollectionTrashScreen(CollectionTrashGateway gateway, QWidget* parent = nullptr);

private:
    CollectionTrashGateway gateway_;
};

} // namespace vorqa
