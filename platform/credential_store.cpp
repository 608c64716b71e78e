/*
 * Implements two credential stores behind one coroutine interface: one hands each call to a
 * QtKeychain job, the other works on a map. A keychain operation builds a job, sets its key,
 * awaits runJob and then sorts job.error() into success, a soft result or a thrown
 * CredentialStoreError. isMissingBackend decides which errors mean that there is no service, so
 * those do not reach the caller as exceptions.
 */
#include "platform/credential_store.h"

#include <memory>

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace vorqa {

namespace {

// QtKeychain 0.13 has no isAvailable(): a missing Secret Service shows only as a job's error.
// libsecret reports an absent service as OtherError, so its text is read as well.
bool isMissingBackend(const QKeychain::Job& job)
{
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return true;
    // OtherError covers real failures too, so it counts as a missing service only when the text
    // matches one of these fragments; with another text the callers throw.
    case QKeychain::OtherError: {
        const QString text = job.errorString();
        return text.contains(QLatin1String("org.freedesktop.secrets")) ||
               text.contains(QLatin1String("ServiceUnknown")) || text.contains(QLatin1String("D-Bus")) ||
               text.contains(QLatin1String("DBus")) || text.contains(QLatin1String("not provided by any")) || text.contains(QLatin1String("Could not connect"));
    }
    default:
        return false;
    }
}

template <typename JobType>
QCoro::Task<void> runJob(JobType& job)
{
    // The callers own the job through unique_ptr and read its error after the wait, so it must not
    // delete itself when it finishes.
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

KeychainCredentialStore::KeychainCredentialStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QByteArray>> KeychainCredentialStore::read(QString key)
{
    // Held in this coroutine's frame, so the job stays alive while runJob is suspended on a
    // reference to it.
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
    job->setKey(key);
    co_await runJob(*job);
    // An entry holding zero bytes still comes back as a value, distinct from none.
    if (job->error() == QKeychain::NoError) co_return job->binaryData();
    if (job->error() == QKeychain::EntryNotFound || isMissingBackend(*job)) co_return std::nullopt;
    throw CredentialStoreError(job->errorString().toStdString());
}

QCoro::Task<bool> KeychainCredentialStore::write(QString key, QByteArray value)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service_);
    job->setKey(key);
    job->setBinaryData(value);
    co_await runJob(*job);
    if (job->error() == QKeychain::NoError) co_return true;
    if (isMissingBackend(*job)) co_return false;
    throw CredentialStoreError(job->errorString().toStdString());
}

QCoro::Task<void> KeychainCredentialStore::remove(QString key)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(service_);
    job->setKey(key);
    co_await runJob(*job);
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound || isMissingBackend(*job)) {
        co_return;
    }
    throw CredentialStoreError(job->errorString().toStdString());
}

QCoro::Task<std::optional<QByteArray>> MemoryCredentialStore::read(QString key)
{
    auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    // A copy: QCoro 0.8 moves from a non-const lvalue handed to co_return.
    co_return QByteArray(it->second);
}

QCoro::Task<bool> MemoryCredentialStore::write(QString key, QByteArray value)
{
    // Tested before the map is touched, so a refused write leaves the earlier value in place.
    if (failWrites) throw CredentialStoreError("The credential store refused the write.");
    entries[key] = std::move(value);
    co_return true;
}

QCoro::Task<void> MemoryCredentialStore::remove(QString key)
{
    if (failRemoves) throw CredentialStoreError("The credential store refused the removal.");
    entries.erase(key);
    co_return;
}

} // namespace vorqa
