// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestBody.h"
#include "platform/system/Dictionary.h"

#include <QByteArray>
#include <QString>

namespace kivotest {

// Every byte of a body as it would go out, read through its own reader;
// qFatal when a file of it cannot be read as built.
QByteArray bodyBytes(const kivo::RequestBody &body);

// The multipart body as the uploader built it before it streamed its files:
// the whole body in memory, each file read into it. Kept only as the oracle
// the stream's bytes are compared with.
QByteArray oldMultipartBody(const QString &boundary, const kivo::Dictionary &params);

} // namespace kivotest
