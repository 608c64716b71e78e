/*
 * Exercises the judging of a file's first bytes at two levels: byte arrays handed straight to
 * mediaHeaderKind, and real files on disk put through validateMediaHeader or readMediaHead. Plain
 * cases are table rows; a row about a file carries its name, upload category, content and the
 * complete expected result, so a changed message fails a test as surely as a changed verdict. The
 * fixture writes the file into a private folder, runs the check to its end and compares. Separate
 * tests cover what such rows cannot express: FIFOs, sockets, links, folders and names that do not
 * decode.
 */
#include "vorqa_uploader/media/media_header.h"
#include "vorqa_uploader/media/media_validation.h"

#include <chrono>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

#include "platform/errors.h"
#include "platform/temp.h"
#include "testsupport/media_heads.h"
#include "testsupport/run_task.h"

namespace vorqa {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload must stay in the
// namespace of its argument; inside the unnamed namespace below it would not be found and failures
// would print raw bytes.
void PrintTo(const MediaValidationResult& r, std::ostream* out)
{
    *out << "(" << r.accepted() << ", \"" << r.message().toStdString() << "\", " << r.nameProblem() << ")";
}

namespace {

using namespace test;

// Time enough for a worker; a read that blocked (a FIFO) would end the test program instead.
constexpr std::chrono::milliseconds checkLimit{5000};

// The three values are the verdict, the text shown, and whether the name is the problem.
// Comparisons cover all three, so these constants pin the wording too.
const MediaValidationResult ready{true, "Ready", false};
// The escapes are the UTF-8 bytes of a long dash, hence fromUtf8. The last escape ends at the "n"
// because that is not a hexadecimal digit; a following letter from a to f would be swallowed into
// it.
const MediaValidationResult disguised{false, QString::fromUtf8("Blocked: this is a program, script, document, or archive\xe2\x80\x94not media."), false};
const MediaValidationResult tooSmall{false, "Blocked: the file is empty or too small to be valid media.", false};
const MediaValidationResult tooLarge{false, "Maximum 1,900 MiB per file (about 2 GB).", false};

MediaValidationResult mismatch(const char* extension)
{
    // The extension is passed as the message shows it, upper case and without its dot: "JPG" is
    // expected for both a.jpg and a.JPG.
    return {false, QStringLiteral("Blocked: the file contents do not match the %1 extension.").arg(extension), false};
}

// The last value is true for name refusals and for no other expected result here: renaming the
// file would cure them.
MediaValidationResult nameRefusal(const char* text) { return {false, text, true}; }

MediaValidationResult unsupported(const char* subject, const char* label)
{
    // The subject brings its own plural, because it is not always an extension: "EXE files" and
    // "Files without an extension" both have to fit in front of "are not supported in".
    return {false, QStringLiteral("%1 are not supported in %2.").arg(subject, label), false};
}

// A private folder per test, with files written by their native name bytes.
class MediaFiles : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test and each table row, so every one starts
    // with an empty folder and the same file name can be used again and again.
    PrivateFolder folder = PrivateFolder::create("vorqa-media-header-test-");

    // Only the folder goes through Qt's encoding. The name is appended as raw bytes, so a name
    // that is not valid UTF-8 reaches the file system unchanged.
    QByteArray nativePath(const QByteArray& name) const { return QFile::encodeName(folder.path()) + "/" + name; }

    // Writes `content`, then extends the file to `size` without using disk (a sparse tail).
    QString write(const QByteArray& name, const QByteArray& content, qint64 size = -1) const
    {
        QByteArray path = nativePath(name);
        // O_EXCL makes a second write to the same name within one test fail instead of replacing
        // the first file.
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_GE(fd, 0) << name.toStdString();
        EXPECT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
        // Zero is a real size and empties the file; only a negative size leaves it as written.
        // "MZ" with size 11 becomes those two bytes and nine zeros.
        if (size >= 0) {
            EXPECT_EQ(::ftruncate(fd, size), 0);
        }
        ::close(fd);
        // The path comes back decoded, which loses information when the name is not valid UTF-8:
        // it then no longer leads to the file just written.
        return QFile::decodeName(path);
    }

