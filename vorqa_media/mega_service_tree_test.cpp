/*
 * Checks how a decrypted listing becomes a tree of photo collections: sorting, loose files, edit
 * folders, missing roots, broken nodes, cycles, depth and volume. Ordinary folders come from the
 * fixture's builder, while RawListing writes single nodes with their own keys for shapes that the
 * builder does not make. Either way the listing is served locally, opened through the reader and
 * turned by shape() into JSON, which is compared as a whole. A change to the tree rules therefore
 * tends to show up in several expected texts at once.
 */
#include "vorqa_media/mega_test_fixture.h"

#include <QFile>

namespace vorqa::test {
namespace {

// A tree as JSON: what a person would check by eye.
Json shape(const PhotoCollection& c)
{
    Json j = {{"name", c.name.toStdString()}};
    // The id and date appear only when set, so an expected text without them also demands that
    // they are absent. The photos array is there even when empty.
    if (c.id) j["id"] = c.id->toStdString();
    if (c.date) j["date"] = c.date->toSecsSinceEpoch();
    j["photos"] = Json::array();
    for (const RawPhotoPtr& photo : c.photos) j["photos"].push_back(photo->name.toStdString());
    if (!c.subCollections.empty()) {
        j["sub"] = Json::array();
        for (const PhotoCollectionPtr& sub : c.subCollections) j["sub"].push_back(shape(*sub));
    }
    // Follows the flag and not the list, so a folder with edits but no matching collections would
    // still show an empty array.
    if (c.hasSignatureEdits) {
        j["edits"] = Json::array();
        for (const PhotoCollectionPtr& edit : c.signatureEdits) j["edits"].push_back(shape(*edit));
    }
    return j;
}

// A listing written node by node, for shapes the folder builder does not make.
struct RawListing {
    // The folder key that wraps each node's own key; it also goes into the link, so the reader can
    // unwrap them.
    std::string key = local::megaRandomBytes(16);
    std::string root = "RooTRooT";
    Json nodes = Json::array();

