// SPDX-License-Identifier: MIT
#pragma once

// The diagnosis puts together the base string comparison and what the
// refusal says: its callers get both with it.
#include "requestlog/BaseStringComparison.h"
#include "requestlog/PlatformRefusal.h"
#include "requestlog/RequestRecord.h"

#include <QList>
#include <QString>

#include <optional>

namespace kivo {

// Every time the answer's Date headers give, in seconds since the epoch.
QList<qint64> answerDates(const HeaderList &headers);

// The whole diagnosis of one answered request.
struct SignatureDiagnosis
{
    bool refused = false; // the answer refuses the request (isRefusal)
    QString expected; // null when the answer carries none
    QString sent; // null when the request was not signed
    QString problem; // oauth_problem; empty when none
    std::optional<BaseComparison> comparison;
    bool timestampOutOfRange = false; // the clock is the advice
    std::optional<qint64> dateOffset; // our timestamp against the platform's Date, when every Date is far
    QString hint; // one line; empty when there is nothing to say
};

// Seconds a timestamp may be away from the platform's clock.
constexpr qint64 kTimestampWindowSeconds = 600;

SignatureDiagnosis diagnoseSignature(const RequestRecord &record);

// No answer came, or the answer refuses (isRefusal).
bool failedOrRefused(const RequestRecord &record);

} // namespace kivo