    // Runs the coroutine to its result. Exceptions have to come through here unchanged, as the
    // file system tests below catch them around this call.
    static MediaValidationResult check(const QString& path, UploadCategory category)
    {
        return runTask(validateMediaHeader(path, category), checkLimit);
    }
};

// One row for the pure classifier: no file is involved, so heads of any length, even none, can be
// tried.
struct KindCase {
    const char* label;
    QByteArray head;
    QString kind;
};

// Prints the label alone; otherwise a failing row would be shown as a dump of the structure's
// memory.
void PrintTo(const KindCase& c, std::ostream* out) { *out << c.label; }

class HeaderKind : public testing::TestWithParam<KindCase> {};

TEST_P(HeaderKind, ClassifiesTheFirstBytes)
{
    EXPECT_EQ(mediaHeaderKind(GetParam().head), GetParam().kind) << GetParam().label;
}

// The head is taken by value, so the caller's array keeps its bytes. The index must lie inside the
// head.
QByteArray withByte(QByteArray head, qsizetype at, char value)
{
    head[at] = value;
    return head;
}

// Several rows sit on either side of a length limit. Packets of 188 bytes have their marker 47 at
// 0, 188 and 376, so 377 bytes are needed to see three. With a four-byte prefix the markers are at
// 4, 196 and 388, which takes 389. The "ftyp" literals are split after the escape because the "f"
// would otherwise be read as a third hexadecimal digit.
INSTANTIATE_TEST_SUITE_P(Heads, HeaderKind, testing::Values(
    KindCase{"jpeg", jpegHead(), "jpeg"},
    KindCase{"png", pngHead(), "png"},
    KindCase{"webp", webpHead(), "webp"},
    KindCase{"avi", aviHead(), "avi"},
    KindCase{"ebml", ebmlHead(), "ebml"},
    KindCase{"brand with trailing spaces", isoHead("qt  "), "iso:qt"},
    KindCase{"brand lower-cased and trimmed", isoHead("M4V "), "iso:m4v"},
    KindCase{"brand crx", isoHead("crx "), "iso:crx"},
    KindCase{"brand bytes above 7F", isoHead("q\xe9 t"), QString("iso:q") + QChar(0xFFFD) + " t"},
    KindCase{"ftyp needs 12 bytes", bytes("\0\0\0\x18" "ftypqt "), "unknown"},
    KindCase{"ftyp in exactly 12 bytes", bytes("\0\0\0\x18" "ftypqt  "), "iso:qt"},
    KindCase{"little-endian tiff", tiffLittleHead(), "tiff"},
    KindCase{"big-endian tiff", tiffBigHead(), "tiff"},
    KindCase{"cr2 is tiff", cr2Head(), "tiff"},
    KindCase{"orf", orfHead(), "orf"},
    KindCase{"orf MMOR", padded(bytes("MMOR")), "orf"},
    KindCase{"panasonic", panasonicHead(), "panasonic"},
    KindCase{"panasonic big-endian", padded(bytes("MM\0U")), "panasonic"},
    KindCase{"raf", rafHead(), "raf"},
    KindCase{"raf cut short", bytes("FUJIFILMCCD-RA"), "unknown"},
    KindCase{"x3f", x3fHead(), "x3f"},
    KindCase{"mrw", mrwHead(), "mrw"},
    KindCase{"crw", crwHead(), "crw"},
    KindCase{"RIFF without a form", bytes("RIFF\0\0\0\0"), "unknown"},
    KindCase{"188-byte packets, 377 bytes", transportStreamHead(377), "mpegts"},
    KindCase{"188-byte packets, 376 bytes", transportStreamHead(376), "unknown"},
    KindCase{"192-byte packets, 389 bytes", transportStreamHead(389, 192), "mpegts"},
    KindCase{"192-byte packets, 388 bytes", transportStreamHead(388, 192), "unknown"},
    KindCase{"47 at 0 rules out the prefixed layout", withByte(transportStreamHead(389, 192), 0, 0x47), "unknown"},
    KindCase{"missing second sync byte", withByte(transportStreamHead(377), 188, 0), "unknown"},
    KindCase{"one byte 47", bytes("\x47"), "unknown"},
    KindCase{"empty", QByteArray(), "unknown"}));

// One row for the whole check. The name is given in native bytes and the content may be shorter
// than the file, with size supplying the rest as zeros.
struct FileCase {
    const char* label;
    QByteArray name;
    UploadCategory category;
    QByteArray content;
    MediaValidationResult expected;
    // Rows that leave this out get a file exactly as long as their content.
    qint64 size = -1; // extended to this size with a sparse tail
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }

// MediaFiles already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class MediaHeaderFile : public MediaFiles, public testing::WithParamInterface<FileCase> {};

// One body serves the five tables Kinds, Fit, Disguises, Names and Sizes. They are kept apart so
// that the name of a failed test tells which rule broke.
TEST_P(MediaHeaderFile, ValidatesNameExtensionAndHead)
{
    const FileCase& c = GetParam();
    EXPECT_EQ(check(write(c.name, c.content, c.size), c.category), c.expected) << c.label;
}

constexpr auto photos = UploadCategory::rawPhotos;
constexpr auto videos = UploadCategory::rawVideos;

// Every kind accepted under its own extensions.
INSTANTIATE_TEST_SUITE_P(Kinds, MediaHeaderFile, testing::Values(
    FileCase{"jpg", "a.jpg", photos, jpegHead(), ready},
    FileCase{"jpeg for Instagram", "a.jpeg", UploadCategory::instagram, jpegHead(), ready},
    FileCase{"png as preview", "a.png", UploadCategory::preview, pngHead(), ready},
    FileCase{"webp", "a.webp", photos, webpHead(), ready},
    FileCase{"heic", "a.heic", photos, isoHead("heic"), ready},
    FileCase{"heif", "a.heif", photos, isoHead("mif1"), ready},
    FileCase{"tif", "a.tif", photos, tiffBigHead(), ready},
    FileCase{"cr2", "a.cr2", photos, cr2Head(), ready},
    FileCase{"dng", "a.dng", photos, tiffLittleHead(), ready},
    FileCase{"cr3", "a.cr3", photos, isoHead("crx "), ready},
    FileCase{"crn", "a.crn", photos, isoHead("crx "), ready},
    FileCase{"crw", "a.crw", photos, crwHead(), ready},
    FileCase{"raf", "a.raf", photos, rafHead(), ready},
    FileCase{"x3f", "a.x3f", photos, x3fHead(), ready},
    FileCase{"mrw", "a.mrw", photos, mrwHead(), ready},
    FileCase{"orf", "a.orf", photos, orfHead(), ready},
    FileCase{"orf as tiff", "a.orf", photos, tiffLittleHead(), ready},
    FileCase{"rw2", "a.rw2", photos, panasonicHead(), ready},
    FileCase{"raw as tiff", "a.raw", photos, tiffLittleHead(), ready},
    FileCase{"mov", "a.mov", videos, isoHead("qt  "), ready},
    FileCase{"mp4", "a.mp4", videos, isoHead("isom"), ready},
    FileCase{"m4v", "a.m4v", videos, isoHead("M4V "), ready},
    FileCase{"3gp", "a.3gp", videos, isoHead("3gp5"), ready},
    FileCase{"avi", "a.avi", videos, aviHead(), ready},
    FileCase{"mkv", "a.mkv", videos, ebmlHead(), ready},
    FileCase{"webm", "a.webm", videos, ebmlHead(), ready},
    FileCase{"mts of 377 bytes", "a.mts", videos, transportStreamHead(377), ready},
    FileCase{"m2ts of 188-byte packets", "a.m2ts", videos, transportStreamHead(4000), ready},
    FileCase{"mts of 192-byte packets", "a.mts", videos, transportStreamHead(389, 192), ready},
    FileCase{"upper-case extension", "a.JPG", photos, jpegHead(), ready}));

// Each head against a foreign extension.
INSTANTIATE_TEST_SUITE_P(Fit, MediaHeaderFile, testing::Values(
    FileCase{"cr2 as crw", "a.crw", photos, cr2Head(), mismatch("CRW")},
    FileCase{"qt as mp4", "a.mp4", videos, isoHead("qt  "), mismatch("MP4")},
    FileCase{"png as jpg", "a.jpg", photos, pngHead(), mismatch("JPG")},
    FileCase{"png as upper-case jpg", "a.JPG", photos, pngHead(), mismatch("JPG")},
    FileCase{"heic as mov", "a.mov", videos, isoHead("heic"), mismatch("MOV")},
    FileCase{"isom as heic", "a.heic", photos, isoHead("isom"), mismatch("HEIC")},
    FileCase{"crx as cr2", "a.cr2", photos, isoHead("crx "), mismatch("CR2")},
    FileCase{"orf as tif", "a.tif", photos, orfHead(), mismatch("TIF")},
    FileCase{"panasonic as dng", "a.dng", photos, panasonicHead(), mismatch("DNG")},
    FileCase{"jpeg as webp", "a.webp", photos, jpegHead(), mismatch("WEBP")},
    FileCase{"avi as mkv", "a.mkv", videos, aviHead(), mismatch("MKV")},
    FileCase{"mts of 376 bytes", "a.mts", videos, transportStreamHead(376), mismatch("MTS")},
    FileCase{"m2ts of 388 prefixed bytes", "a.m2ts", videos, transportStreamHead(388, 192), mismatch("M2TS")},
    FileCase{"zeros as raf", "a.raf", photos, padded(QByteArray()), mismatch("RAF")}));

// Places a tag at an exact offset. After 1019 spaces, "<html" fills bytes 1019 to 1023, the end of
// a 1024-byte window, and its ">" already lies outside. One more space pushes the "l" out, the tag
// is no longer recognised, and the answer becomes a mismatch.
QByteArray spacesThen(qsizetype count, const char* text) { return QByteArray(count, ' ') + text; }

// Programs, scripts, documents and archives under a media extension.
INSTANTIATE_TEST_SUITE_P(Disguises, MediaHeaderFile, testing::Values(
    FileCase{"Windows program as jpg", "a.jpg", photos, programHead(), disguised},
    FileCase{"ELF program as cr2", "a.cr2", photos, elfHead(), disguised},
    FileCase{"Mach-O as raf", "a.raf", photos, padded(bytes("\xfe\xed\xfa\xcf")), disguised},
    FileCase{"Mach-O 32-bit swapped as dng", "a.dng", photos, padded(bytes("\xce\xfa\xed\xfe")), disguised},
    FileCase{"universal binary as mp4", "a.mp4", videos, padded(bytes("\xca\xfe\xba\xbe")), disguised},
    FileCase{"script as mov", "a.mov", videos, padded(bytes("#!/bin/sh\n")), disguised},
    FileCase{"ZIP as mp4", "a.mp4", videos, zipHead(), disguised},
    FileCase{"empty ZIP as mkv", "a.mkv", videos, padded(bytes("PK\x05\x06")), disguised},
    FileCase{"PDF as heic", "a.heic", photos, pdfHead(), disguised},
    FileCase{"HTML page with BOM and blank lines as png", "a.png", photos, htmlPageHead(), disguised},
    FileCase{"upper-case HTML tag", "a.png", photos, bytes("<HTML><BODY>"), disguised},
    FileCase{"script tag after next-line and no-break spaces", "a.jpg", photos,
             bytes("\xc2\x85\xc2\xa0\xe3\x80\x80<script>alert(1)"), disguised},
    FileCase{"PHP", "a.jpg", photos, bytes("<?php echo 1; ?>"), disguised},
    FileCase{"javascript address", "a.png", photos, bytes("JavaScript:alert(1)"), disguised},
    FileCase{"PowerShell", "a.jpg", photos, bytes("PowerShell -c x"), disguised},
    FileCase{"HTML ending within 1024 bytes", "a.png", photos, spacesThen(1019, "<html>"), disguised},
    FileCase{"HTML beyond the first 1024 bytes", "a.png", photos, spacesThen(1020, "<html>"), mismatch("PNG")},
    FileCase{"bad UTF-8 before the tag hides nothing", "a.png", photos, bytes("\xff<html><body>"), mismatch("PNG")},
    FileCase{"text inside a real JPEG is not its start", "a.jpg", photos, jpegHead() + "<html>", ready}));

// Name and extension come before the contents.
INSTANTIATE_TEST_SUITE_P(Names, MediaHeaderFile, testing::Values(
    FileCase{"unsafe name before a foreign extension", "a<b.exe", photos, programHead(),
             nameRefusal("Rename this file: filenames cannot contain folder separators, control characters or "
                         "< > : \" | ? *.")},
    FileCase{"backslash is part of a Linux name", "a\\b.jpg", photos, jpegHead(),
             nameRefusal("Rename this file: filenames cannot contain folder separators, control characters or "
                         "< > : \" | ? *.")},
    FileCase{"reserved name", "nul.jpg", photos, jpegHead(), nameRefusal("Rename this file: this name is reserved by Windows.")},
    FileCase{"trailing dot", "a.jpg.", photos, jpegHead(),
             nameRefusal("Rename this file: filenames cannot start or end with whitespace, or end with a dot.")},
    FileCase{"program extension", "a.exe", photos, programHead(), unsupported("EXE files", "RAW & original photos")},
    FileCase{"no extension", "photo", photos, jpegHead(), unsupported("Files without an extension", "RAW & original photos")},
    FileCase{"leading dot only", ".jpg", photos, jpegHead(), unsupported("Files without an extension", "RAW & original photos")},
    FileCase{"video for Instagram", "a.MP4", UploadCategory::instagram, isoHead("isom"), unsupported("MP4 files", "Instagram")},
    FileCase{"heic for Status", "a.heic", UploadCategory::status, isoHead("heic"), unsupported("HEIC files", "Status & Stories")},
    FileCase{"photo among videos", "a.jpg", videos, jpegHead(), unsupported("JPG files", "RAW videos")},
    FileCase{"UTF-8 name", "caf\xc3\xa9.jpg", photos, jpegHead(), ready}));

// Both limits are inclusive: 12 bytes and maximumUploadBytes pass, 11 bytes and one byte above the
// maximum do not. Short content is filled up with zeros, so "12 bytes of JPEG" is three telling
// bytes and nine zeros. The WebP row needs no filling: "RIFF", four length bytes and "WEBP" make
// exactly 12.
INSTANTIATE_TEST_SUITE_P(Sizes, MediaHeaderFile, testing::Values(
    // The size is judged before the head is read, so a disguise this large gets the size text.
    FileCase{"one byte over the limit", "a.jpg", photos, bytes("MZ"), tooLarge, maximumUploadBytes + 1},
    FileCase{"exactly the limit", "a.jpg", photos, jpegHead(), ready, maximumUploadBytes},
    FileCase{"11 bytes", "a.jpg", photos, bytes("\xff\xd8\xff\xe0\0\0\0\0\0\0\0"), tooSmall, 11},
    FileCase{"11 bytes of a program", "a.jpg", photos, bytes("MZ"), tooSmall, 11},
    FileCase{"empty", "a.jpg", photos, QByteArray(), tooSmall, 0},
    FileCase{"12 bytes of JPEG", "a.jpg", photos, bytes("\xff\xd8\xff"), ready, 12},
    FileCase{"12-byte WebP", "a.webp", photos, bytes("RIFF\x04\0\0\0WEBP"), ready, 12}));

TEST_F(MediaFiles, FifoIsRefusedWithoutBlocking)
{
    QByteArray path = nativePath("x.mp4");
    // Nothing opens this FIFO for writing, so an ordinary open for reading would wait for ever.
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    // A FIFO is answered like an empty file, with a refusal and not an exception.
    EXPECT_EQ(check(QFile::decodeName(path), videos), tooSmall);
}

TEST_F(MediaFiles, SocketIsRefusedWithoutOpening)
{
    QByteArray path = nativePath("s.mp4");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the terminating zero, which the empty initialiser of
    // the address has already put there. A very long temporary folder path stops the test here
    // rather than overrunning the array.
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Binding is what creates the socket's entry in the folder; nobody has to listen on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Opening a socket's path fails on Linux, so a check that tried would end in an error instead
    // of this refusal.
    EXPECT_EQ(check(QFile::decodeName(path), videos), tooSmall);
    ::close(fd);
}

TEST_F(MediaFiles, LinkToADeviceIsRefusedWithoutReading)
{
    QByteArray path = nativePath("z.jpg");
    // The device delivers zeros without end. Had they been read and judged, the answer would be a
    // mismatch, as for the row "zeros as raf", so the expected text also shows that no head was
    // judged.
    ASSERT_EQ(::symlink("/dev/zero", path.constData()), 0);
    EXPECT_EQ(check(QFile::decodeName(path), photos), tooSmall);
}

TEST_F(MediaFiles, LinkToAFileIsFollowed)
{
    // The target is called .png but holds a JPEG. Acceptance below therefore shows that the
    // extension is taken from the link's own name and the bytes from the target.
    QString target = write("target.png", jpegHead());
    QByteArray path = nativePath("link.jpg");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
    EXPECT_EQ(check(QFile::decodeName(path), photos), ready);
}

// One row for a path that cannot be checked at all: make puts something at the path, or nothing,
// and osError is the errno the exception must carry.
struct FileSystemCase {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. An ASSERT inside one
    // leaves only that lambda, not the test.
    void (*make)(const QByteArray& path);
    int osError;
};

void PrintTo(const FileSystemCase& c, std::ostream* out) { *out << c.label; }

class MediaHeaderFileSystem : public MediaFiles, public testing::WithParamInterface<FileSystemCase> {};

TEST_P(MediaHeaderFileSystem, RaisesFileSystemError)
{
    QByteArray path = nativePath("x.jpg");
    GetParam().make(path);
    try {
        check(QFile::decodeName(path), photos);
        // Reached only when no exception came. FAIL records the failure and returns from the test,
        // so the handler below does not see it.
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.path(), path.toStdString());
        EXPECT_EQ(error.osError(), GetParam().osError);
        EXPECT_FALSE(error.message().empty());
    }
}

