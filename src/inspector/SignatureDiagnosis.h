#pragma once

#include "inspector/RequestRecord.h"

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

// The base string a refusal says the platform expected: the member
// "base_string" anywhere in a JSON answer, or the pair "base_string=" in a
// form-encoded one. Null when the answer carries none.
QString expectedBaseString(const QByteArray &answer);

// The whole diagnosis of one answered request.
struct SignatureDiagnosis
{
    bool refused = false; // the answer refuses the request (a status of 400 and up, or errcode not 0)
    QString expected; // null when the answer carries none
    QString sent; // null when the request was not signed
    std::optional<BaseComparison> comparison;
    bool timestampOutOfRange = false;
    QString hint; // one line; empty when there is nothing to say
};

// Seconds a timestamp may be away from the platform's clock.
constexpr qint64 kTimestampWindowSeconds = 600;

SignatureDiagnosis diagnoseSignature(const RequestRecord &record);

} // namespace kivo
