// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

class clsKivo;

// The calculator's one computation: the base string of method, address and
// parameter text (a nonce and a timestamp count only as far as they are
// written into that text), the key "consumer secret&token secret" and its
// HMAC-SHA1 signature in base64.
struct SignatureCalculation
{
    QString baseString;
    QString key;
    QString signature;
};

SignatureCalculation calculateSignature(const clsKivo &client, const QString &method, const QString &url,
    const QString &paramText, const QString &consumerSecret, const QString &tokenSecret);

} // namespace kivo
