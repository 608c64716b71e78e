/*
 * Checks the index, wire name, label and text form of the upload categories, one parameterised
 * test run per row of the list at the end.
 */
#include "vorqa_media/upload_category.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

struct CategoryCase {
    UploadCategory category;
    int index;
    const char* wireName;
    const char* label;
    // The full toString result, which also covers uploadCategoryMemberName, as toString appends it
    // to the prefix.
    const char* text;
};

// GoogleTest finds this through the argument's namespace and prints the text in failure messages
// instead of the struct's raw bytes.
void PrintTo(const CategoryCase& c, std::ostream* out) { *out << c.text; }

class UploadCategoryNames : public testing::TestWithParam<CategoryCase> {};

TEST_P(UploadCategoryNames, CarriesIndexWireNameLabelAndText)
{
    const CategoryCase& c = GetParam();
    EXPECT_EQ(uploadCategoryIndex(c.category), c.index);
    EXPECT_EQ(uploadCategoryWireName(c.category), c.wireName);
    EXPECT_EQ(uploadCategoryLabel(c.category), c.label);
    EXPECT_EQ(toString(c.category), c.text);
}

// The expected values are written out rather than read from uploadCategories, so a changed wire
// name or label fails here until both agree.
INSTANTIATE_TEST_SUITE_P(Members, UploadCategoryNames, testing::Values(
    CategoryCase{UploadCategory::rawPhotos, 0, "raw_photos", "RAW & original photos", "UploadCategory.rawPhotos"},
    CategoryCase{UploadCategory::rawVideos, 1, "raw_videos", "RAW videos", "UploadCategory.rawVideos"},
    CategoryCase{UploadCategory::instagram, 2, "signature_insta", "Instagram", "UploadCategory.instagram"},
    CategoryCase{UploadCategory::facebook, 3, "signature_fb", "Facebook", "UploadCategory.facebook"},
    CategoryCase{UploadCategory::status, 4, "signature_fb", "Status & Stories", "UploadCategory.status"},
    CategoryCase{UploadCategory::fullQuality, 5, "signature_full", "Full Quality", "UploadCategory.fullQuality"},
    CategoryCase{UploadCategory::preview, 6, "preview", "Preview", "UploadCategory.preview"},
    CategoryCase{UploadCategory::conversionPreview, 7, "conversion_preview", "Conversion fallback",
                 "UploadCategory.conversionPreview"}));

} // namespace
} // namespace vorqa
