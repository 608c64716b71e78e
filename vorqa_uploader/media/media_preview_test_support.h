/*
 * Builds named media files on demand, assembles host folders with a chosen set of tools, and reads
 * back what a run produced. A test calls fixture(), which asks the one MediaFixtures object for a
 * path; a file already in its folder is returned, otherwise make() builds it by name, sometimes
 * from another fixture. ToolHost lays programs out in the folder structure that MediaProcessRunner
 * looks for below its host folder. The helpers at the end inspect the outcome: stray temporary
 * entries, pixel size and stored orientation. A fixture that cannot be built raises an exception
 * instead of handing back a path.
 */
#pragma once
// Test-only: the media files the decode check and the preview tests feed in, generated on first
// use (libjpeg-turbo, FFmpeg's test sources, heif-enc, hand-built RAW-like files), and host
// folders holding the real broker with a chosen set of decoders.

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <random>

#include <QProcess>

#include "testsupport/codec_fixtures.h"
#include "testsupport/dng_builder.h"
#include "testsupport/jpeg_fixture_builder.h"
#include "testsupport/test_output.h"
#include "vorqa_uploader/media/media_preview.h"
#include "vorqa_uploader/media/runner_test_support.h"

namespace vorqa::test {

// The build has to define these four macros as string literals, because QStringLiteral does not
// accept a run-time value.
inline QString exitOnePath() { return QStringLiteral(VORQA_EXIT_ONE); }
inline QString fakeFfmpegPath() { return QStringLiteral(VORQA_FAKE_FFMPEG); }
inline QString fakeFfmpegWithoutVersionPath() { return QStringLiteral(VORQA_FAKE_FFMPEG_NO_VERSION); }
inline QString systemFfmpeg() { return QStringLiteral(VORQA_SYSTEM_FFMPEG); }

inline QByteArray toQBytes(const std::vector<std::uint8_t>& bytes)
{
    // The constructor copies the bytes, so the vector may be changed or destroyed afterwards.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

inline std::vector<std::uint8_t> fromQBytes(const QByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// A fixture tool run directly (never code under test); throws when it fails.
inline void runFixtureTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A false wait covers both a tool that did not start and one that ran past two minutes. The
    // exit code means something only after a normal exit, so a crash is tested before it.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("fixture tool failed: " + program.toStdString() + " "
                                 + arguments.join(QLatin1Char(' ')).toStdString() + ": "
                                 + process.readAllStandardError().toStdString());
    }
}

// A JPEG of a gradient, optionally with an EXIF orientation.
inline std::vector<std::uint8_t> gradientJpeg(int width, int height, std::optional<int> orientation = {})
{
    JpegFixtureOptions options;
    options.width = width;
    options.height = height;
    options.orientation = orientation;
    // 4:2:0 stores colour at half resolution, which does no harm to a smooth gradient;
    // quadrantJpeg needs full colour resolution and picks 4:4:4.
    options.subsampling = Subsampling::s420;
    return makeJpegFixture(options);
}

// A little-endian TIFF head as a CR2 starts ("II*\0", IFD0 at 16, "CR" at 8) whose IFD0 holds
// only the orientation, followed by a display JPEG without orientation.
inline std::vector<std::uint8_t> cr2Like(std::uint16_t orientation, const std::vector<std::uint8_t>& jpeg)
{
    // This head must stay exactly 16 bytes long: the offset in bytes 4 to 7 says 16, and the
    // directory is appended straight after it.
    std::vector<std::uint8_t> bytes{'I', 'I', 42, 0, 16, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0};
    // Low byte first, as "II" promises: 0x0112 becomes 12 01. put32 relies on the same order for
    // its two halves.
    auto put16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    put16(1);                 // one entry
    put16(0x0112);            // orientation
    put16(3);                 // SHORT
    put32(1);                 // count
    put16(orientation);       // value
    // A SHORT fills only the first half of the entry's four-byte value field, so two zero bytes
    // complete it. Without them the next-directory offset would be read two bytes too late.
    put16(0);
    put32(0);                 // no next IFD
    // The directory takes 2 + 12 + 4 = 18 bytes, so the JPEG starts at byte 34. No tag points
    // there; a reader has to find it by its content.
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    return bytes;
}

// Grows a file to `length` with a hole (no data written).
inline void padFile(const QString& path, qint64 length)
{
    // Without O_CREAT a missing file is an error, so the fixture's real content must be written
    // before it is padded. ftruncate would also cut a file that is longer than `length`.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, length) != 0) throw std::runtime_error("cannot pad " + path.toStdString());
    ::close(fd);
}