    void add(const std::string& h, std::optional<std::string> parent, int type, Json attributes,
             std::optional<std::string> owner = std::nullopt)
    {
        // A file's key is built from two random 16-byte parts, a folder's is 16 plain bytes; type
        // 0 marks a file.
        const std::string nodeKey = type == 0 ? local::megaFileNodeKey(local::megaRandomBytes(16), local::megaRandomBytes(16))
                                              : local::megaRandomBytes(16);
        Json node = {{"h", h}};
        // A node without a parent gets no "p" member at all, which is how most of these listings
        // write their root.
        if (parent) node["p"] = *parent;
        node["t"] = type;
        if (type == 0) node["s"] = 0;
        // The key part names its owner in front of the wrapped key. By default that is the root
        // handle, which lets the reader recognise the root.
        node["k"] = local::megaKeyPart(owner.value_or(root), key, nodeKey);
        node["a"] = local::megaEncryptAttributes(nodeKey, attributes);
        nodes.push_back(std::move(node));
    }
    void folder(const std::string& h, std::optional<std::string> parent, const std::string& name)
    {
        add(h, std::move(parent), 1, {{"n", name}});
    }
    void photo(const std::string& h, const std::string& parent, const std::string& name)
    {
        add(h, parent, 0, {{"n", name}});
    }
    // Serves it at the root handle; returns the link.
    std::string serve(local::MegaApi& mega) const
    {
        // Nodes are copied as they stand, so a test must make its changes to the list before it
        // calls this.
        mega.addRaw(Json{{"handle", root}, {"nodes", nodes}});
        return "https://mega.nz/folder/" + root + "#" + local::megaBase64Url(key);
    }
    // A chain root -> f1 -> ... -> f<levels>, one photo on every level.
    static RawListing chain(int levels)
    {
        // The root is called f0 although its handle is another, so chain(1) holds f0 with p0.jpg
        // and, below it, f1 with p1.jpg.
        RawListing listing;
        listing.folder(listing.root, std::nullopt, "f0");
        listing.photo("p0", listing.root, "p0.jpg");
        std::string parent = listing.root;
        for (int level = 1; level <= levels; ++level) {
            const std::string h = "f" + std::to_string(level);
            listing.folder(h, parent, h);
            listing.photo("p" + std::to_string(level), h, "p" + std::to_string(level) + ".jpg");
            parent = h;
        }
        return listing;
    }
};

using MegaTree = MegaReaderTest;

TEST_F(MegaTree, FoldersSortedWithTheirLooseFiles)
{
    // Among the root's own files only the two JPEGs survive; .png, .heic, .tiff and the name
    // without an extension are left out.
    const Json made = folder({{"name", "Wedding"}, {"h", "ROOThndl"}, {"ts", 1000},
        {"children", Json::array({
            file("b.jpg"), file("A.JPG"), file("notes.png"), file("c.heic"), file("d.tiff"), file("README"),
            {{"name", "Ceremony"}, {"h", "CEREMONY"}, {"ts", 300}, {"children", Json::array({file("c1.cr3"), file("C0.nef")})}},
            {{"name", "Party"}, {"h", "PARTYhnd"}, {"ts", 200}, {"children", Json::array({file("p.mov")})}},
            {{"name", "beta"}, {"h", "BETAhndl"}, {"ts", 200}, {"children", Json::array({file("x.dng")})}},
            {{"name", "Alpha"}, {"h", "ALPHAhnd"}, {"children", Json::array({file("y.mp4")})}},
            {{"name", "Empty"}, {"h", "EMPTYhnd"}, {"ts", 100}, {"children", Json::array()}},
        })}});
    // Sub-folders run from the newest date to the oldest, with undated ones after them: 300, 200,
    // 200, 100, then Alpha. The two with 200 are ordered by name without regard to case, which
    // puts beta before Party; comparing raw characters would turn them round. The root's own files
    // form an extra collection at the end, with the root's name and date and "-loose" after its
    // id.
    const Json expected = Json::parse(R"({
        "name": "Wedding", "id": "ROOThndl", "date": 1000,
        "photos": ["A.JPG", "b.jpg", "C0.nef", "c1.cr3", "p.mov", "x.dng", "y.mp4"],
        "sub": [
            {"name": "Ceremony", "id": "CEREMONY", "date": 300, "photos": ["C0.nef", "c1.cr3"]},
            {"name": "beta", "id": "BETAhndl", "date": 200, "photos": ["x.dng"]},
            {"name": "Party", "id": "PARTYhnd", "date": 200, "photos": ["p.mov"]},
            {"name": "Empty", "id": "EMPTYhnd", "date": 100, "photos": []},
            {"name": "Alpha", "id": "ALPHAhnd", "photos": ["y.mp4"]},
            {"name": "Wedding", "id": "ROOThndl-loose", "date": 1000, "photos": ["A.JPG", "b.jpg"]}
        ]})");
    const PhotoCollectionPtr tree = open(made["link"]);
    EXPECT_EQ(shape(*tree), expected);

