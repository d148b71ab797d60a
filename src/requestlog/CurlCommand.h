// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"

#include <QString>

namespace kivo {

struct CurlCommand
{
    QString command; // one line for a POSIX shell; empty when it cannot be made
    QString bodyFile; // where a body that is not plain text was written, else empty
    QString problem; // why there is no command
};

// A curl command that sends the recorded request again byte for byte: the
// same method, address bytes, headers (curl's own left out or replaced) and
// body. A body that is not plain text goes into an owner-only file in
// bodyFileDir and is sent with --data-binary @file.
CurlCommand curlCommand(const RequestRecord &record, const QString &bodyFileDir);

// The same command for a ticket or a chat, with tokens, secrets, the
// signature and the user information of the address hidden (mask shows no
// token); a body that is not plain text is named, not written out. It does
// not replay.
CurlCommand maskedCurlCommand(const RequestRecord &record, RequestMask mask);

// bytes between single quotes for a POSIX shell.
QString shellQuoted(const QByteArray &bytes);

} // namespace kivo
