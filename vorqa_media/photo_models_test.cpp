/*
 * Checks the file and folder models on small trees built by hand and on tables of inputs with
 * expected results. Results are reduced to lists of ids or names, so one comparison covers both
 * content and order. The deep-tree test runs on a thread with little stack, where a recursive walk
 * or release would crash instead of passing unnoticed.
 */
#include "vorqa_media/photo_models.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

namespace vorqa {
namespace {

// Each call builds a new object, so two calls with one id give distinct photos sharing that id,
// which the duplicate checks rely on.
RawPhotoPtr photo(const QString& id, const QString& name = u"x.jpg"_qs)
{
    auto p = std::make_shared<RawPhoto>();
    p->id = id;
    p->name = name;
    p->size = 10;
    return p;
}

// Arguments for make(), filled by position in braces, so the field order matters to the tests
// below.
struct Folder {
    QString name;
    std::optional<QString> id;
    std::vector<RawPhotoPtr> photos;
    std::vector<PhotoCollectionPtr> subs;
    bool edits = false;
};

// Takes photos exactly as given: those of the subs are not gathered, so a test that wants them in
// the parent lists them there too.
PhotoCollectionPtr make(Folder f)
{
    auto c = std::make_shared<PhotoCollection>();
    c->name = f.name;
    c->id = f.id;
    c->photos = std::move(f.photos);
    c->subCollections = std::move(f.subs);
    c->hasSignatureEdits = f.edits;
    if (f.edits) {
        for (const char* n : {"Instagram", "Facebook & Status", "Full Quality"}) {
            auto e = std::make_shared<PhotoCollection>();
            e->name = QString::fromUtf8(n);
            c->signatureEdits.push_back(e);
        }
    }
    return c;
}

std::vector<QString> ids(const std::vector<RawPhotoPtr>& photos)
{
    std::vector<QString> out;
    for (const auto& p : photos) out.push_back(p->id);
    return out;
}

std::vector<QString> names(const std::vector<PhotoCollectionPtr>& collections)
{
    std::vector<QString> out;
    for (const auto& c : collections) out.push_back(c->name);
    return out;
}

// Only the text after the last dot counts, so "photo.jpg.cr2" is CR2 and no JPEG. The size in the
// toString() check needs more than 32 bits, so narrowing it to int would show.
TEST(PhotoModels, Extension)
{
    struct Row {
        const char* name;
        const char* extension;
        bool video;
        bool jpeg;
    } rows[] = {
        {"IMG_0001.cr3", "CR3", false, false},
        {"README", "", false, false},
        {"folder.", "", false, false},
        {"clip.MOV", "MOV", true, false},
        {"a.b.mp4", "MP4", true, false},
        {"shot.jpeg", "JPEG", false, true},
        {"shot.Jpg", "JPG", false, true},
        {"take.m2ts", "M2TS", true, false},
        {"take.3gp", "3GP", true, false},
        {".hidden", "HIDDEN", false, false},
        {"photo.jpg.cr2", "CR2", false, false},
    };
    for (const auto& row : rows) {
        RawPhoto p;
        p.name = QString::fromUtf8(row.name);
        EXPECT_EQ(p.extension(), QString::fromUtf8(row.extension)) << row.name;
        EXPECT_EQ(p.isVideo(), row.video) << row.name;
        EXPECT_EQ(p.isJpeg(), row.jpeg) << row.name;
    }
    RawPhoto p;
    p.id = u"h1"_qs;
    p.name = u"a.cr3"_qs;
    p.size = 1234567890123;
    EXPECT_EQ(p.toString(), u"RawPhoto(id: h1, name: a.cr3, size: 1234567890123)"_qs);
}

// Traced by id: the root gives r1 and a1; A's a1 is another object with a known id and is dropped,
// leaving s; B adds b1 after its repeated s; the edits add e1 and drop b1.
TEST(PhotoModels, DownloadablePhotos)
{
    auto shared = photo(u"s"_qs);
    auto editPhoto = photo(u"e1"_qs);
    auto a = make({u"A"_qs, u"a"_qs, {photo(u"a1"_qs), shared}, {}});
    auto b = make({u"B"_qs, u"b"_qs, {shared, photo(u"b1"_qs)}, {}});
    auto root = std::make_shared<PhotoCollection>();
    root->photos = {photo(u"r1"_qs), photo(u"a1"_qs)};
    root->subCollections = {a, b};
    root->hasSignatureEdits = true;
    auto edits = std::make_shared<PhotoCollection>();
    edits->photos = {editPhoto, photo(u"b1"_qs)};
    root->signatureEdits = {edits};
    // Own photos first, then each sub-collection depth first, then the edits; each id once.
    EXPECT_EQ(ids(root->downloadablePhotos()),
              (std::vector<QString>{u"r1"_qs, u"a1"_qs, u"s"_qs, u"b1"_qs, u"e1"_qs}));
    // The very same objects come back, not copies.
    auto list = b->downloadablePhotos();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].get(), shared.get());

