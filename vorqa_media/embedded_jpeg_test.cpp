/*
 * Checks the marker walk and the search for the largest JPEG on synthetic files whose sizes,
 * markers and scan data are set through JpegSkeleton. Buffers imitating a RAW file test which
 * candidate wins, single skeletons test the limits from both sides, and random damaged buffers
 * compare the plain walk with the indexed one. That comparison matters most when walk() changes,
 * since both routes have to return the same result for the same start.
 */
#include "vorqa_media/embedded_jpeg.h"

#include "testsupport/jpeg_skeleton.h"

#include <gtest/gtest.h>

#include <random>

namespace vorqa {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::JpegSkeleton;

JpegSkeleton sized(std::uint32_t w, std::uint32_t h)
{
    JpegSkeleton s;
    s.width = w;
    s.height = h;
    return s;
}

// A TIFF-like RAW: header, an IFD0 pointing nowhere in particular, filler between the parts.
Bytes rawLike(const std::vector<Bytes>& parts)
{
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x01, 0x02, 4, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& part : parts) {
        // The filler holds no FF, so it can neither form a marker nor add a candidate; the 11
        // bytes at the end keep the last part from finishing at the buffer's end.
        b.insert(b.end(), 37, 0x42);
        b.insert(b.end(), part.begin(), part.end());
    }
    b.insert(b.end(), 11, 0x42);
    return b;
}

// Inspects the returned view again from its first byte. 0 x 0 reports a view that is not exactly
// one whole JPEG, which keeps that failure apart from finding nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> largestSize(const Bytes& buffer)
{
    const auto view = largestDisplayJpeg(buffer);
    if (!view) return std::nullopt;
    const auto found = inspectDisplayJpeg(*view, 0);
    if (!found || found->end != view->size()) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    return std::pair{found->width, found->height};
}

Bytes exifWithThumbnail(const Bytes& thumbnail)
{
    // An EXIF header and a little-endian TIFF with an empty directory. No entry points to the
    // thumbnail behind it, but the search looks at raw bytes and would meet its FF D8 all the
    // same.
    Bytes app1{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    return app1;
}

TEST(EmbeddedJpeg, LargestOfThumbnailPreviewAndFullSize)
{
    const Bytes raw = rawLike({sized(160, 120).build(), sized(1616, 1080).build(), sized(6000, 4000).build()});
    EXPECT_EQ(largestSize(raw), (std::pair<std::uint32_t, std::uint32_t>{6000, 4000}));
    // the view shares the caller's buffer
    const auto view = largestDisplayJpeg(raw);
    ASSERT_TRUE(view);
    // These two bounds fail if the result points into a copy instead of the caller's buffer.
    EXPECT_GE(view->data(), raw.data());
    EXPECT_LT(view->data(), raw.data() + raw.size());
}

TEST(EmbeddedJpeg, EqualAreasKeepTheEarlier)
{
    // Swapped sides give the same area, 1,745,280, so only the position can decide.
    JpegSkeleton first = sized(1616, 1080), second = sized(1080, 1616);
    second.plainScanBytes = 7; // told apart by length
    const Bytes raw = rawLike({first.build(), second.build()});
    const auto view = largestDisplayJpeg(raw);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), first.build().size());
}

TEST(EmbeddedJpeg, ThumbnailInsideAnAcceptedPreviewIsNeverACandidate)
{
    JpegSkeleton preview = sized(160, 120);
    // The walk steps over APP1 by its length, and after acceptance the search resumes at the
    // preview's end, so these 12 million pixels are not considered.
    preview.app1 = exifWithThumbnail(sized(4000, 3000).build()); // larger, but nested
    const Bytes raw = rawLike({preview.build()});
    EXPECT_EQ(largestSize(raw), (std::pair<std::uint32_t, std::uint32_t>{160, 120}));
}

