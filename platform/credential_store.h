#pragma once
// Where the signed-in user is kept between runs. The real store is the desktop's Secret Service
// (through QtKeychain); without one nothing is kept, never a plain file.

#include <map>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QCoroTask>

#include "platform/errors.h"

namespace vorqa {

// The store failed for another reason than having no backend. The message is the text form.
class CredentialStoreError final : public Error {
public:
    explicit CredentialStoreError(std::string message) : Error(message, message) {}
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The value kept under `key`, or none (also when there is no backend).
    virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
    // Keeps `value` under `key`; false when there is no backend, so nothing was kept.
    virtual QCoro::Task<bool> write(QString key, QByteArray value) = 0;
    // Forgets `key`; an absent key or a missing backend is no failure.
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The Secret Service through QtKeychain, under one service name.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Vorqa World"));
    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QString service_;
};

// For unit tests: kept in memory; can be told to fail.
class MemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

    std::map<QString, QByteArray> entries;
    bool failWrites = false;
    bool failRemoves = false;
};

} // namespace vorqa
