#pragma once
// The wording of storage plans: allowances, days left and the plan notices.

#include <cstdint>
#include <optional>

#include <QDateTime>
#include <QString>

namespace vorqa {

// The allowance in the largest decimal unit it reaches: "250 MB", "1.5 GB", "1.234567 MB", "999 B".
QString storageAllowanceLabel(std::int64_t bytes);

// Whole days left until `at`, counting a started day as a whole one; 0 once it has passed.
std::int64_t remainingStorageDays(const QDateTime& at, const QDateTime& now = QDateTime::currentDateTime());

QString professionalTrialNotice(std::int64_t allowanceBytes);

// The grace sentence is left out when there is no grace end or less than a day of it remains.
QString freeStorageOverLimitNotice(const std::optional<QDateTime>& graceEndsAt, std::int64_t allowanceBytes,
                                   const QDateTime& now = QDateTime::currentDateTime());

} // namespace vorqa
