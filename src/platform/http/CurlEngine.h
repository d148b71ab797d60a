// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QObject>

#include <curl/curl.h>

class QSocketNotifier;
class QTimer;

namespace kivo {

// One libcurl multi handle for the whole program, driven by Qt's event loop
// (a QSocketNotifier per socket libcurl watches, one single-shot QTimer for
// its timeouts), so every transfer runs while the window paints and takes
// input. The multi handle keeps the connection and DNS caches that later
// requests reuse. Lives on the thread that first asks for it.
class CurlEngine final : public QObject
{
public:
    static CurlEngine &instance();

    // Starts easy on the multi handle; done(result) is called from the event
    // loop when it ends. The handle stays the caller's.
    using Done = void (*)(void *context, CURLcode result);
    void start(CURL *easy, Done done, void *context);
    // Takes easy off the multi handle without calling done; safe at any time,
    // from libcurl's callbacks too (it happens once they returned).
    void stop(CURL *easy);

private:
    CurlEngine();
    ~CurlEngine() override;

    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    struct Running
    {
        Done done;
        void *context;
    };

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *engine, void *);
    static int onTimer(CURLM *multi, long timeoutMs, void *engine);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int mask);
    void finishDone();

    CURLM *m_multi;
    QTimer *m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    QHash<CURL *, Running> m_running;
    QList<CURL *> m_stopLater;
    int m_depth = 0; // nested calls into libcurl: removal waits for the outermost
};

} // namespace kivo
