// SPDX-License-Identifier: MIT
#include "requestlog/RequestRecorder.h"

#include "platform/WireHeaders.h"
#include "platform/XmlHttp.h"

#include <QUrl>

namespace kivo {

// Turns the HTTP client's callbacks into records of the request log, from the constructor's
// installation until the destructor. Running requests form a stack in m_open: the start pushes 0,
// sending swaps that for the log's record id, an answer or failure closes the record, and the
// finish pops the entry. The callbacks after the start work on the top entry, so a nested request
// has to finish before the outer one goes on.
RequestRecorder::RequestRecorder(RequestLog &log)
    : m_log(log)
{
    XmlHttp::addObserver(this);
}

RequestRecorder::~RequestRecorder()
{
    XmlHttp::removeObserver(this);
}

void RequestRecorder::requestStarted(const QString &, const QString &)
{
    m_open.append(0);
}

void RequestRecorder::requestSent(const SentRequest &request)
{
    // Without a start seen by this recorder there is no entry to fill, and last() must not be
    // called on an empty list.
    if (m_open.isEmpty())
        return;
    const QUrl target = QUrl::fromEncoded(request.address);
    const HeaderList headers = headersOnTheWire(
        request.method, target, request.headers, request.hasBody, request.bodySize, request.ownConnection);
    const RequestLog::Body body { request.body, request.hasBody, request.bodySize, request.parts };
    m_open.last() = m_log.begin(request.method, request.address, headers, body, request.signing);
}

void RequestRecorder::answerReceived(const ReceivedAnswer &answer)
{
    // 0 means requestSent never came for this request, so the log holds no record to close.
    if (m_open.isEmpty() || m_open.last() == 0)
        return;
    if (!answer.failure.isEmpty())
        m_log.failed(m_open.last(), answer.failure);
    else
        m_log.answered(m_open.last(), answer.status, answer.headers, answer.body);
}

// Each hop is a record of its own, linked to the one before.
void RequestRecorder::redirected(const ReceivedAnswer &answer, const SentRequest &next)
{
    if (m_open.isEmpty() || m_open.last() == 0)
        return;
    const quint64 before = m_open.last();
    // The old hop is closed while its id is still at hand; the id then links the new record to it.
    // The entry is replaced, not pushed, so one requestFinished ends the whole chain.
    m_log.answered(before, answer.status, answer.headers, answer.body);
    const QUrl target = QUrl::fromEncoded(next.address);
    const HeaderList headers = headersOnTheWire(
        next.method, target, next.headers, next.hasBody, next.bodySize, next.ownConnection);
    const RequestLog::Body body { next.body, next.hasBody, next.bodySize, next.parts };
    m_open.last() = m_log.begin(next.method, next.address, headers, body, next.signing, before);
}

void RequestRecorder::requestFinished()
{
    if (!m_open.isEmpty())
        m_open.removeLast();
}

} // namespace kivo
