// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestBody.h"
#include "platform/http/SigningDetails.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kivo {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as it went out. Everything is borrowed from the running request
// and valid only during the call: copy what you keep, and mind the body's size.
struct SentRequest
{
    const QByteArray &method; // as on the wire: "GET", "POST", ...
    const QByteArray &address; // wire address (escaped as sent, no fragment)
    const HeaderList &headers; // the fields of the head the engine wrote, in order
    const QByteArray &head; // every head the engine wrote, byte for byte (a CONNECT first)
    const QByteArray &httpVersion; // "HTTP/1.1", "HTTP/2"; empty when no answer told
    const QByteArray *body; // the bytes; nullptr without a body, or when it is read as it goes out
    bool hasBody;
    qint64 bodySize;
    const QList<MultipartPart> *parts; // as its builder described them; nullptr when not described
    const SigningDetails *signing; // what the caller signed; nullptr when unsigned
};

// How a hop ended: an answer (any status), or a failure.
struct ReceivedAnswer
{
    int status; // 0 when no answer came
    const HeaderList &headers; // the final answer's fields as received (empty when none)
    const QByteArray &body; // the answer's body as kept (empty on failure)
    qint64 elapsedMs; // from sending to the end
    const QString &failure; // empty for an answer; else the text the caller gets
    const QByteArray &head; // every head read: a proxy's CONNECT answer, 1xx, the answer, trailers
    const QByteArray &httpVersion; // as the engine reports it
};

// Told when a request starts and ends, so the window can show that it is busy
// and drop input meanwhile, and what was sent and came back, so a record of
// the requests can be kept. For each request: requestStarted; then for each
// hop requestSent (once its head is out, or when it ended without one; not
// when refused before it went out), uploadProgress while a body goes out,
// and redirected when its answer sends the request on (the next hop follows);
// answerReceived for the last hop (an answer that was not followed keeps its
// status and headers beside the failure that says why); requestFinished.
class RequestObserver
{
public:
    virtual ~RequestObserver() = default;
    virtual void requestStarted(const QString &method, const QString &url) = 0;
    virtual void requestFinished() = 0;
    virtual void requestSent(const SentRequest &request) { Q_UNUSED(request); }
    virtual void answerReceived(const ReceivedAnswer &answer) { Q_UNUSED(answer); }
    // While a body goes out: bytes handed to the connection so far, of total.
    virtual void uploadProgress(qint64 sent, qint64 total)
    {
        Q_UNUSED(sent);
        Q_UNUSED(total);
    }
    // answer: the redirect that came back; the next hop's requestSent follows.
    virtual void redirected(const ReceivedAnswer &answer) { Q_UNUSED(answer); }
};

} // namespace kivo
