/*
 * Pins how a path is reduced to an extension and matched to a category, and that the help texts
 * agree with the extension tables. The path rules run as a table of cases, each a test of its own.
 * The help texts are compared word for word, except the RAW one, which is split into names and
 * checked against the table.
 */
#include "vorqa_uploader/media/media_formats.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace vorqa {
namespace {

struct PathCase {
    const char* path;
    UploadCategory category;
    bool supported;
};

// GoogleTest finds this by argument lookup and shows the path for a failed case instead of the raw
// bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) { *out << c.path; }

class SupportsMediaPath : public testing::TestWithParam<PathCase> {};

TEST_P(SupportsMediaPath, ComparesTheLastComponentsExtensionInLowerCase)
{
    EXPECT_EQ(supportsMediaPath(QString::fromUtf8(GetParam().path), GetParam().category), GetParam().supported);
}

// The odd paths mark the edges of the last-dot rule: "a.tar.jpg" counts as ".jpg", while "a.jpg."
// ends in a bare "." and fits nothing. The backslash case passes because only "/" separates
// components.
INSTANTIATE_TEST_SUITE_P(Paths, SupportsMediaPath, testing::Values(
    PathCase{"/photos/a.CR2", UploadCategory::rawPhotos, true},
    PathCase{"/photos/a.NEFX", UploadCategory::rawPhotos, true},
    PathCase{"/photos/a.heif", UploadCategory::rawPhotos, true},
    PathCase{"/photos/a.mp4", UploadCategory::rawPhotos, false},
    PathCase{"/videos/a.M2TS", UploadCategory::rawVideos, true},
    PathCase{"/videos/a.jpg", UploadCategory::rawVideos, false},
    PathCase{"a.jpeg", UploadCategory::conversionPreview, true},
    PathCase{"a.webp", UploadCategory::fullQuality, false},
    PathCase{"a.tar.jpg", UploadCategory::status, true},
    PathCase{"/a.jpg/photo", UploadCategory::rawPhotos, false},  // the dot is in a folder's name
    PathCase{"/photos/.jpg", UploadCategory::rawPhotos, false},  // its only dot is its first character
    PathCase{"/photos/..jpg", UploadCategory::rawPhotos, true},
    PathCase{"/photos/a.jpg.", UploadCategory::rawPhotos, false},
    PathCase{"/photos/a\\b.jpg", UploadCategory::rawPhotos, true}));

TEST(MediaPathExtension, KeepsTheDotAndTheCase)
{
    EXPECT_EQ(mediaPathExtension(u"/x/photo.final.JPG"), u".JPG");
    EXPECT_TRUE(mediaPathExtension(u"/x.y/photo").isEmpty());
    // "\" belongs to a Linux name: the last component is "c.d\e".
    EXPECT_EQ(localFileName(u"/a/b/c.d\\e"), u"c.d\\e");
    EXPECT_EQ(mediaPathExtension(u"/a/b/c.d\\e"), u".d\\e");
}

TEST(SupportedFormats, FinishedAndInternalCategoriesShareTheirTexts)
{
    for (auto category : {UploadCategory::instagram, UploadCategory::facebook, UploadCategory::status,
                          UploadCategory::fullQuality}) {
        EXPECT_EQ(supportedFormatsFor(category), "Finished photos: JPG, JPEG and PNG.") << toString(category).toStdString();
    }
    for (auto category : {UploadCategory::preview, UploadCategory::conversionPreview}) {
        EXPECT_EQ(supportedFormatsFor(category), "Internal previews: JPG, JPEG and PNG.") << toString(category).toStdString();
    }
    EXPECT_EQ(supportedFormatsFor(UploadCategory::rawVideos), "Videos: MP4, MOV, M4V, AVI, MKV, WebM, MTS, M2TS and 3GP.");
}

TEST(SupportedFormats, RawHelpListsEveryRawExtension)
{
    // The listed names, after "Camera RAW:" and "Photos:".
    QString help = supportedFormatsFor(UploadCategory::rawPhotos).toUpper();
    // The label must go first: its word RAW would otherwise pass for the ".raw" extension even if
    // the list left that out.
    help.remove("CAMERA RAW:").remove("PHOTOS:");
    // Splitting into whole names keeps NEFX from standing in for a missing NEF, as a plain
    // substring search would allow.
    const QStringList listed = help.split(QRegularExpression("[^A-Z0-9]+"), Qt::SkipEmptyParts);
    // A fixed count makes any added or dropped extension fail here until the test is updated too.
    EXPECT_EQ(extensionsFor(UploadCategory::rawPhotos).size(), 36u);
    for (auto extension : extensionsFor(UploadCategory::rawPhotos)) {
        // Skips the leading dot and raises the case, so ".3fr" is looked up as "3FR".
        QString name = QString::fromLatin1(extension.data() + 1, qsizetype(extension.size() - 1)).toUpper();
        if (name == "TIF") continue; // listed as TIFF
        EXPECT_TRUE(listed.contains(name)) << name.toStdString();
    }
}

} // namespace
} // namespace vorqa
