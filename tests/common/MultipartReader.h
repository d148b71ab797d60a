// SPDX-License-Identifier: MIT
#pragma once

#include "common/FakeServer.h"

#include <QByteArray>
#include <QList>

namespace kivotest {

// One part of a multipart/form-data body as a server reads it.
struct FormPart
{
    QByteArray disposition; // the whole Content-Disposition line
    QByteArray contentType; // empty when the part has none
    QByteArray data;
    QByteArray name() const;
    QByteArray fileName() const; // empty when the part carries no filename
};

// Reads a multipart body the standard way (the CRLF before each delimiter
// belongs to the delimiter), with the boundary of the request's Content-Type.
// Nothing when there is no boundary or no closing delimiter.
QList<FormPart> parseMultipart(const RecordedRequest &request);

} // namespace kivotest
