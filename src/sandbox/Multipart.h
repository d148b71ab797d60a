// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace sandbox {

struct MultipartPart
{
    QByteArray name;
    QByteArray fileName;
    bool isFile = false; // the disposition names a filename
    QByteArray contentType;
    QByteArray data;
};

// Splits a multipart/form-data body. On a malformed body (no boundary in the
// content type, a body that does not open with it, a part without a name,
// a missing closing delimiter) returns false and says what was wrong.
bool parseMultipart(
    const QByteArray &contentType, const QByteArray &body, QList<MultipartPart> &parts, QString *error);

// The value of a text part as this platform's clients mean it. The program's
// uploader ends every text value with a line break of its own before the next
// delimiter, and sends an empty value as one zero byte; both are taken off.
QByteArray textValue(const MultipartPart &part);

struct ImageKind
{
    QString extension; // empty when the bytes are no known image
    QByteArray contentType;
};

// Told by the first bytes, not by what the client claims.
ImageKind sniffImage(const QByteArray &bytes);

} // namespace sandbox
