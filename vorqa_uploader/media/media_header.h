#pragma once
// Classification of a file's first bytes: disguised programs and documents, the container or
// camera format the bytes belong to, and whether that format fits the extension. Pure functions
// of bytes (no file access), so they can be fuzzed directly.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace vorqa {

// Programs, scripts, documents and archives, by magic bytes and by the text they begin with.
bool headLooksDangerous(QByteArrayView head);

// One of "jpeg", "png", "webp", "avi", "ebml", "iso:" + brand, "tiff", "orf", "panasonic", "raf",
// "x3f", "mrw", "crw", "mpegts", "unknown".
QString mediaHeaderKind(QByteArrayView head);

// Whether a kind fits an extension (lower case, with its dot).
bool headerKindFits(QStringView kind, QStringView extension);

enum class MediaHeadVerdict { disguised, fits, mismatch };

// The dangerous test, then kind and fit, in that order.
MediaHeadVerdict judgeMediaHead(QByteArrayView head, QStringView extension);

} // namespace vorqa