    // Each photo carries what downloads and images need, and is one object wherever it appears.
    const RawPhotoPtr& photo = tree->photos[2];
    // Index 2 of the root's sorted photos is C0.nef, which lies in the Ceremony folder.
    EXPECT_EQ(photo->id.toStdString(), made["handles"]["Wedding/Ceremony/C0.nef"]);
    EXPECT_EQ(photo->linkHandle, "ROOThndl");
    EXPECT_EQ(photo->size, 10);
    EXPECT_EQ(photo->key.size(), 32);
    EXPECT_FALSE(photo->date);
    // Compares addresses, not content: the root's list and the sub-folder's list must hold the
    // same object.
    EXPECT_EQ(tree->subCollections[0]->photos[0].get(), photo.get());
}

TEST_F(MegaTree, EditsFolderGivesThreeSignatureCollections)
{
    // The folder names vary in case and carry spaces, so matching must ignore both. A second
    // "insta" folder is ignored once the first has matched, and photos directly in the edits
    // folder or in "other" appear nowhere.
    const Json made = folder({{"name", "Shoot"}, {"h", "SHOOThnd"},
        {"children", Json::array({
            file("l.jpg"),
            {{"name", " Vorqa "}, {"children", Json::array({
                file("direct.jpg"),
                {{"name", "INSTA"}, {"ts", 50}, {"children", Json::array({file("i2.jpg"), dir("deep", Json::array({file("i1.jpg")}))})}},
                dir("other", Json::array({file("o.jpg")})),
                dir("full ", Json::array({file("f.jpg")})),
                dir("insta", Json::array({file("ignored.jpg")})),
            })}},
            {{"name", "Day1"}, {"h", "DAY1hndl"}, {"children", Json::array({file("d.jpg")})}},
        })}});
    // The three edit collections are there in a fixed order, even Facebook & Status, which has no
    // folder. INSTA also takes in i1.jpg from the folder below it. The edits stay out of the
    // root's photos, and l.jpg gets no "-loose" collection here.
    const Json expected = Json::parse(R"({
        "name": "Shoot", "id": "SHOOThnd", "photos": ["d.jpg", "l.jpg"],
        "sub": [{"name": "Day1", "id": "DAY1hndl", "photos": ["d.jpg"]}],
        "edits": [
            {"name": "Instagram", "date": 50, "photos": ["i1.jpg", "i2.jpg"]},
            {"name": "Facebook & Status", "photos": []},
            {"name": "Full Quality", "photos": ["f.jpg"]}
        ]})");
    const PhotoCollectionPtr tree = open(made["link"]);
    EXPECT_EQ(shape(*tree), expected);
    QStringList downloadable;
    for (const RawPhotoPtr& photo : tree->downloadablePhotos()) downloadable << photo->name;
    // The tree's own photos come first, then the edits in the order of their collections.
    EXPECT_EQ(downloadable, QStringList({"d.jpg", "l.jpg", "i1.jpg", "i2.jpg", "f.jpg"}));
}

TEST_F(MegaTree, SubFolderFragmentOpensTheWholeFolder)
{
    const Json made = folder(dir("Top", Json::array({dir("Sub", Json::array({file("a.jpg")}))})));
    // The part after the key names the sub-folder, and the reader must still show the tree from
    // Top.
    const std::string link = made["link"].get<std::string>() + "/folder/" + made["handles"]["Top/Sub"].get<std::string>();
    EXPECT_EQ(open(link)->name, "Top");
}

