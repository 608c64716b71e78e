#pragma once
// The eight kinds of file a collection holds. The wire name is what requests, checkpoints and
// scan-status items carry; the label is what people read.

#include <array>
#include <string_view>

#include <QString>

namespace vorqa {

enum class UploadCategory {
    rawPhotos,
    rawVideos,
    instagram,
    facebook,
    status,
    fullQuality,
    preview,
    conversionPreview,
};

struct UploadCategoryInfo {
    UploadCategory category;
    int index;
    std::string_view wireName;
    std::string_view label;
    std::string_view memberName;
};

// In member order. facebook and status share "signature_fb": the server does not tell them apart,
// only the desktop screens do.
inline constexpr std::array<UploadCategoryInfo, 8> uploadCategories{{
    {UploadCategory::rawPhotos, 0, "raw_photos", "RAW & original photos", "rawPhotos"},
    {UploadCategory::rawVideos, 1, "raw_videos", "RAW videos", "rawVideos"},
    {UploadCategory::instagram, 2, "signature_insta", "Instagram", "instagram"},
    {UploadCategory::facebook, 3, "signature_fb", "Facebook", "facebook"},
    {UploadCategory::status, 4, "signature_fb", "Status & Stories", "status"},
    {UploadCategory::fullQuality, 5, "signature_full", "Full Quality", "fullQuality"},
    {UploadCategory::preview, 6, "preview", "Preview", "preview"},
    {UploadCategory::conversionPreview, 7, "conversion_preview", "Conversion fallback", "conversionPreview"},
}};

constexpr const UploadCategoryInfo& uploadCategoryInfo(UploadCategory category)
{
    return uploadCategories[static_cast<std::size_t>(category)];
}

constexpr int uploadCategoryIndex(UploadCategory category) { return uploadCategoryInfo(category).index; }

QString uploadCategoryWireName(UploadCategory category);
QString uploadCategoryLabel(UploadCategory category);
QString uploadCategoryMemberName(UploadCategory category);
// "UploadCategory." + the member name.
QString toString(UploadCategory category);

} // namespace vorqa
