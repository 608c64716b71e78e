// CreatorBackend's decode check and preview JPEGs: thin members over the decode check and the
// preview maker, each with a runner of its own. Every task keeps the backend alive.
#include "vorqa_uploader/backend/creator_backend.h"

#include <QCoreApplication>

#include "vorqa_uploader/media/decode_check.h"
#include "vorqa_uploader/media/media_process_runner.h"

namespace vorqa {

namespace {

// Tools are looked up in hostFolder, or beside the running application when it is empty, so a
// backend whose _mediaHostFolder was not set uses the application's own folder.
MediaProcessRunner mediaRunner(const QString& hostFolder)
{
    return MediaProcessRunner(hostFolder.isEmpty() ? QCoreApplication::applicationDirPath() : hostFolder);
}

} // namespace

QCoro::Task<std::optional<QString>> CreatorBackend::verifyMediaCanBeDecoded(QString file, UploadCategory category)
{
    // shared_from_this needs a backend owned by a shared_ptr. The copy sits in the coroutine
    // frame, so it lasts across the await below.
    const auto self = shared_from_this();
    // A named local in this frame, so the runner outlasts the awaited check.
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    // The namespace is needed: plain lookup would stop at this member of the same name, which
    // takes no runner.
    co_return co_await vorqa::verifyMediaCanBeDecoded(runner, std::move(file), category);
}

QCoro::Task<std::optional<QString>> CreatorBackend::_ffmpegExecutable()
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    co_return co_await findFfmpeg(runner);
}

// Not a coroutine: the answer is ready on return, so no copy of the shared pointer is held. The
// temporary runner lives until the end of the return expression.
std::optional<QString> CreatorBackend::_libRawExecutable() const
{
    return findDcrawEmu(mediaRunner(_mediaHostFolder));
}

QCoro::Task<std::optional<PreparedMediaPreview>> CreatorBackend::createMediaPreview(QString file,
                                                                                    UploadCategory category)
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    // Declared after the runner it is built from, so it is destroyed before it. The other members
    // that use a maker keep the same order.
    const MediaPreviewMaker maker(runner);
    co_return co_await maker.createMediaPreview(std::move(file), category);
}

QCoro::Task<std::optional<QString>> CreatorBackend::_createVideoThumbnail(QString file)
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    const MediaPreviewMaker maker(runner);
    co_return co_await maker._createVideoThumbnail(std::move(file));
}

QCoro::Task<std::optional<QString>> CreatorBackend::_createPlatformJpeg(QString file)
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    const MediaPreviewMaker maker(runner);
    co_return co_await maker._createPlatformJpeg(std::move(file));
}

QCoro::Task<bool> CreatorBackend::_createLibRawJpeg(QString file, QString output)
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    const MediaPreviewMaker maker(runner);
    co_return co_await maker._createLibRawJpeg(std::move(file), std::move(output));
}

// Both arguments are taken by value, so the frame owns them however long the write waits, and they
// are then moved on without a copy.
QCoro::Task<QString> CreatorBackend::_writeTemporaryJpeg(JpegBytes bytes, QString prefix)
{
    const auto self = shared_from_this();
    const MediaProcessRunner runner = mediaRunner(_mediaHostFolder);
    const MediaPreviewMaker maker(runner);
    co_return co_await maker._writeTemporaryJpeg(std::move(bytes), std::move(prefix));
}

QString CreatorBackend::_temporaryJpegPath(const QString& prefix)
{
    return temporaryJpegPath(prefix);
}

} // namespace vorqa