TEST_F(MegaTree, WithoutARootTheListingIsOneFlatCollection)
{
    struct Case {
        Json tree;
        std::string name;
        std::vector<std::string> photos;
    };
    // In each row the collection takes the name of the folder that holds the first file: b.jpg
    // lies in Sub, and t.jpg lies in Top. When that name is empty the general title is used.
    const Case cases[] = {
        {dir("Top", Json::array({dir("Sub", Json::array({file("b.jpg"), file("a.jpg")}))})), "Sub", {"a.jpg", "b.jpg"}},
        {dir("Top", Json::array({file("t.jpg"), dir("Sub", Json::array({file("a.jpg")}))})), "Top", {"a.jpg", "t.jpg"}},
        {dir("", Json::array({file("t.jpg"), dir("", Json::array({file("a.jpg")}))})), "Photo collection", {"a.jpg", "t.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json made = folder(c.tree);
        // Nobody keyed by its own handle: every key part names another owner.
        Json nodes = made["nodes"];
        for (Json& node : nodes) {
            const std::string k = node["k"];
            // Only the owner before the colon changes; the wrapped key stays intact. So the nodes
            // still decrypt, but none can be recognised as the root.
            node["k"] = "zzzzzzzz" + k.substr(k.find(':'));
        }
        // Serves the changed nodes under the same handle, so the link made earlier now leads to
        // them.
        mega->addRaw(Json{{"handle", made["handle"]}, {"nodes", nodes}});
        const PhotoCollectionPtr tree = open(made["link"]);
        EXPECT_EQ(tree->name.toStdString(), c.name);
        EXPECT_FALSE(tree->id);
        EXPECT_TRUE(tree->subCollections.empty());
        std::vector<std::string> names;
        for (const RawPhotoPtr& photo : tree->photos) names.push_back(photo->name.toStdString());
        EXPECT_EQ(names, c.photos);
    }
}

TEST_F(MegaTree, UndecryptableNodesDropOutWithWhatHangsBelowThem)
{
    RawListing listing;
    listing.folder(listing.root, std::nullopt, "Root");
    listing.photo("a", listing.root, "a.jpg");
    listing.folder("bad", listing.root, "Bad");
    listing.photo("b", "bad", "b.jpg");
    listing.add("nameless", listing.root, 0, Json::object());      // "Untitled": no extension
    listing.add("numbered", listing.root, 0, {{"n", 7}});          // a name that is no text
    listing.photo("late", listing.root, "z.jpg");
    // Index 2 is the folder "Bad". With a random key its attributes no longer decrypt, so it drops
    // out, and b.jpg goes with it although its own key is good.
    listing.nodes[2]["k"] = listing.root + ":" + local::megaBase64Url(local::megaRandomBytes(16));
    // Index 6 is z.jpg. A time that fits no date costs the photo its date, not its place in the
    // tree.
    listing.nodes[6]["ts"] = 9000000000000000000LL;                 // outside any date
    // An entry that is no object must be skipped without ending the whole listing.
    listing.nodes.push_back("not an object");
    const PhotoCollectionPtr tree = open(listing.serve(*mega));
    EXPECT_EQ(shape(*tree), Json::parse(R"({"name": "Root", "id": "RooTRooT", "photos": ["a.jpg", "z.jpg"]})"));
    EXPECT_FALSE(tree->photos[1]->date);
}

TEST_F(MegaTree, ParentCycleEndsInANameOnlyFolder)
{
    RawListing listing;
    // The root names C as its parent, and C lies in A, which lies in the root, so following
    // children would go round forever.
    listing.folder(listing.root, "C", "R");
    listing.folder("A", listing.root, "A");
    listing.folder("C", "A", "C");
    listing.photo("c", "C", "c.jpg");
    // Where the root turns up again below C it is only a name, with no id and no photos, and the
    // walk stops there. That bare entry still counts as a sub-folder of C, so C's own photo gets a
    // "-loose" collection. Each level lists c.jpg once.
    const Json expected = Json::parse(R"({"name": "R", "id": "RooTRooT", "photos": ["c.jpg"], "sub": [
        {"name": "A", "id": "A", "photos": ["c.jpg"], "sub": [
            {"name": "C", "id": "C", "photos": ["c.jpg"], "sub": [
                {"name": "R", "photos": []},
                {"name": "C", "id": "C-loose", "photos": ["c.jpg"]}]}]}]})");
    EXPECT_EQ(shape(*open(listing.serve(*mega))), expected);
}

TEST_F(MegaTree, ARepeatedHandleReplacesTheNodeInPlace)
{
    RawListing listing;
    listing.folder(listing.root, std::nullopt, "R");
    listing.photo("x", "A", "x.jpg");
    listing.folder("A", listing.root, "A");
    listing.photo("x", listing.root, "y.jpg");
    // The later node wins in full, with its name and its parent: x.jpg is gone from A, which stays
    // as an empty folder, and y.jpg lies in the root.
    const Json expected = Json::parse(R"({"name": "R", "id": "RooTRooT", "photos": ["y.jpg"], "sub": [
        {"name": "A", "id": "A", "photos": []},
        {"name": "R", "id": "RooTRooT-loose", "photos": ["y.jpg"]}]})");
    EXPECT_EQ(shape(*open(listing.serve(*mega))), expected);
}

// Follows the first sub-collection `levels` times.
const PhotoCollection& descend(const PhotoCollection& top, int levels)
{
    // The result refers to a collection inside the tree, so the caller has to keep the tree alive
    // while using it.
    const PhotoCollection* at = &top;
    for (int i = 0; i < levels; ++i) {
        EXPECT_FALSE(at->subCollections.empty()) << "level " << i;
        // The expectation above does not stop the loop, so this check keeps an empty list from
        // being indexed.
        if (at->subCollections.empty()) break;
        at = at->subCollections[0].get();
    }
    return *at;
}

