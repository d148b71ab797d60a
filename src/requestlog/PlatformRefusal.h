// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestRecord.h"

#include <QString>

namespace kivo {

// What a refusal says, wherever the platform put it: a JSON answer (at any
// depth), a form-encoded body in the OAuth problem-reporting style, the
// parameters of a "WWW-Authenticate: OAuth" header, or plain or HTML text
// ("Expected signature base string: POST&...").
struct PlatformRefusal
{
    QString expected; // the base string the platform signed; null when none
    QString problem; // oauth_problem as written; empty when none
    QString advice; // oauth_problem_advice
    QString acceptableTimestamps; // oauth_acceptable_timestamps ("a-b")
    QString parametersAbsent; // oauth_parameters_absent
    QString parametersRejected; // oauth_parameters_rejected
    QString acceptableVersions; // oauth_acceptable_versions
    QString message; // the platform's own words (msg, error, error_description, advice); empty when none
    QString retryAfter; // the Retry-After header as written; empty when none
    bool namesTimestamp = false; // its own words give the timestamp as the cause
    bool hasErrcode = false; // a non-zero errcode
};

PlatformRefusal readRefusal(const QByteArray &answer, const HeaderList &headers = {});

// The base string a refusal says the platform expected; null when none.
QString expectedBaseString(const QByteArray &answer, const HeaderList &headers = {});

// An answer refuses when its status is 400 or more, when its errcode is not
// 0, or when it carries an oauth_problem or an expected base string anywhere,
// whatever its status.
bool isRefusal(int status, const PlatformRefusal &refusal);

} // namespace kivo
