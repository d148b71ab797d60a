// SPDX-License-Identifier: MIT
#include "requestlog/RequestRecorder.h"

#include "platform/http/XmlHttp.h"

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
    m_open.append(Open());
}

// Each hop is a record of its own, linked to the one whose redirect it follows.
void RequestRecorder::requestSent(const SentRequest &request)
{
    if (m_open.isEmpty())
        return;
    Open &open = m_open.last();
    const RequestLog::Body body { request.body, request.hasBody, request.bodySize, request.parts };
    open.current
        = m_log.begin(request.method, request.address, request.headers, body, request.signing, open.before);
    m_log.setRequestHead(open.current, request.head, request.httpVersion);
}

void RequestRecorder::answerReceived(const ReceivedAnswer &answer)
{
    if (m_open.isEmpty() || m_open.last().current == 0)
        return;
    const quint64 id = m_open.last().current;
    m_log.setAnswerHead(id, answer.head, answer.httpVersion);
    if (!answer.failure.isEmpty())
        m_log.failed(id, answer.failure, answer.status, answer.headers);
    else
        m_log.answered(id, answer.status, answer.headers, answer.body);
}

void RequestRecorder::redirected(const ReceivedAnswer &answer)
{
    if (m_open.isEmpty() || m_open.last().current == 0)
        return;
    Open &open = m_open.last();
    m_log.setAnswerHead(open.current, answer.head, answer.httpVersion);
    m_log.answered(open.current, answer.status, answer.headers, answer.body);
    open.before = std::exchange(open.current, 0);
}

void RequestRecorder::requestFinished()
{
    if (!m_open.isEmpty())
        m_open.removeLast();
}

} // namespace kivo
