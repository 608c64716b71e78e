/*
 * Hands out the category table's texts as QString. Each function finds its row by using the enum
 * value as the index, so the lookups are right only while rows and members share one order.
 */
#include "vorqa_media/upload_category.h"

namespace vorqa {

namespace {

// The table checks its own order: the enum's value is the row.
constexpr bool tableInMemberOrder()
{
    for (std::size_t i = 0; i < uploadCategories.size(); ++i) {
        if (static_cast<std::size_t>(uploadCategories[i].category) != i) return false;
        if (uploadCategories[i].index != int(i)) return false;
    }
    return true;
}
// Moving a row or an enum member without the other stops the build here.
static_assert(tableInMemberOrder());

QString text(std::string_view utf8)
{
    // The size is passed because a string_view need not end in a null.
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

QString uploadCategoryWireName(UploadCategory category) { return text(uploadCategoryInfo(category).wireName); }
QString uploadCategoryLabel(UploadCategory category) { return text(uploadCategoryInfo(category).label); }
QString uploadCategoryMemberName(UploadCategory category) { return text(uploadCategoryInfo(category).memberName); }

QString toString(UploadCategory category)
{
    return QStringLiteral("UploadCategory.") + uploadCategoryMemberName(category);
}

} // namespace vorqa