    // Nested sub-collections keep depth-first order.
    auto inner = make({u"I"_qs, {}, {photo(u"i1"_qs)}, {}});
    auto outer = make({u"O"_qs, {}, {photo(u"o1"_qs)}, {inner}});
    // A breadth-first walk would give l1 before i1, as L is a sibling of outer and inner lies one
    // level further down.
    auto top = make({u"T"_qs, {}, {}, {outer, make({u"L"_qs, {}, {photo(u"l1"_qs)}, {}})}});
    EXPECT_EQ(ids(top->downloadablePhotos()), (std::vector<QString>{u"o1"_qs, u"i1"_qs, u"l1"_qs}));
}

// Runs `work` on a thread with a small stack, so that one frame per level of a deep tree overflows.
void onSmallStack(std::function<void()> work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB spread over the 10000 levels of the deep chain is about 26 bytes a level, less than
    // a recursive call's frame takes.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    // The thread reaches work through a pointer to this function's parameter, so it must finish
    // before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(PhotoModels, DownloadablePhotosOfADeepChain)
{
    constexpr int depth = 10000;
    PhotoCollectionPtr chain;
    // Built from the deepest level up, so the top collection holds photo "0" and the bottom one
    // "9999".
    for (int level = depth - 1; level >= 0; --level) {
        auto c = std::make_shared<PhotoCollection>();
        c->photos = {photo(QString::number(level)), photo(u"same"_qs)};
        if (chain) c->subCollections = {chain};
        // Replacing chain drops its own reference to the level below, leaving the parent as sole
        // owner, the condition under which the destructor flattens the tree.
        chain = c;
    }
    // Declared outside the work so that it outlasts the chain and can be checked on the test's own
    // thread; it keeps the photos alive once the collections are gone.
    std::vector<RawPhotoPtr> list;
    onSmallStack([&] {
        list = chain->downloadablePhotos();
        chain.reset(); // releasing the chain must not exhaust the stack either
    });
    // 10000 numbered photos plus one "same", whose first place is in the top collection, right
    // after "0".
    ASSERT_EQ(list.size(), static_cast<size_t>(depth) + 1);
    EXPECT_EQ(list.front()->id, u"0"_qs);
    EXPECT_EQ(list[1]->id, u"same"_qs);
    EXPECT_EQ(list.back()->id, QString::number(depth - 1));
}

TEST(PhotoModels, CollectionsInFolder)
{
    // Builds a loose-files group in the form that splitting recognises: the parent's name, and its
    // id with "-loose" added.
    const auto loose = [](const char* folderId, std::vector<RawPhotoPtr> photos) {
        return make({u"Shoot"_qs, QString::fromUtf8(folderId) + u"-loose"_qs, std::move(photos), {}});
    };
    struct Row {
        const char* what;
        PhotoCollectionPtr folder;
        std::vector<QString> shown;      // splitAll false
        std::vector<QString> shownSplit; // splitAll true
    } rows[] = {
        {"only RAW and Originals sub-folders",
         make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs), photo(u"2"_qs)},
               {make({u" RAW "_qs, u"r"_qs, {photo(u"1"_qs)}, {}}), make({u"originals"_qs, u"o"_qs, {photo(u"2"_qs)}, {}})}}),
         {u"Shoot"_qs}, {u" RAW "_qs, u"originals"_qs}},
        {"RAW sub-folders and loose files",
         make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs), photo(u"3"_qs)},
               {make({u"Raw Photos"_qs, u"r"_qs, {photo(u"1"_qs)}, {}}), loose("f", {photo(u"3"_qs)})}}),
         {u"Raw Photos"_qs, u"Shoot"_qs}, {u"Raw Photos"_qs}},
        {"one ordinary sub-folder and loose files",
         make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs), photo(u"2"_qs)},
               {make({u"Day 1"_qs, u"d"_qs, {photo(u"1"_qs)}, {}}), loose("f", {photo(u"2"_qs)})}}),
         {u"Day 1"_qs, u"Shoot"_qs}, {u"Day 1"_qs}},
        {"edits folder with sub-folders",
         make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs)}, {make({u"Day 1"_qs, u"d"_qs, {photo(u"1"_qs)}, {}})}, true}),
         {u"Shoot"_qs}, {u"Day 1"_qs}},
        {"edits folder without sub-folders",
         make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs)}, {}, true}), {u"Shoot"_qs}, {u"Shoot"_qs}},
        {"no sub-folders", make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs)}, {}}), {u"Shoot"_qs}, {u"Shoot"_qs}},
        {"all RAW names in every spelling",
         make({u"Shoot"_qs, u"f"_qs, {},
               {make({u"RAW FILES"_qs, u"a"_qs, {}, {}}), make({u"raw videos"_qs, u"b"_qs, {}, {}}),
                make({u"\tRaw\n"_qs, u"c"_qs, {}, {}})}}),
         {u"Shoot"_qs}, {u"RAW FILES"_qs, u"raw videos"_qs, u"\tRaw\n"_qs}},
        {"no id: the loose group stays when splitting",
         make({u"Root"_qs, {}, {}, {make({u"Day"_qs, u"d"_qs, {}, {}}), make({u"Root"_qs, u"-loose"_qs, {}, {}})}}),
         {u"Day"_qs, u"Root"_qs}, {u"Day"_qs, u"Root"_qs}},
    };
    // Each folder is tried in both modes. In the row with RAW sub-folders and loose files, "Shoot"
    // is no raw name, so both subs are shown unsplit; splitting drops "f-loose" and leaves "Raw
    // Photos".
    for (const auto& row : rows) {
        EXPECT_EQ(names(collectionsInFolder(row.folder, false)), row.shown) << row.what;
        EXPECT_EQ(names(collectionsInFolder(row.folder, true)), row.shownSplit) << row.what;
    }
    // The single entry is the folder itself, shared.
    auto single = make({u"Shoot"_qs, u"f"_qs, {photo(u"1"_qs)}, {}});
    EXPECT_EQ(collectionsInFolder(single, false).front().get(), single.get());
}

