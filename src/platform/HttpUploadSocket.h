// SPDX-License-Identifier: MIT
#pragma once

#include "platform/RequestBody.h"

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <limits>
#include <utility>

class QEventLoop;
class QTcpSocket;
class QTimer;

namespace kivo {

// What is wrong with the length an answer's headers declare, in the words the
// answer parser below uses; empty when nothing is. For a client that reads the
// body itself (Qt's), so a length it would step over fails as it does here.
QString answerLengthProblem(
    const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &method, int status);

// Reads one HTTP/1.1 answer from bytes as they arrive. It holds no socket, so
// whatever a server may send can be handed to it directly.
class HttpAnswerParser
{
public:
    enum class Stage { Head, Fixed, ChunkSize, ChunkData, ChunkEnd, UntilClose, Done };

    // method: the request's; a HEAD answer has no body.
    explicit HttpAnswerParser(QByteArray method = QByteArray())
        : m_method(std::move(method))
    {
    }

    // Takes the next bytes; false once the answer is complete or unusable
    // (failed() then says which). Bytes after a complete answer are not read.
    bool feed(QByteArrayView data);
    bool failed() const { return !m_error.isEmpty(); }
    // A body beyond this many bytes is not read: failed() and tooLarge().
    void setMaxBody(qint64 bytes)
    {
        m_maxBody = bytes;
        m_capped = true;
    }
    bool tooLarge() const { return m_tooLarge; }
    QString errorString() const { return m_error; }
    Stage stage() const { return m_stage; }
    // Drops what was read, for when memory ran out.
    void discard();

    int status() const { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    QByteArray takeBody() { return std::move(m_body); }
    const QByteArray &body() const { return m_body; }
    qint64 declaredLength() const { return m_length; }

private:
    bool parse();
    bool parseHead(const QByteArray &head);
    void fail(const QString &error);
    bool fits(qint64 more);

    QByteArray m_method;
    qint64 m_maxBody = std::numeric_limits<qint64>::max();
    bool m_capped = false;
    bool m_tooLarge = false;
    QByteArray m_in;
    Stage m_stage = Stage::Head;
    qint64 m_remaining = 0;
    qint64 m_length = -1;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QString m_error;
};

// One HTTP/1.1 exchange on a connection of its own (plain, or TLS checked as
// Qt's client checks it), used by XmlHttp for every request but those Qt's
// client must answer a challenge for: the answer is read here, so broken
// framing is seen and the answer cap holds as bytes arrive. Qt's own client
// passes an upload to its network thread in 16 KiB pieces, one round trip
// between threads each; here the body goes to the socket in large slices:
// bytes straight out of the caller's buffer, files through one reused buffer,
// so memory stays flat whatever their size.
//
// Like the rest of the client it runs a local event loop, so the window keeps
// painting while it waits. One exchange: XmlHttp follows redirects.
class HttpUploadSocket
{
public:
    // Bodies from this size on go in the upload form (Connection: close), are
    // read as they go out and are not kept for the record.
    static constexpr qsizetype kMinimumBody = qsizetype(8) << 20;

    enum class Outcome { Answered, Failed, TimedOut, Aborted, OutOfMemory, TooLarge };

    // target: the request's address (http or https, no user info); head: every
    // header line as it goes out, in order; body is read from its start and
    // must outlive run().
    HttpUploadSocket(const QUrl &target, const QByteArray &method, QList<QPair<QByteArray, QByteArray>> head,
        const RequestBody &body);
    ~HttpUploadSocket();
    HttpUploadSocket(const HttpUploadSocket &) = delete;
    HttpUploadSocket &operator=(const HttpUploadSocket &) = delete;

    // Returns when the answer is complete or the exchange failed. timeoutSeconds:
    // seconds without progress before it fails; 0 or less means no limit. An
    // answer body beyond maxAnswer bytes ends it as TooLarge.
    Outcome run(int timeoutSeconds, qint64 maxAnswer);
    // From an event handler while run() waits: it returns Aborted.
    void abort();
    // The proxy to take. A plain http proxy for an http address is given the
    // request whole (the address in absolute form, viaProxy()); for https it
    // is a tunnel, and SOCKS is SOCKS: both are the socket's, as in Qt's client.
    void setProxy(const QNetworkProxy &proxy);
    bool viaProxy() const;
    // Told while the body goes out: bytes handed to the connection, and the total.
    void setOnProgress(std::function<void(qint64, qint64)> onProgress)
    {
        m_onProgress = std::move(onProgress);
    }

    int status() const { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &answerHeaders() const { return m_answer.headers(); }
    QByteArray takeBody() { return m_answer.takeBody(); }
    QString errorString() const { return m_error; }

private:
    // The request line, the headers and the blank line, as they go out.
    QByteArray requestHead() const;

    void pump();
    qint64 sendDirect(QByteArrayView slice);
    void progress();
    void tellProgress();
    qint64 pending() const;
    void readAnswer();
    void closed();
    void finish(Outcome outcome);
    void fail(const QString &error);
    QString socketFailure() const;
    QString connectHost() const;

    QUrl m_target;
    QNetworkProxy m_proxy { QNetworkProxy::NoProxy };
    QByteArray m_method;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    const RequestBody &m_upload;
    RequestBodyReader m_reader;
    QByteArray m_scratch; // one slice of a file at a time
    std::function<void(qint64, qint64)> m_onProgress;

    QTcpSocket *m_socket = nullptr;
    QEventLoop *m_loop = nullptr;
    QTimer *m_idle = nullptr;
    qint64 m_bodySent = 0; // as last told
    bool m_finished = false;
    bool m_pumping = false;
    bool m_headSent = false;
    Outcome m_outcome = Outcome::Failed;

    HttpAnswerParser m_answer;
    int m_status = 0;
    QString m_error;
};

} // namespace kivo
