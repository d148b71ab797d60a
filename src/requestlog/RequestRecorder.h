// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestObserver.h"
#include "requestlog/RequestLog.h"

#include <QList>

namespace kivo {

// Writes every request of the HTTP client into a log while it is installed:
// whoever asked for it (a tab, a renewal, a documentation fetch, a url item
// of a picture post) and whichever path it took.
class RequestRecorder final : public RequestObserver
{
public:
    explicit RequestRecorder(RequestLog &log);
    ~RequestRecorder() override; // uninstalls itself
    RequestRecorder(const RequestRecorder &) = delete;
    RequestRecorder &operator=(const RequestRecorder &) = delete;

    void requestStarted(const QString &method, const QString &url) override;
    void requestSent(const SentRequest &request) override;
    void answerReceived(const ReceivedAnswer &answer) override;
    void redirected(const ReceivedAnswer &answer) override;
    void requestFinished() override;

private:
    RequestLog &m_log;
    // A handler of another observer may run a request of its own inside one.
    struct Open
    {
        quint64 current = 0; // the hop's record; 0 while its head is not out
        quint64 before = 0; // the hop whose redirect it follows
    };
    QList<Open> m_open; // one for each running request
};

} // namespace kivo