// Media fixtures by name, each made once per test program on first use.
class MediaFixtures {
public:
    static MediaFixtures& instance()
    {
        // A local static is built once even when several threads arrive together, so they all
        // share one folder and one lock.
        static MediaFixtures fixtures;
        return fixtures;
    }

    QString path(const QString& name)
    {
        // Held while the file is being made, so a second thread asking for the same name waits for
        // the finished file instead of building it again.
        const std::lock_guard lock(mutex_);
        const QString target = folder_.filePath(name);
        // The folder itself is the cache; there is no separate list of what has been made.
        if (!QFileInfo::exists(target)) make(name, target);
        return target;
    }

private:
    MediaFixtures() : folder_(PrivateFolder::create(QStringLiteral("media-fixtures-"), testOutputDir())) {}

    void ffmpeg(const QStringList& arguments, const QString& target)
    {
        // "-nostdin" and "-y" keep FFmpeg from waiting for an answer nobody will give, and the log
        // level leaves just errors for the exception text of runFixtureTool.
        QStringList all{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                        QStringLiteral("error"), QStringLiteral("-y")};
        // The target goes last because FFmpeg applies the options before an output name to that
        // output, and it picks the container from the name's extension.
        all << arguments << target;
        runFixtureTool(systemFfmpeg(), all);
    }

    void make(const QString& name, const QString& target)
    {
        // One frame of 640 x 480; the extension of the target decides which image format it
        // becomes.
        const QStringList still{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc2=size=640x480:rate=1"), QStringLiteral("-frames:v"),
                                QStringLiteral("1")};
        // One second at 25 frames per second, so 25 frames of 320 x 240.
        const QStringList clip{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("testsrc2=size=320x240:rate=25:duration=1"), QStringLiteral("-c:v"),
                               QStringLiteral("mpeg4"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
        // Names are matched exactly, case included. The sizes are stored pixels, width first:
        // "upright-1067.jpg" is 1067 x 1600 and "upright-1600.jpg" is 1600 x 1067.
        if (name == QLatin1String("photo.jpg")) writeBytes(target, toQBytes(gradientJpeg(320, 240)));
        else if (name == QLatin1String("landscape.jpg")) writeBytes(target, toQBytes(gradientJpeg(6000, 4000)));
        else if (name == QLatin1String("portrait.jpg")) writeBytes(target, toQBytes(gradientJpeg(4000, 6000)));
        else if (name == QLatin1String("square.jpg")) writeBytes(target, toQBytes(gradientJpeg(1600, 1600)));
        else if (name == QLatin1String("wide.jpg")) writeBytes(target, toQBytes(gradientJpeg(1700, 1600)));
        else if (name == QLatin1String("upright-1067.jpg")) writeBytes(target, toQBytes(gradientJpeg(1067, 1600)));
        else if (name == QLatin1String("upright-1600.jpg")) writeBytes(target, toQBytes(gradientJpeg(1600, 1067)));
        else if (name == QLatin1String("oriented.jpg")) writeBytes(target, toQBytes(quadrantJpeg(6)));
        else if (name == QLatin1String("sof1.jpg")) {
            std::vector<std::uint8_t> jpeg = gradientJpeg(320, 240);
            // The index is that of the marker's 0xFF byte, so the code to change sits one byte
            // further on. Baseline data is also valid extended sequential data, so changing C0 to
            // C1 leaves a decodable picture.
            const std::size_t sof = findMarker(jpeg, 0xC0);
            if (sof == SIZE_MAX) throw std::runtime_error("no SOF0");
            jpeg[sof + 1] = 0xC1; // extended sequential: our decoders refuse it, FFmpeg reads it
            writeBytes(target, toQBytes(jpeg));
        } else if (name == QLatin1String("photo.png")) {
            PngSpec spec;
            spec.width = 800;
            spec.height = 600;
            // Colour type 2 is RGB without a palette or alpha.
            spec.colorType = 2;
            spec.samples = randomSamples(spec.width, spec.height, 2, 8, 7);
            writeBytes(target, toQBytes(buildPng(spec)));
        } else if (name == QLatin1String("photo.tiff") || name == QLatin1String("photo.webp")) {
            ffmpeg(still, target);
        } else if (name == QLatin1String("photo.heic")) {
            // Calls path() again while the outer call still holds the lock, which the recursive
            // mutex allows. The result has the 800 x 600 pixels of photo.png.
            runFixtureTool(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("50"), QStringLiteral("-o"),
                                                        target, path(QStringLiteral("photo.png"))});
        } else if (name == QLatin1String("clip.mp4") || name == QLatin1String("clip.mov")) {
            ffmpeg(clip, target);
        } else if (name == QLatin1String("short.mp4")) {
            // A tenth of a second at 25 frames per second gives only two or three frames, so a
            // seek to a later time finds none.
            ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc2=size=320x240:rate=25:duration=0.1"), QStringLiteral("-c:v"),
                    QStringLiteral("mpeg4"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                   target);
        } else if (name == QLatin1String("audio.mp4")) {
            // Sound only: the file is a valid MP4 but has no video stream to take a frame from.
            ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:duration=1"), QStringLiteral("-c:a"), QStringLiteral("aac")},
                   target);
        } else if (name == QLatin1String("shot.dng")) {
            writeBytes(target, toQBytes(buildTestDng()));
        } else if (name == QLatin1String("embedded.dng")) {
            std::vector<std::uint8_t> bytes = buildTestDng();
            const std::vector<std::uint8_t> jpeg = gradientJpeg(640, 480);
            // The JPEG is simply appended and the DNG's own directories are not updated, so
            // nothing in them refers to it.
            bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
            writeBytes(target, toQBytes(bytes));
        } else if (name == QLatin1String("canon.cr2")) {
            // Orientation 6 stands in the TIFF head alone. The JPEG is stored as 2400 x 1600 and,
            // once turned, shows as 1600 x 2400.
            writeBytes(target, toQBytes(cr2Like(6, gradientJpeg(2400, 1600))));
        } else if (name == QLatin1String("canon-160.cr2") || name == QLatin1String("canon-160plus.cr2")) {
            QFile::copy(path(QStringLiteral("canon.cr2")), target);
            // 160 x 1,048,576 = 167,772,160, so the pair lies exactly at 160 MiB and one byte
            // above it. The copy comes first because padFile opens an existing file.
            padFile(target, name == QLatin1String("canon-160.cr2") ? 167'772'160 : 167'772'161);
        } else if (name == QLatin1String("junk.nef") || name == QLatin1String("junk.NEF")) {
            // Both spellings hold the same 5000 bytes, so a different outcome can come only from
            // the case of the extension.
            writeBytes(target, randomBytes(5000, 11));
        } else if (name == QLatin1String("junk-128.jpg") || name == QLatin1String("junk-128plus.jpg")) {
            writeBytes(target, randomBytes(5000, 12));
            // The same pairing at 128 MiB: 128 x 1,048,576 = 134,217,728, and one byte more.
            padFile(target, name == QLatin1String("junk-128.jpg") ? 134'217'728 : 134'217'729);
        } else if (name == QLatin1String("huge.tiff")) {
            QFile::copy(path(QStringLiteral("photo.tiff")), target);
            // A readable TIFF at the front and one byte more than 160 MiB in all, so its size is
            // the only unusual thing about it.
            padFile(target, 167'772'161);
        } else {
            throw std::runtime_error("no such fixture: " + name.toStdString());
        }
    }

