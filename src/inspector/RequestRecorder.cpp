/*
 * Turns the observer calls of XmlHttp into log entries. m_open works as a stack: a start pushes
 * the URL with id 0, sending stores the id from the log, the answer goes to the top entry and the
 * finish pops it. A request started inside another thus gets its own answer.
 */
#include "inspector/RequestRecorder.h"

#include "platform/WireHeaders.h"
#include "platform/XmlHttp.h"

#include <QUrl>

namespace kivo {

RequestRecorder::RequestRecorder(RequestLog &log)
    : m_log(log)
{
    XmlHttp::addObserver(this);
}

RequestRecorder::~RequestRecorder()
{
    XmlHttp::removeObserver(this);
}

void RequestRecorder::requestStarted(const QString &, const QString &url)
{
    m_open.append({ url, 0 });
}

void RequestRecorder::requestSent(const SentRequest &request)
{
    if (m_open.isEmpty())
        return;
    const QUrl target = QUrl::fromEncoded(request.address);
    const HeaderList headers
        = headersOnTheWire(request.method, target, request.headers, request.body, request.ownConnection);
    m_open.last().second
        = m_log.begin(request.method, request.address, headers, request.body, m_open.last().first);
}

void RequestRecorder::answerReceived(const ReceivedAnswer &answer)
{
    // Id 0 means nothing was logged as sent, so there is no entry to complete.
    if (m_open.isEmpty() || m_open.last().second == 0)
        return;
    if (!answer.failure.isEmpty())
        m_log.failed(m_open.last().second, answer.failure);
    else
        m_log.answered(m_open.last().second, answer.status, answer.headers, answer.body);
}

void RequestRecorder::requestFinished()
{
    if (!m_open.isEmpty())
        m_open.removeLast();
}

} // namespace kivo
