#include "vorqa_uploader/backend/linked_test_fixture.h"

namespace vorqa::test {

TEST_F(LinkedBackend, LinkedCollectionsFollowTheSharedOnes)
{
    const Json folder = made(dir("Wedding", Json::array({dir("Ceremony", Json::array({file("a.cr2", 1, 300), file("b.mp4", 2, 50)}), 1700000000),
                                                         dir("Party", Json::array({file("c.jpg", 3, 70)}), 1600000000)})));
    seed({{"sharedProjects", Json::array({{{"id", "s1"}, {"createdAt", 3000}}})},
          {"linkedCollections", Json::array({{{"id", "L1"}, {"collectionUrl", folder["link"]}, {"createdAt", 5000}}})}});
    const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());

    ASSERT_EQ(w->sharedProjects->size(), 3u);
    EXPECT_EQ((*w->sharedProjects)[0].id, u"s1"_qs);
    const std::vector<UploaderProject> linked = linkedOf(w);
    const QString ceremony = QString::fromStdString(folder["handles"]["Wedding/Ceremony"].get<std::string>());
    const QString party = QString::fromStdString(folder["handles"]["Wedding/Party"].get<std::string>());
    EXPECT_EQ(ids(linked), (std::vector<QString>{u"linked:L1:"_qs + ceremony, u"linked:L1:"_qs + party}));
    const UploaderProject& first = linked.at(0);
    EXPECT_EQ(first.name, u"Ceremony"_qs);
    EXPECT_EQ(first.totalBytes, 350);
    EXPECT_EQ(first.creatorName, u"Vorqa World"_qs);
    EXPECT_EQ(first.spaceType, u"creator"_qs);
    EXPECT_FALSE(first.privateCollection);
    ASSERT_TRUE(first.createdAt.has_value());
    EXPECT_EQ(first.createdAt->toMSecsSinceEpoch(), 1700000000000);
    EXPECT_TRUE(warnings().isEmpty());

    // The maps: photos per project, categories by kind.
    ASSERT_EQ(backend->_linkedPhotos.size(), 2u);
    EXPECT_EQ(backend->_linkedPhotos.at(first.id).size(), 2u);
    const auto& categories = backend->_linkedCategories.at(first.id);
    std::map<QString, QString> byName;
    for (const auto& [id, photo] : backend->_linkedPhotos.at(first.id)) byName[photo->name] = categories.at(id);
    EXPECT_EQ(byName, (std::map<QString, QString>{{u"a.cr2"_qs, u"raw_photos"_qs}, {u"b.mp4"_qs, u"raw_videos"_qs}}));
    EXPECT_EQ(backend->_linkedReader->cacheScope(), QString::fromLatin1(uid));
}

TEST_F(LinkedBackend, SignatureEditsGetTheirCategories)
{
    const Json tree = dir("Shoot", Json::array({file("a.cr2", 1), file("b.cr2", 2), file("c.cr2", 3), file("d.cr2", 4),
                                               dir("vorqa", Json::array({dir("insta", Json::array({file("i.jpg", 5)})),
                                                                         dir("fb", Json::array({file("f.jpg", 6)})),
                                                                         dir("full", Json::array({file("u.jpg", 7)}))}))}));
    seedLinked(Json::array({{{"id", "L"}, {"collectionUrl", linkTo(tree)}, {"creatorName", "Ana"}}}));
    const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].creatorName, u"Ana"_qs);
    std::map<QString, QString> byName;
    const auto& categories = backend->_linkedCategories.at(linked[0].id);
    for (const auto& [id, photo] : backend->_linkedPhotos.at(linked[0].id)) byName[photo->name] = categories.at(id);
    EXPECT_EQ(byName.at(u"a.cr2"_qs), u"raw_photos"_qs);
    EXPECT_EQ(byName.at(u"i.jpg"_qs), u"signature_insta"_qs);
    EXPECT_EQ(byName.at(u"f.jpg"_qs), u"signature_fb"_qs);
    EXPECT_EQ(byName.at(u"u.jpg"_qs), u"signature_full"_qs);
    EXPECT_EQ(byName.size(), 7u);
}