TEST(EmbeddedJpeg, RefusedFrameTypesLetTheSearchGoOnInside)
{
    // The outer file is refused at its frame header, so the search goes on one byte after its
    // start and reaches the thumbnail in APP1.
    for (std::uint8_t frame : {std::uint8_t(0xC3), std::uint8_t(0xC1)}) {
        JpegSkeleton outer = sized(6000, 4000);
        outer.frameMarker = frame;
        outer.app1 = exifWithThumbnail(sized(160, 120).build());
        EXPECT_EQ(largestSize(rawLike({outer.build()})), (std::pair<std::uint32_t, std::uint32_t>{160, 120})) << int(frame);
    }
}

TEST(EmbeddedJpeg, EdgeCases)
{
    // Applies one row's change to a default skeleton, so each row shows only what differs.
    auto skeleton = [](auto change) {
        JpegSkeleton s;
        change(s);
        return s.build();
    };
    struct Row {
        const char* name;
        Bytes jpeg;
        bool found;
    };
    // At the step limit, 99,994 stuffed pairs plus six steps for the remaining markers make
    // exactly 100,000, and one more pair is too many. For the area, 12,000 x 10,001 is
    // 120,012,000, just above the 120,000,000 allowed.
    const std::vector<Row> rows = {
        {"restart markers and stuffed bytes", skeleton([](JpegSkeleton& s) { s.stuffedPairs = 50, s.restartMarkers = 20; }), true},
        {"progressive with tables between scans", skeleton([](JpegSkeleton& s) { s.frameMarker = 0xC2, s.scans = 5; }), true},
        {"exactly 100,000 steps", skeleton([](JpegSkeleton& s) { s.stuffedPairs = 99994, s.restartMarkers = 0; }), true},
        {"100,001 steps", skeleton([](JpegSkeleton& s) { s.stuffedPairs = 99995, s.restartMarkers = 0; }), false},
        {"fill bytes are no steps", skeleton([](JpegSkeleton& s) { s.stuffedPairs = 99994, s.restartMarkers = 0, s.fillBeforeEoi = 500; }), true},
        {"40,000 x 3,000", skeleton([](JpegSkeleton& s) { s.width = 40000, s.height = 3000; }), true},
        {"40,001 wide", skeleton([](JpegSkeleton& s) { s.width = 40001, s.height = 3000; }), false},
        {"3,000 x 40,001", skeleton([](JpegSkeleton& s) { s.width = 3000, s.height = 40001; }), false},
        {"12,000 x 10,001", skeleton([](JpegSkeleton& s) { s.width = 12000, s.height = 10001; }), false},
        {"12,000 x 10,000", skeleton([](JpegSkeleton& s) { s.width = 12000, s.height = 10000; }), true},
        {"width 0", skeleton([](JpegSkeleton& s) { s.width = 0; }), false},
        {"lossless", skeleton([](JpegSkeleton& s) { s.frameMarker = 0xC3; }), false},
        {"arithmetic", skeleton([](JpegSkeleton& s) { s.frameMarker = 0xC9; }), false},
        {"SOI then SOI", Bytes{0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9}, false},
        {"no frame header", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}, false},
        {"segment length 1", Bytes{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xD9}, false},
        {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, false},
        {"byte between segments", Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD9}, false},
    };
    for (const auto& r : rows) {
        const auto found = inspectDisplayJpeg(r.jpeg, 0);
        EXPECT_EQ(found.has_value(), r.found) << r.name;
        // Each row runs through both walks, so a limit changed in only one of them shows up here.
        EXPECT_EQ(embedded_jpeg_detail::inspectIndexed(r.jpeg, 0), found) << r.name;
        if (found) EXPECT_EQ(found->end, r.jpeg.size()) << r.name; // ends exactly at the buffer's end
    }
}

