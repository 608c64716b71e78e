#pragma once
// One running copy per user: a lock file in a private per-user folder. Per user rather than per
// login session on purpose: sessions share the upload checkpoints. The kernel drops the lock on
// any exit, so a crash never leaves a stale lock behind.

#include <QString>

namespace vorqa::host {

// "$XDG_RUNTIME_DIR/vorqa-world", or "<temp>/vorqa-world-<uid>" without a runtime folder.
QString instanceFolderPath();

// `path` made or checked (a real 0700 directory of our uid); throws FileSystemError when it is
// unsafe, since whoever planted it could block us or receive our activations.
QString preparedInstanceFolder(const QString& path = instanceFolderPath());

class InstanceLock final {
public:
    // Opens "instance.lock" in `folder` and tries to lock it. Throws FileSystemError on any
    // failure other than another copy holding it.
    explicit InstanceLock(const QString& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False: another copy holds the lock.
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace vorqa::host