    static QByteArray randomBytes(int count, unsigned seed)
    {
        // The C++ standard fixes the sequence of mt19937 for a given seed, so a junk fixture has
        // the same bytes in each run.
        std::mt19937 random(seed);
        QByteArray bytes(count, Qt::Uninitialized);
        for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
        return bytes;
    }

    // 400 x 300 stored, red top-left quadrant, the rest grey; EXIF orientation `orientation`.
    static std::vector<std::uint8_t> quadrantJpeg(int orientation)
    {
        JpegFixtureOptions options;
        options.width = 400;
        options.height = 300;
        options.orientation = orientation;
        // Full colour resolution keeps the red edge sharp at x = 200 and y = 150; shared colour
        // samples would blur it.
        options.subsampling = Subsampling::s444;
        options.pixels.resize(400 * 300 * 3);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                std::uint8_t* p = options.pixels.data() + (y * 400 + x) * 3;
                // Pixel (199, 149) is the last red one. Shown with orientation 6, the picture is
                // 300 x 400 and the red quadrant moves to the top right.
                const bool red = x < 200 && y < 150;
                p[0] = red ? 230 : 128;
                p[1] = red ? 20 : 128;
                p[2] = red ? 20 : 128;
            }
        }
        return makeJpegFixture(options);
    }

    std::recursive_mutex mutex_; // a fixture may be made from another
    PrivateFolder folder_;
};

inline QString fixture(const char* name) { return MediaFixtures::instance().path(QString::fromLatin1(name)); }

// Which decoders a host folder offers.
enum class Tools { both, ffmpegOnly, dcrawEmuOnly, neither, noBroker, exitOneFfmpeg, fakeFfmpeg, fakeFfmpegWithoutVersion };

