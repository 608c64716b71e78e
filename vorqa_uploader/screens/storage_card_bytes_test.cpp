#include "vorqa_uploader/screens/desktop_storage_summary.h"

#include <gtest/gtest.h>

namespace vorqa {
namespace {

TEST(StorageCard, Bytes)
{
    struct Row {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1'000, "1.0 KB"},
        {1'150, "1.1 KB"}, // 1.15 is just below the half as a double
        {1'250, "1.3 KB"}, // an exact half rounds up, not to even
        {999'949, "999.9 KB"},
        {999'999, "1000.0 KB"},
        {1'000'000, "1.0 MB"},
        {20'000'000, "20.0 MB"},
        {999'999'999, "1000.0 MB"},
        {1'000'000'000, "1.00 GB"},
        {2'675'000'000, "2.67 GB"}, // 2.675 is just below the half as a double
        {2'625'000'000, "2.63 GB"}, // exact half
        {999'999'999'999, "1000.00 GB"},
        {1'000'000'000'000, "1.00 TB"},
        {12'345'000'000'000, "12.35 TB"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(DesktopStorageSummary::_bytes(row.bytes), QString::fromUtf8(row.text)) << row.bytes;
    }
}

} // namespace
} // namespace vorqa