TEST_F(MegaTree, FoldersSixtyFourLevelsDownAreNamesOnly)
{
    useLimits(MegaReaderLimits{}); // large listings take more than the short limits over loopback
    // 65 goes just past the depth limit. 10000 must give the same tree, and building it must not
    // depend on how deep the listing goes.
    for (int levels : {65, 10000}) {
        SCOPED_TRACE(levels);
        const PhotoCollectionPtr tree = open(RawListing::chain(levels).serve(*mega));
        EXPECT_EQ(tree->photos.size(), 64u); // p0 .. p63
        const PhotoCollection& deepest = descend(*tree, 63);
        EXPECT_EQ(deepest.name, "f63");
        // f64 appears without id or photos, so p64.jpg and everything below it are missing. Even
        // as a bare name it counts as a sub-folder, which gives f63 its "-loose" collection.
        EXPECT_EQ(shape(deepest), Json::parse(R"({"name": "f63", "id": "f63", "photos": ["p63.jpg"], "sub": [
            {"name": "f64", "photos": []}, {"name": "f63", "id": "f63-loose", "photos": ["p63.jpg"]}]})"));
        // A photo is listed again on each level above its own, yet it must be counted once for
        // download.
        EXPECT_EQ(tree->downloadablePhotos().size(), 64u);
    }
}

TEST_F(MegaTree, TwentyThousandNodes)
{
    useLimits(MegaReaderLimits{});
    RawListing listing;
    listing.folder(listing.root, std::nullopt, "Big");
    // 100 folders with 199 photos each make 19900 files; with the folders and the root that is
    // 20001 nodes.
    for (int f = 0; f < 100; ++f) {
        const std::string h = "d" + std::to_string(f);
        listing.folder(h, listing.root, h);
        for (int p = 0; p < 199; ++p) listing.photo(h + "_" + std::to_string(p), h, h + "_" + std::to_string(p) + ".jpg");
    }
    const PhotoCollectionPtr tree = open(listing.serve(*mega));
    EXPECT_EQ(tree->photos.size(), 19900u);
    ASSERT_EQ(tree->subCollections.size(), 100u);
    EXPECT_EQ(tree->subCollections[0]->name, "d0");
    EXPECT_EQ(tree->subCollections[1]->name, "d1");
    // Names are compared as text and not by their number, so d10 comes before d2.
    EXPECT_EQ(tree->subCollections[2]->name, "d10");
    for (const PhotoCollectionPtr& sub : tree->subCollections) EXPECT_EQ(sub->photos.size(), 199u);
    EXPECT_EQ(tree->downloadablePhotos().size(), 19900u);
}

TEST_F(MegaTree, TheVectorsServedRaw)
{
    // The path of the test vectors is set at build time. They hold nodes with known keys, so this
    // checks the decryption against fixed values and not against the fixture's own encryption.
    QFile file(QStringLiteral(VORQA_MEGA_VECTORS));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Json v = Json::parse(file.readAll().toStdString());
    mega->addRaw(Json{{"handle", v["folderNode"]["h"]}, {"nodes", Json::array({v["folderNode"], v["fileNode"]})}});
    const PhotoCollectionPtr tree = open(v["link"]);
    EXPECT_EQ(shape(*tree), Json({{"name", "Vectors"}, {"id", v["folderNode"]["h"]}, {"date", 1700000000},
                                 {"photos", Json::array({v["fileName"]})}}));
    const RawPhoto& photo = *tree->photos[0];
    EXPECT_EQ(photo.key.toHex().toStdString(), v["fileNodeKeyHex"]);
    EXPECT_EQ(photo.size, 1000);
    // The file's time is 100 seconds after the folder's 1700000000, so mixing up the two would be
    // noticed.
    EXPECT_EQ(photo.date->toSecsSinceEpoch(), 1700000100);
    // The time is handed out as local time; the seconds since the epoch compared above do not
    // depend on the zone.
    EXPECT_EQ(photo.date->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(photo.fileAttributes->toStdString(), v["fileNode"]["fa"]);
    EXPECT_EQ(photo.linkHandle.toStdString(), v["folderNode"]["h"]);
}

} // namespace
} // namespace vorqa::test
