// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/AnswerBuffer.h"
#include "platform/http/RequestBody.h"
#include "platform/http/RequestObserver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <memory>

class QEventLoop;

namespace kivo {

// One hop of a request on libcurl: what goes out, and everything the engine
// reports it wrote and read. The same handle carries every hop of one
// request, so the cookies its answers set go with the later hops (libcurl's
// cookie engine, nothing kept across requests); redirects are the caller's.
class HttpExchange
{
public:
    struct Hop
    {
        QByteArray url; // as it goes on the wire, no fragment
        QByteArray method;
        HeaderList headers; // the caller's own
        const QByteArray *bytes = nullptr; // sent from this buffer, never copied
        const RequestBody *stream = nullptr; // read from its files as it goes out

        bool hasBody() const { return bytes || stream; }
        qint64 bodySize() const { return bytes ? bytes->size() : stream ? stream->size() : 0; }
    };

    enum class Outcome { Answered, Failed, TimedOut, Aborted, TooLarge, OutOfMemory, BodyFailed, BadLength };

    // What requests name themselves when the caller sets no User-Agent.
    static QByteArray userAgent();

    HttpExchange();
    ~HttpExchange();
    HttpExchange(const HttpExchange &) = delete;
    HttpExchange &operator=(const HttpExchange &) = delete;

    // Told once per hop, from the event loop, as soon as the request's head
    // is out (or when the hop ends without one).
    void setOnHeadOut(std::function<void()> onHeadOut) { m_onHeadOut = std::move(onHeadOut); }
    // While a body goes out: bytes the engine took so far, of total.
    void setOnProgress(std::function<void(qint64, qint64)> onProgress)
    {
        m_onProgress = std::move(onProgress);
    }

    // Returns when the hop ended; the event loop runs meanwhile.
    // timeoutSeconds: seconds without progress before it fails (0 or less: no
    // limit); an answer body beyond maxAnswer bytes ends it as TooLarge.
    Outcome run(const Hop &hop, int timeoutSeconds, qint64 maxAnswer);
    // From an event handler while run() waits: it returns Aborted.
    void abort();

    // Every head as the engine wrote it: a CONNECT to a proxy first, then the
    // request (HTTP/2 in libcurl's HTTP/1-style rendering).
    const QByteArray &requestHead() const { return m_headOut; }
    // The fields of the request head (the last one written); the caller's
    // own headers while nothing was written.
    HeaderList requestHeaders() const;
    // The version named in the request line written last ("HTTP/2"); empty before.
    QByteArray requestVersion() const;
    // Every head as read: a proxy's answer to CONNECT, interim 1xx answers,
    // the final answer's head and its trailers.
    const QByteArray &answerHead() const { return m_headIn; }
    // The final answer's fields, folded lines joined to the field they continue.
    const HeaderList &answerHeaders() const { return m_answerHeaders; }
    int status() const { return m_status; }
    QByteArray httpVersion() const; // "HTTP/1.1", "HTTP/2"; empty before an answer
    QByteArray takeBody(); // the whole body, released here
    // Through a plain proxy (the address in the request line) or a tunnel.
    bool viaProxy() const;

    CURLcode result() const { return m_result; }
    long connectCode() const; // the proxy's answer to CONNECT; 0 when none
    long verifyResult() const; // the TLS peer check's result (X509_V_*)
    // Whom the failed connection went to ("host" and port from libcurl's
    // report; the proxy's when a proxy was asked), never with a password.
    QString failedPeer() const;
    QString connectedPeer() const { return m_connectedPeer; }
    QString bodyFailure() const { return m_bodyFailure; }
    // libcurl's own report of what went wrong, for telling causes apart
    // only: it may quote a proxy's address whole, password included.
    QByteArray errorReport() const { return QByteArray(m_error); }
    bool headCutShort() const { return m_headCutShort; } // the connection ended inside the head

private:
    static size_t onWrite(char *data, size_t size, size_t count, void *self);
    static size_t onRead(char *data, size_t size, size_t count, void *self);
    static int onSeek(void *self, curl_off_t offset, int origin);
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *self);
    static int onProgressTick(void *self, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow);
    static void onDone(void *self, CURLcode result);

    void configure(const Hop &hop);
    void touched();
    void finish();
    bool readFinalHead(const QByteArray &line); // false: the head is refused

    CURL *m_easy;
    curl_slist *m_headerList = nullptr;
    char m_error[CURL_ERROR_SIZE] = {};
    std::function<void()> m_onHeadOut;
    std::function<void(qint64, qint64)> m_onProgress;

    // per hop
    const Hop *m_hop = nullptr;
    std::unique_ptr<RequestBodyReader> m_reader;
    QString m_bodyFailure;
    QByteArray m_headOut;
    qsizetype m_lastHeadOut = 0; // where the last head written starts
    QByteArray m_headIn;
    QByteArray m_finalLine; // a header line still open (folded lines join it)
    QByteArray m_trailers;
    HeaderList m_answerHeaders;
    bool m_inFinalHead = false;
    bool m_finalHeadDone = false;
    int m_status = 0;
    AnswerBuffer m_body;
    qint64 m_maxAnswer = 0;
    qint64 m_lastSent = -1;
    bool m_tooLarge = false;
    bool m_outOfMemory = false;
    bool m_aborted = false;
    bool m_timedOut = false;
    bool m_headCutShort = false;
    bool m_badLength = false;
    bool m_credentialsInAddress = false;
    bool m_done = true;
    bool m_headOutTold = false;
    CURLcode m_result = CURLE_OK;
    QString m_connectedPeer;
    QElapsedTimer m_clock; // since the hop started
    qint64 m_timeoutMs = 0; // without progress; 0: no limit
    qint64 m_lastActivityMs = 0;
    qint64 m_lastToldMs = 0;
    qint64 m_lastToldBytes = 0;
    QTimer m_idle;
    QTimer m_announce;
    QEventLoop *m_loop = nullptr;
};

} // namespace kivo
