// A test program: signs in with a custom token and downloads one hosted file, optionally killing
// itself at a named step of the destination or after the k-th received chunk. The kill tests run it
// against their in-process local service and check what the kill left on disk.
//
// download_kill_child --port N --project P --file-id F --name NAME --size S [--sha256 H]
//                     --target PATH [--overwrite] [--die-at STEP | --die-at "after chunk K"]
// download_kill_child --port N --project P --collection NAME --root DIR [--die-at STEP]
//   downloads the whole collection P, named NAME, into DIR instead.
// The custom token comes in VORQA_KILL_TOKEN. Exit 0 on success; 3 with the error's text on stdout.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include "platform/auth_client.h"
#include "platform/credential_store.h"
#include "platform/errors.h"
#include "testsupport/run_task.h"
#include "vorqa_uploader/backend/creator_backend.h"
#include "vorqa_uploader/backend/uploader_workspace.h"

int main(int argc, char** argv)
{
    using namespace vorqa;
    QCoreApplication app(argc, argv);
    int port = 0;
    bool overwrite = false;
    QString projectId;
    QString target;
    QString collectionName;
    QString collectionRoot;
    std::string dieAt;
    DesktopDownloadFile file;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> QString {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", arg.c_str());
                std::exit(2);
            }
            return QString::fromUtf8(argv[++i]);
        };
        if (arg == "--port") port = next().toInt();
        else if (arg == "--project") projectId = next();
        else if (arg == "--file-id") file.id = next();
        else if (arg == "--name") file.name = next();
        else if (arg == "--size") file.size = next().toLongLong();
        else if (arg == "--sha256") file.sha256 = next();
        else if (arg == "--target") target = next();
        else if (arg == "--overwrite") overwrite = true;
        else if (arg == "--die-at") dieAt = next().toStdString();
        else if (arg == "--collection") collectionName = next();
        else if (arg == "--root") collectionRoot = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const char* token = std::getenv("VORQA_KILL_TOKEN");
    if (port <= 0 || !token || (target.isEmpty() && collectionRoot.isEmpty())) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }

    if (!dieAt.empty()) {
        DownloadDestination::setStepObserver([dieAt](std::string_view step) {
            if (step == dieAt) std::raise(SIGKILL);
        });
    }
    int chunks = 0;
    try {
        const ServiceConfig config = ServiceConfig::local(static_cast<quint16>(port));
        AuthClient auth(config, std::make_shared<MemoryCredentialStore>());
        test::runTask(auth.waitRestored());
        test::runTask(auth.signInWithCustomToken(QString::fromUtf8(token)));
        auto backend = CreatorBackend::create(&auth, config);
        backend->sleep = [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; };
        if (!collectionRoot.isEmpty()) {
            UploaderProject project;
            project.id = projectId;
            project.name = collectionName;
            test::runTask(backend->downloadProject(collectionRoot, nullptr, project));
            return 0;
        }
        test::runTask(backend->downloadProjectFile(projectId, file, target, overwrite, [&](double) {
            ++chunks;
            if (dieAt == "after chunk " + std::to_string(chunks)) std::raise(SIGKILL);
        }));
    } catch (const Error& error) {
        std::printf("%s\n", error.toString().c_str());
        return 3;
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 3;
    }
    return 0;
}
