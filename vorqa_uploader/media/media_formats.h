#pragma once
// Which file extensions each upload category takes, and the help texts that list them. The
// workspace routes and explains files with these too.

#include <span>
#include <string_view>

#include <QString>
#include <QStringView>

#include "vorqa_media/upload_category.h"

namespace vorqa {

// Lower case, with the leading dot.
std::span<const std::string_view> extensionsFor(UploadCategory category);

// The 28 camera RAW extensions of the RAW-photos category, lower case, with the leading dot.
std::span<const std::string_view> cameraRawExtensions();
// True when `extension` (with its dot, any case) is one of them.
bool isCameraRawExtension(QStringView extension);

// The last component of a local path: the text after the last "/". On Linux "\" is an ordinary
// character of a name (the name rules then refuse it); splitting there would check another name
// than the one uploaded.
QStringView localFileName(QStringView path);

// From the last "." of the last component to its end, dot included, as written; empty when the
// component has no dot or its only dot is its first character.
QStringView mediaPathExtension(QStringView path);

// True when the path's extension, in lower case, belongs to the category.
bool supportsMediaPath(QStringView path, UploadCategory category);

// The help text of the formats the category accepts.
QString supportedFormatsFor(UploadCategory category);

} // namespace vorqa