TEST(EmbeddedJpeg, EndBeyondTheWindowIsNotFound)
{
    JpegSkeleton s;
    s.plainScanBytes = 67108864; // 64 MiB of scan data: the D9 lies past the window
    const Bytes far = s.build();
    EXPECT_FALSE(inspectDisplayJpeg(far, 0));
    EXPECT_FALSE(largestDisplayJpeg(far));
    // Taking off 200 bytes leaves room for the headers and the end marker; the assertion below
    // confirms that the whole file fits into the window.
    s.plainScanBytes = 67108864 - 200;
    const Bytes near = s.build();
    ASSERT_LT(near.size(), 67108864u);
    EXPECT_TRUE(inspectDisplayJpeg(near, 0));
    EXPECT_TRUE(largestDisplayJpeg(near));
}

TEST(EmbeddedJpeg, IndexedAndPlainWalksAgreeOnRandomBuffers)
{
    // The fixed seed makes a failing round repeat on the next run.
    std::mt19937 random(77);
    // Mostly bytes that the walk branches on, so damage tends to hit decisions rather than plain
    // data. The 13 in the expressions below is this array's length and has to change with it.
    const std::uint8_t alphabet[] = {0xFF, 0x00, 0xD0, 0xD7, 0xD8, 0xD9, 0xDA, 0xC0, 0xC2, 0x00, 0x08, 0x42, 0x02};
    int candidates = 0, found = 0;
    for (int round = 0; round < 500; ++round) {
        Bytes buffer;
        const int pieces = 1 + int(random() % 6);
        for (int i = 0; i < pieces; ++i) {
            if (random() % 2) {
                JpegSkeleton s = sized(1 + random() % 3000, 1 + random() % 3000);
                s.stuffedPairs = random() % 3000;
                s.restartMarkers = random() % 30;
                s.plainScanBytes = random() % 6000;
                s.scans = 1 + int(random() % 3);
                Bytes jpeg = s.build();
                // Up to two bytes are overwritten, and about one JPEG in four is then cut short,
                // so walks also end in the middle of segments and scans.
                for (int flips = int(random() % 3); flips > 0; --flips) jpeg[random() % jpeg.size()] = alphabet[random() % 13];
                if (random() % 4 == 0) jpeg.resize(random() % jpeg.size());
                buffer.insert(buffer.end(), jpeg.begin(), jpeg.end());
            } else {
                // Noise is mainly 0x42 with about one byte in eight from the alphabet, enough for
                // an occasional false start marker.
                for (int n = int(random() % 1500); n > 0; --n) buffer.push_back(random() % 8 ? 0x42 : alphabet[random() % 13]);
            }
        }
        // Tries each FF D8, including those that arise by chance or where two pieces meet.
        for (std::uint64_t c = 0; c + 1 < buffer.size(); ++c) {
            if (buffer[c] != 0xFF || buffer[c + 1] != 0xD8) continue;
            ++candidates;
            const auto plain = inspectDisplayJpeg(buffer, c);
            found += plain.has_value();
            // Compares whole results, so start, end and size must match as well as acceptance.
            ASSERT_EQ(embedded_jpeg_detail::inspectIndexed(buffer, c), plain) << "round " << round << " at " << c;
        }
    }
    // Guards the test itself: without enough candidates and accepted JPEGs the comparison above
    // would pass while proving little.
    EXPECT_GT(candidates, 200);
    EXPECT_GT(found, 10);
}

TEST(EmbeddedJpeg, LongScanDataIsCrossedOncePerCall)
{
    // 10,000 candidates that all lead into one 8 MiB stretch of FF-free scan data: answered from
    // the index, so this runs in well under the plain walk's cost (the benchmark measures it).
    Bytes buffer;
    for (int i = 0; i < 10000; ++i) {
        // A start marker, a 10 x 10 baseline frame header and a scan header, so a walk enters scan
        // data after two segments.
        const Bytes head{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 10, 0, 10, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0,
                         0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
        buffer.insert(buffer.end(), head.begin(), head.end());
    }
    buffer.insert(buffer.end(), 8 * 1024 * 1024, 0x42);
    // no EOI: every candidate's walk ends at the window
    EXPECT_FALSE(largestDisplayJpeg(buffer));
}

} // namespace
} // namespace vorqa
