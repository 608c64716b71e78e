#pragma once
// The application's own data folder: "<generic data location>/Vorqa World", private (0700).

#include <QString>

namespace vorqa {

// Works the folder out anew on each call and creates it when missing:
// - under QStandardPaths::GenericDataLocation; an older "Vorqa World Uploader" folder there is renamed
//   to "Vorqa World" when the latter does not exist yet (if the rename fails the old folder is used);
// - where that location is not set, "Vorqa World" under QDir::tempPath(), used only when it is a real
//   0700 folder of our own user (a shared temporary folder is anybody's to pre-create).
// Throws FileSystemError.
QString appDataFolder();

} // namespace vorqa
