#pragma once
// One item of a collection's file trash on the server. The five trash operations are
// CreatorBackend's (creator_trash.cpp).

#include <cstdint>

#include <QDateTime>
#include <QString>

#include "platform/json.h"

namespace vorqa {

class CreatorTrashItem {
public:
    // An entry of the "listCreatorTrash" reply: "id" required, the rest defaulted.
    static CreatorTrashItem fromListed(const Json& map);
    // The "trashCreatorFile" reply: "trashId" and a numeric "expiresAt" required.
    static CreatorTrashItem fromTrashReply(const Json& map);

    QString trashId;
    QString rootName = QStringLiteral("File");
    std::int64_t totalBytes = 0;
    QDateTime expiresAt;

    // Times beyond this many milliseconds from 1970 are refused.
    static constexpr std::int64_t maxTimeMs = maxEpochMs;
};

} // namespace vorqa
