// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestBody.h"
#include "platform/http/SigningDetails.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace kivo {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

enum class BodyKind { None, Text, Multipart, Binary };

// One request as it went on the wire and what came back. Bodies are kept only
// up to kKeptBodyLimit, and then shared with the buffer that was sent, never
// copied.
struct RequestRecord
{
    static constexpr qsizetype kKeptBodyLimit = qsizetype(8) << 20;

    quint64 id = 0;
    QDateTime startedAt;
    QByteArray method;
    QByteArray address; // full address as it went on the wire
    HeaderList requestHeaders; // the fields of the head the engine wrote
    QByteArray requestHead; // every head written, byte for byte (a CONNECT first); empty when none
    QByteArray httpVersion; // "HTTP/1.1", "HTTP/2", as the engine reports it

    BodyKind bodyKind = BodyKind::None;
    qint64 bodySize = 0;
    QByteArray body; // empty unless kept
    bool bodyKept = false;
    QList<MultipartPart> parts;

    bool finished = false;
    QString failure; // transport failure; empty when an answer came
    int status = 0;
    HeaderList responseHeaders;
    QByteArray responseHead; // every head read: CONNECT answer, 1xx, the answer, trailers
    qint64 responseSize = 0;
    QByteArray responseBody; // empty unless kept
    bool responseKept = false;
    qint64 durationMs = 0;

    std::optional<SigningDetails> signing;
    quint64 redirectedFrom = 0; // the record whose redirect this one followed; 0 when none
    quint64 resentFrom = 0; // the record this one sends again; 0 when none

    bool failed() const { return finished && !failure.isEmpty(); }
    // The address without scheme and host, query included.
    QByteArray target() const;
    QByteArray path() const; // target before "?"
    QByteArray requestHeader(QByteArrayView name) const; // case-insensitive, first one
    QByteArray responseHeader(QByteArrayView name) const; // case-insensitive, first one
};

// How a body is described in a record: its kind, and for a multipart body
// (boundary from contentType) its parts. Reads the body in place. A part's
// end is searched for unless knownSizes gives its content size and the
// delimiter stands right there.
BodyKind classifyBody(QByteArrayView body, QByteArrayView contentType);
// The same for a body known only by its size (its files are not read).
BodyKind classifyUnreadBody(qint64 size, QByteArrayView contentType);
QList<MultipartPart> multipartParts(
    QByteArrayView body, QByteArrayView contentType, const QList<qint64> &knownSizes = {});

// Valid UTF-8 without control characters other than tab, LF and CR.
bool isPlainText(QByteArrayView bytes);

// "312 B", "1.2 KB", "3.4 MB" (1024-based).
QString byteSizeText(qint64 bytes);

// The status bar text after an answer: "HTTP 200 · 312 ms · 1.2 KB", or
// "请求失败 · 12 ms" when no answer came.
QString answerSummary(const RequestRecord &record);

} // namespace kivo
