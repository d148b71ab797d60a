// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPair>
#include <QString>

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

} // namespace kivo