TEST_F(LinkedBackend, VorqaWorldSplitsItsFolders)
{
    const std::string link = linkTo(dir("Root", Json::array({dir("RAW", Json::array({file("a.cr2")})),
                                                             dir("Originals", Json::array({file("b.cr2")}))})));
    seedLinked(Json::array({{{"id", "vorqa-world"}, {"collectionUrl", link}}, {{"id", "other"}, {"collectionUrl", link}}}));
    const std::vector<UploaderProject> linked = linkedOf(runTask(backend->loadWorkspace()));
    std::size_t split = 0, whole = 0;
    for (const UploaderProject& project : linked) {
        if (project.id.startsWith(u"linked:vorqa-world:"_qs)) ++split;
        if (project.id.startsWith(u"linked:other:"_qs)) ++whole;
    }
    EXPECT_EQ(split, 2u);
    EXPECT_EQ(whole, 1u);
}

TEST_F(LinkedBackend, AFailingEntryOnlyAddsItsWarning)
{
    const std::string good = linkTo(dir("Good", Json::array({file("a.cr2")})));
    struct Case {
        const char* what;
        Json entry;
    };
    const Case cases[] = {
        {"unknown folder", {{"id", "bad"}, {"collectionUrl", "https://mega.nz/folder/AAAAAAAA#AAAAAAAAAAAAAAAAAAAAAA"}}},
        {"not a link", {{"id", "bad"}, {"collectionUrl", "https://example.com/x"}}},
        {"no collectionUrl", {{"id", "bad"}}},
        {"collectionUrl a number", {{"id", "bad"}, {"collectionUrl", 7}}},
        {"id a number", {{"id", 12}, {"collectionUrl", good}}},
        {"id absent", {{"collectionUrl", good}}},
        {"creatorName a number", {{"id", "bad"}, {"collectionUrl", good}, {"creatorName", 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", good}}, c.entry, "not an object"}));
        const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());
        const std::vector<UploaderProject> linked = linkedOf(w);
        ASSERT_EQ(linked.size(), 1u);
        EXPECT_TRUE(linked[0].id.startsWith(u"linked:ok:"_qs));
        EXPECT_EQ(warnings(), QStringList{QString::fromLatin1(CreatorBackend::linkedWarningText)});
        ASSERT_EQ(w->linkedWarnings->size(), 1u);
        EXPECT_EQ(backend->_linkedPhotos.size(), 1u);
        EXPECT_EQ(backend->_linkedCategories.size(), 1u);
    }
}

TEST_F(LinkedBackend, AReplyWithoutLinkedCollectionsEmptiesTheMaps)
{
    seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", linkTo(dir("Good", Json::array({file("a.cr2")})))}}}));
    runTask(backend->loadWorkspace());
    ASSERT_EQ(backend->_linkedPhotos.size(), 1u);
    backend->_linkedWarnings = {u"old"_qs};
    seedLinked(nullptr);
    const UploaderWorkspacePtr w = runTask(backend->loadWorkspace());
    EXPECT_TRUE(linkedOf(w).empty());
    EXPECT_TRUE(warnings().isEmpty());
    EXPECT_TRUE(w->linkedWarnings->empty());
    EXPECT_TRUE(backend->_linkedPhotos.empty());
    EXPECT_TRUE(backend->_linkedCategories.empty());
}

TEST_F(LinkedBackend, SignOutWhileOpeningKeepsTheMapsEmpty)
{
    seedLinked(Json::array({{{"id", "ok"}, {"collectionUrl", linkTo(dir("Good", Json::array({file("a.cr2")})))}}}));
    mega->addFault(local::MegaFault::fromJson(Json{{"route", "f"}, {"hold", 800}}));
    auto load = backend->loadWorkspace();
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo("/mega/cs").empty(); }));
    runTask(backend->signOut(/*remotely=*/true));
    const UploaderWorkspacePtr w = runTask(std::move(load));
    EXPECT_TRUE(linkedOf(w).empty());
    EXPECT_EQ(warnings(), QStringList{QString::fromLatin1(CreatorBackend::linkedWarningText)});
    EXPECT_TRUE(backend->_linkedPhotos.empty());
    EXPECT_TRUE(backend->_linkedCategories.empty());
}

} // namespace vorqa::test
