// SPDX-License-Identifier: MIT
#include "platform/http/CurlEngine.h"

#include <QSocketNotifier>
#include <QTimer>

namespace kivo {

CurlEngine &CurlEngine::instance()
{
    // Never destroyed: static destructors run after QCoreApplication is gone,
    // and its notifiers and timer may not outlive it.
    static CurlEngine *const engine = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return new CurlEngine;
    }();
    return *engine;
}

CurlEngine::CurlEngine()
    : m_multi(curl_multi_init())
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlEngine::onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlEngine::onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

CurlEngine::~CurlEngine()
{
    curl_multi_cleanup(m_multi);
}

void CurlEngine::start(CURL *easy, Done done, void *context)
{
    m_running.insert(easy, { done, context });
    curl_multi_add_handle(m_multi, easy);
}

void CurlEngine::stop(CURL *easy)
{
    if (!m_running.remove(easy))
        return;
    if (m_depth > 0)
        m_stopLater.append(easy);
    else
        curl_multi_remove_handle(m_multi, easy);
}

int CurlEngine::onSocket(CURL *, curl_socket_t socket, int what, void *engine, void *)
{
    static_cast<CurlEngine *>(engine)->watch(socket, what);
    return 0;
}

int CurlEngine::onTimer(CURLM *, long timeoutMs, void *engine)
{
    QTimer *const timer = static_cast<CurlEngine *>(engine)->m_timer;
    if (timeoutMs < 0)
        timer->stop();
    else
        timer->start(int(qMin<long>(timeoutMs, 1L << 30)));
    return 0;
}

// libcurl changes what it waits for on a socket many times a request (an
// HTTP/2 upload every few records): the notifiers are made once per socket
// and switched on and off, never deleted and made again, which would post an
// event and wake the loop each time.
void CurlEngine::watch(curl_socket_t socket, int what)
{
    if (what == CURL_POLL_REMOVE) {
        const auto found = m_watches.constFind(socket);
        if (found == m_watches.cend())
            return;
        // Called from inside libcurl, maybe from one of these notifiers' own
        // signals: switched off now, deleted later.
        for (QSocketNotifier *notifier : { found->read, found->write }) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
        m_watches.erase(found);
        return;
    }
    Watch &w = m_watches[socket];
    if (!w.read) {
        w.read = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this);
        w.write = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_IN); });
        connect(
            w.write, &QSocketNotifier::activated, this, [this, socket] { act(socket, CURL_CSELECT_OUT); });
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (w.read->isEnabled() != wantRead)
        w.read->setEnabled(wantRead);
    if (w.write->isEnabled() != wantWrite)
        w.write->setEnabled(wantWrite);
}

void CurlEngine::act(curl_socket_t socket, int mask)
{
    int running = 0;
    ++m_depth;
    curl_multi_socket_action(m_multi, socket, mask, &running);
    --m_depth;
    finishDone();
}

void CurlEngine::finishDone()
{
    if (m_depth > 0)
        return;
    for (CURL *easy : std::exchange(m_stopLater, {}))
        curl_multi_remove_handle(m_multi, easy);
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *const easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi, easy);
        const auto found = m_running.constFind(easy);
        if (found == m_running.cend())
            continue;
        const Running done = *found;
        m_running.erase(found);
        done.done(done.context, result);
    }
}

} // namespace kivo
