#include "vorqa_uploader/backend/creator_backend.h"

namespace vorqa {

RequestFunction CreatorBackend::requestFunction()
{
    // A plain lambda returning _call's task: a coroutine lambda's captures would die with the
    // lambda object while its request is still waiting. _call's own frame holds the arguments.
    return [self = shared_from_this()](QString name, Json data) -> QCoro::Task<Json> {
        return self->_call(std::move(name), std::move(data));
    };
}

ConnectionsGateway CreatorBackend::connectionsGateway()
{
    return ConnectionsGateway{requestFunction()};
}

CollectionTrashGateway CreatorBackend::collectionTrashGateway()
{
    return CollectionTrashGateway{requestFunction()};
}

} // namespace vorqa
