// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// The sandbox's own reading of RFC 5849 (OAuth 1.0): parameters are taken from
// the request as received, and the signature base string is built from them.
namespace sandbox {

using Parameters = QList<QPair<QByteArray, QByteArray>>; // decoded bytes, in arrival order

// The percent codec is the sandbox's own, beside the program's (Module_utf8,
// strUrlEnCode), on purpose: the sandbox checks the program's signatures, and
// one codec shared by both would sign and check a fault alike.

// "%XX" becomes its byte; anything else stays, "+" included: the clients of
// this platform send values unencoded, so a "+" is a plus sign, not a blank.
QByteArray percentDecode(QByteArrayView text);

// "a=1&b=2" as received: split at "&", then at the first "=", decoded.
// Empty pieces ("a=1&&b=2") are skipped; a piece without "=" has an empty value.
Parameters parseParameters(QByteArrayView raw);
// The same, without a copy of each name and value that has nothing to decode:
// those refer to raw's bytes, which must outlive them unchanged.
Parameters parseParametersInPlace(QByteArrayView raw);

// The parameters of an "Authorization: OAuth ..." header; realm is left out.
Parameters parseAuthorizationHeader(QByteArrayView header);

// Every byte except ALPHA, DIGIT, "-", ".", "_" and "~" as "%XX", capitals.
QByteArray rfc3986Encode(QByteArrayView bytes);
bool isUnreserved(QByteArrayView text);

// "scheme://host[:port]/path" with scheme and host in lower case and the
// scheme's default port left out; rawPath as it stands in the request line.
QByteArray baseStringUri(QByteArrayView scheme, QByteArrayView hostPort, QByteArrayView rawPath);

// METHOD & encoded URI & encoded normalized parameters (each name and value
// encoded, sorted by name then value, joined with "=" and "&").
QByteArray signatureBaseString(QByteArrayView method, QByteArrayView uri, const Parameters &params);

// encoded consumer secret & encoded token secret
// Both encoded (RFC 3986) and joined by "&", which neither can then hold.
QByteArray encodedPair(QByteArrayView first, QByteArrayView second);
QByteArray signingKey(QByteArrayView consumerSecret, QByteArrayView tokenSecret);

QByteArray hmacSha1Base64(QByteArrayView key, QByteArrayView data);

// The first value of name, or a null array when it is absent.
QByteArray firstValue(const Parameters &params, QByteArrayView name);
bool contains(const Parameters &params, QByteArrayView name);

} // namespace sandbox