// The dangling link has a relative target, which is looked up in the link's own folder. That
// folder holds nothing else, so following the link gives ENOENT just as a missing path does.
INSTANTIATE_TEST_SUITE_P(Paths, MediaHeaderFileSystem, testing::Values(
    FileSystemCase{"folder", [](const QByteArray& path) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); }, EISDIR},
    FileSystemCase{"vanished path", [](const QByteArray&) {}, ENOENT},
    FileSystemCase{"dangling link", [](const QByteArray& path) { ASSERT_EQ(::symlink("gone.jpg", path.constData()), 0); }, ENOENT}));

TEST_F(MediaFiles, NameThatIsNotUtf8AsksForRenaming)
{
    // Qt decodes the byte E9 to U+FFFD; the decoded path names no file.
    QString path = write("caf\xe9.jpg", jpegHead());
    // Guards the premise: if the name had been decoded without a replacement character, the check
    // below would be testing an ordinary name.
    ASSERT_TRUE(path.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(check(path, photos), nameRefusal("Rename this file: its name contains invalid Unicode."));
}

TEST_F(MediaFiles, RealReplacementCharacterInANameIsAccepted)
{
    // The bytes EF BF BD are U+FFFD itself. The decoded path contains the same character as in the
    // test above but encodes back to an existing file, so the character alone must not cause a
    // refusal.
    QString path = write("a\xef\xbf\xbd.jpg", jpegHead());
    EXPECT_EQ(check(path, photos), ready);
}

TEST_F(MediaFiles, OnlyTheFirst64KiBAreJudged)
{
    // A JPEG start followed by a program far beyond the head: still a JPEG.
    QByteArray content = jpegHead() + QByteArray(mediaHeadBytes, '\0') + programHead();
    EXPECT_EQ(check(write("big.jpg", content), photos), ready);
}

// What stat saw can be swapped for something else before the open: the read must refuse it, not
// wait on it.
TEST_F(MediaFiles, HeadReadRefusesAFifoWithoutBlocking)
{
    QByteArray path = nativePath("x.mp4");
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    // The 4096 plays the size seen earlier. It promises content that the FIFO does not have, and
    // the call must still return at once.
    EXPECT_THROW(readMediaHead(QFile::decodeName(path), 4096), FileSystemError);
}

TEST_F(MediaFiles, HeadReadRefusesAFolder)
{
    QByteArray path = nativePath("x.jpg");
    // Linux allows a folder to be opened for reading, so a successful open alone does not prove
    // that the path is a file.
    ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    try {
        readMediaHead(QFile::decodeName(path), 4096);
        FAIL() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.osError(), EISDIR);
    }
}

TEST_F(MediaFiles, HeadReadKeepsWhatAShrunkFileHolds)
{
    QString path = write("a.jpg", jpegHead());
    // The size asked for is only an upper bound: a file that holds less gives what it has, without
    // padding and without an error.
    EXPECT_EQ(readMediaHead(path, 100000), jpegHead());
}

TEST_F(MediaFiles, HeadReadStopsAt64KiB)
{
    // Ten bytes more than the limit are both present and asked for, so the limit alone can be what
    // cuts the result.
    QByteArray content(mediaHeadBytes + 10, 'x');
    EXPECT_EQ(readMediaHead(write("a.jpg", content), content.size()), content.first(mediaHeadBytes));
}

} // namespace
} // namespace vorqa