inline const char* toolsName(Tools tools)
{
    // No default case, so a compiler that checks switches can warn when a new enumerator has no
    // name here.
    switch (tools) {
    case Tools::both: return "both";
    case Tools::ffmpegOnly: return "ffmpegOnly";
    case Tools::dcrawEmuOnly: return "dcrawEmuOnly";
    case Tools::neither: return "neither";
    case Tools::noBroker: return "noBroker";
    case Tools::exitOneFfmpeg: return "exitOneFfmpeg";
    case Tools::fakeFfmpeg: return "fakeFfmpeg";
    case Tools::fakeFfmpegWithoutVersion: return "fakeFfmpegWithoutVersion";
    }
    return "?";
}

// A host folder with copies of the real broker and the chosen decoders (the broker refuses links).
class ToolHost {
public:
    explicit ToolHost(Tools tools) : folder_(PrivateFolder::create(QStringLiteral("vorqa-test-host-")))
    {
        // The runner resolves its host folder as well, so paths built from path() match its own
        // even where the temporary folder is reached through a link.
        path_ = QFileInfo(folder_.path()).canonicalFilePath();
        const QString real = realBrokerHost();
        // noBroker still receives both decoders below, so the broker is the one thing absent from
        // that folder.
        if (tools != Tools::noBroker) {
            copyProgram(real + QStringLiteral("/vorqa_media_sandbox"), path_ + QStringLiteral("/vorqa_media_sandbox"));
        }
        const QString ffmpeg = QStringLiteral("/native_tools/ffmpeg/ffmpeg");
        const QString dcrawEmu = QStringLiteral("/native_tools/libraw/dcraw_emu");
        if (tools == Tools::both || tools == Tools::ffmpegOnly || tools == Tools::noBroker) {
            copyProgram(real + ffmpeg, path_ + ffmpeg);
        }
        if (tools == Tools::exitOneFfmpeg) copyProgram(exitOnePath(), path_ + ffmpeg);
        if (tools == Tools::fakeFfmpeg) copyProgram(fakeFfmpegPath(), path_ + ffmpeg);
        if (tools == Tools::fakeFfmpegWithoutVersion) copyProgram(fakeFfmpegWithoutVersionPath(), path_ + ffmpeg);
        if (tools != Tools::ffmpegOnly && tools != Tools::neither) copyProgram(real + dcrawEmu, path_ + dcrawEmu);
    }
    const QString& path() const { return path_; }

private:
    PrivateFolder folder_;
    QString path_;
};

// What a call left in the system temporary folder and in the private folder of temporary files.
inline QStringList leftovers(const TemporaryFolderOverride& temp)
{
    QStringList left;
    const QString own = existingTemporaryFilesFolder();
    for (const QString& entry : temp.entries()) {
        // The application's own folder is no leftover in itself, but what it holds is, and that is
        // listed below with a prefix. With no such folder, each entry counts.
        if (!own.isEmpty() && temp.path() + QLatin1Char('/') + entry == own) continue;
        left << entry;
    }
    if (!own.isEmpty()) {
        // Hidden and System are needed to see dot files, broken links and sockets, which the plain
        // filter would pass over.
        for (const QString& entry : QDir(own).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            left << QStringLiteral("vorqa-files/") + entry;
        }
    }
    return left;
}

// Width and height of a JPEG by libjpeg-turbo.
inline std::pair<int, int> jpegSize(const QString& path)
{
    const OracleImage image = oracleDecode(fromQBytes(readBytes(path)));
    return {image.width, image.height};
}

// IFD0's orientation as exiv2 reads it, or nothing when the file has none.
inline std::optional<int> jpegOrientation(const QString& path)
{
    QProcess process;
    // "-g" selects the one key and "-Pv" prints its bare value, so a file with orientation 6
    // yields "6" and a line end.
    process.start(QStringLiteral("exiv2"), {QStringLiteral("-q"), QStringLiteral("-g"),
                                            QStringLiteral("Exif.Image.Orientation"), QStringLiteral("-Pv"), path});
    process.waitForFinished(30000);
    const QString value = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    bool ok = false;
    const int orientation = value.toInt(&ok);
    // A file without the tag prints nothing, and the empty text fails the number conversion.
    return ok ? std::optional<int>(orientation) : std::nullopt;
}

} // namespace vorqa::test

// The preview and decode-check cases need the real broker and user namespaces.
#define VORQA_SKIP_WITHOUT_PREVIEW_SANDBOX() VORQA_SKIP_WITHOUT_SANDBOX(::vorqa::test::realBrokerHost())