// Expected instants for texts without a zone are computed in the machine's own zone, so they hold
// wherever the test runs. Those with a zone are fixed: 12:00 at +02:00 and 10:00 UTC are the same
// second, 1709632800.
TEST(PhotoModels, CollectionDate)
{
    const QDateTime localNoon(QDate(2024, 3, 5), QTime(12, 0), Qt::LocalTime);
    struct Row {
        const char* what;
        Json value;
        std::optional<std::int64_t> ms; // expected instant
    } rows[] = {
        {"zero", 0, std::nullopt},
        {"negative", -5, std::nullopt},
        {"negative float", -0.5, std::nullopt},
        {"huge float", 1e300, std::nullopt},
        {"2^63", 9223372036854775808.0, std::nullopt},
        {"unsigned past int64", Json(std::uint64_t{18446744073709551615ULL}), std::nullopt},
        {"milliseconds", Json(std::int64_t{1700000000123}), 1700000000123},
        {"fraction truncated", 1700000000123.9, 1700000000123},
        {"below one millisecond", 0.5, 0},
        {"date only", "2024-03-05", QDate(2024, 3, 5).startOfDay(Qt::LocalTime).toMSecsSinceEpoch()},
        {"local date-time", "2024-03-05T12:00:00", localNoon.toMSecsSinceEpoch()},
        {"with offset", "2024-03-05T12:00:00+02:00", 1709632800000},
        {"utc with ms", "2024-03-05T10:00:00.250Z", 1709632800250},
        {"junk", "not a date", std::nullopt},
        {"empty", "", std::nullopt},
        {"bad month", "2024-13-05", std::nullopt},
        {"null", nullptr, std::nullopt},
        {"boolean", true, std::nullopt},
        {"object", Json::object(), std::nullopt},
    };
    for (const auto& row : rows) {
        const auto got = collectionDate(row.value);
        ASSERT_EQ(got.has_value(), row.ms.has_value()) << row.what;
        if (!got) continue;
        EXPECT_EQ(got->toMSecsSinceEpoch(), *row.ms) << row.what;
        // The right instant is not enough: an input with an offset or Z must also come back
        // converted to local time.
        EXPECT_EQ(got->timeSpec(), Qt::LocalTime) << row.what;
    }
    EXPECT_EQ(collectionDate(localNoon), localNoon);
    EXPECT_FALSE(collectionDate(QDateTime()));
}

// An absent date and a dated one are compared both ways round: the sign must flip with the
// arguments, as a sort relies on it.
TEST(PhotoModels, CompareCollectionDates)
{
    const auto at = [](std::int64_t ms) { return std::optional(QDateTime::fromMSecsSinceEpoch(ms)); };
    EXPECT_EQ(compareCollectionDates(std::nullopt, std::nullopt), 0);
    EXPECT_GT(compareCollectionDates(std::nullopt, at(1000)), 0); // the dated one first
    EXPECT_LT(compareCollectionDates(at(1000), std::nullopt), 0);
    EXPECT_LT(compareCollectionDates(at(2000), at(1000)), 0);     // newest first
    EXPECT_EQ(compareCollectionDates(at(1000), at(1000)), 0);
    EXPECT_EQ(compareCollectionDates(at(0), std::nullopt), 0);    // absent counts as the epoch
}

} // namespace
} // namespace vorqa
