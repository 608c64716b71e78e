#pragma once
// A signed-in backend over the local service with the public-folder API, for the linked-collection
// tests.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "local_service/mega_api.h"
#include "platform/errors.h"
#include "platform/temp.h"
#include "vorqa_media/mega_service.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/workspace_test_backend.h"

namespace vorqa::test {
namespace linked_fixture {

inline Json file(const std::string& name, std::uint64_t seed = 1, std::size_t size = 100)
{
    return Json{{"name", name}, {"seed", seed}, {"size", size}};
}
inline Json dir(const std::string& name, Json children = Json::array(), std::optional<std::int64_t> ts = std::nullopt)
{
    Json folder{{"name", name}, {"children", std::move(children)}};
    if (ts) folder["ts"] = *ts;
    return folder;
}

inline std::vector<QString> ids(const std::vector<UploaderProject>& projects)
{
    std::vector<QString> out;
    for (const UploaderProject& project : projects) out.push_back(project.id);
    return out;
}

} // namespace linked_fixture
using namespace linked_fixture;

class LinkedBackend : public SignedInBackend {
protected:
    void SetUp() override
    {
        // Image loads cache under the user's cache folder: a private one per test.
        cacheHome = PrivateFolder::create(QStringLiteral("vorqa-cache-home-"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheHome.path()));
        SignedInBackend::SetUp();
    }
    void TearDown() override
    {
        if (backend && backend->_linkedReader) backend->_linkedReader->retryInterruptedImageRequests();
        backend.reset();
        processEvents(std::chrono::milliseconds(50));
        qunsetenv("XDG_CACHE_HOME");
    }

    // A folder served by the public-folder API; its link.
    std::string linkTo(const Json& tree) { return mega->createFolder(Json{{"tree", tree}})["link"]; }
    Json made(const Json& tree) { return mega->createFolder(Json{{"tree", tree}}); }

    void seedLinked(Json entries) { seed({{"linkedCollections", std::move(entries)}}); }
    std::vector<UploaderProject> linkedOf(const UploaderWorkspacePtr& workspace) const
    {
        std::vector<UploaderProject> out;
        for (const UploaderProject& project : *workspace->sharedProjects) {
            if (project.source == u"mega") out.push_back(project);
        }
        return out;
    }
    QStringList warnings() const { return backend->_linkedWarnings; }

    PrivateFolder cacheHome;
    // Made with the fixture, so its routes are in place before SetUp starts the service.
    std::shared_ptr<local::MegaApi> mega = local::installMegaApi(service);
};

} // namespace vorqa::test
