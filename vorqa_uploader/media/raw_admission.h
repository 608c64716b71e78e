#pragma once
// Proves, before upload, that LibRaw can really develop a camera RAW file: dcraw_emu, inside the
// sandbox, must write a TIFF from it.

#include <QString>
#include <QCoroTask>

namespace vorqa {

class MediaProcessRunner;

// True when dcraw_emu exited with 0 and wrote something that begins like a TIFF; false when it
// could not develop the file. The runner's errors propagate, never turned into false.
QCoro::Task<bool> checkLibRawFile(const MediaProcessRunner& runner, QString rawFile, QString dcrawEmu);

} // namespace vorqa
