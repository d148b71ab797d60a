// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestRecord.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace kivo {

// An OAuth 1.0 signature base string taken apart: method, the address split
// into its parts, and the parameters as they stand once the outer encoding is
// undone (so each value is still in the encoding it was signed in).
struct DecodedBaseString
{
    bool valid = false; // three parts joined by "&", an address with a scheme
    QString text;
    QString method;
    QString scheme;
    QString host;
    QString port; // empty when the address names none
    QString path;
    QList<QPair<QString, QString>> parameters;

    QString parameter(const QString &name) const; // first value; null when absent
    bool hasParameter(const QString &name) const;
};

DecodedBaseString decodeBaseString(const QString &base);

// "%XX" as bytes, the result read as UTF-8; everything else, "+" included, as is.
QString percentDecoded(const QString &text);

enum class BaseDifference {
    None, // equal: the key must differ
    Malformed, // one of them is no base string
    Method,
    Scheme,
    Host,
    Port,
    Path,
    MissingParameter, // signed by the platform, not by us
    ExtraParameter, // signed by us, not by the platform
    ValueEncoding, // the same value, written differently
    Value,
    Order,
};

struct BaseComparison
{
    BaseDifference kind = BaseDifference::Malformed;
    QString name; // the parameter, or the address part
    QString expected; // the platform's side of the first difference
    QString sent; // ours
    QString hint; // one line, for the user
};

// expected: the platform's base string; sent: the one we signed.
BaseComparison compareBaseStrings(const QString &expected, const QString &sent);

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

// The Chinese hint for an oauth_problem value; the value itself, as the
// platform wrote it, when it is not a known one.
QString problemHint(const PlatformRefusal &refusal, const QString &ourTimestamp);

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

// An answer refuses when its status is 400 or more, when its errcode is not
// 0, or when it carries an oauth_problem or an expected base string anywhere,
// whatever its status.
bool isRefusal(int status, const PlatformRefusal &refusal);

// No answer came, or the answer refuses (isRefusal).
bool failedOrRefused(const RequestRecord &record);

} // namespace kivo
