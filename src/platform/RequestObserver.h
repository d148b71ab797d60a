// SPDX-License-Identifier: MIT
#pragma once

#include "platform/RequestBody.h"
#include "platform/SigningDetails.h"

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
    const HeaderList &headers; // the program's own headers, in order; the transport
                               // adds Host, Content-Length, Connection and its defaults
    const QByteArray *body; // the bytes; nullptr without a body, or when it is read as it goes out
    bool hasBody;
    qint64 bodySize;
    const QList<MultipartPart> *parts; // as its builder described them; nullptr when not described
    bool ownConnection; // in the upload form (Connection: close), not in the head Qt's client sends
    const SigningDetails *signing; // what the caller signed; nullptr when unsigned
};

// How a request ended: an answer (any status), or a failure.
struct ReceivedAnswer
{
    int status; // 0 when no answer came
    const HeaderList &headers; // the answer's headers as received (empty on failure)
    const QByteArray &body; // the answer's body as kept (empty on failure)
    qint64 elapsedMs; // from sending to the end
    const QString &failure; // empty for an answer; else the text the caller gets
};

// Told when a request starts and ends, so the window can show that it is busy
// and drop input meanwhile, and what was sent and came back, so a record of
// the requests can be kept. For each request: requestStarted, requestSent (not
// when refused before it went out), uploadProgress while a body goes out,
// redirected for each redirect followed, answerReceived (the last hop's),
// requestFinished.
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
    // answer: the redirect that came back; next: the request that now goes
    // where it points.
    virtual void redirected(const ReceivedAnswer &answer, const SentRequest &next)
    {
        Q_UNUSED(answer);
        Q_UNUSED(next);
    }
};

} // namespace kivo
