#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <utility>

class QEventLoop;
class QTcpSocket;
class QTimer;

namespace kivo {

// One HTTP/1.1 exchange on a plain connection of its own (Connection: close),
// used by XmlHttp for large bodies to http:// addresses reached without a
// proxy. Qt's own client passes an upload to its network thread in 16 KiB
// pieces, one round trip between threads each, which makes a large upload
// several times slower than the connection allows; here the body goes to the
// socket in large slices straight out of the caller's buffer, never copied.
//
// Like the rest of the client it runs a local event loop, so the window keeps
// painting while it waits. Redirects are not followed: a 3xx answer is returned
// like any other, its body as the answer (the status is never examined).
class HttpUploadSocket
{
public:
    // Bodies below this gain nothing worth a second code path.
    static constexpr qsizetype MinimumBody = qsizetype(8) << 20;

    enum class Outcome { Answered, Failed, TimedOut, Aborted, OutOfMemory, CutShort };

    // target: the request's address (http, no user info); body is read in place
    // and must outlive run().
    HttpUploadSocket(const QUrl &target, const QByteArray &method,
        const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body);
    ~HttpUploadSocket();
    HttpUploadSocket(const HttpUploadSocket &) = delete;
    HttpUploadSocket &operator=(const HttpUploadSocket &) = delete;

    // Returns when the answer is complete or the exchange failed. timeoutSeconds:
    // seconds without progress before it fails; 0 or less means no limit.
    Outcome run(int timeoutSeconds);
    // From an event handler while run() waits: it returns Aborted.
    void abort();

    int status() const { return m_status; }
    const QList<QPair<QByteArray, QByteArray>> &answerHeaders() const { return m_answerHeaders; }
    QByteArray takeBody() { return std::move(m_body); }
    qsizetype bodySize() const { return m_body.size(); }
    qint64 declaredLength() const { return m_length; }
    QString errorString() const { return m_error; }

private:
    // The request line, the headers and the blank line, as they go out.
    QByteArray requestHead() const;

    enum class Stage { Head, Fixed, ChunkSize, ChunkData, ChunkEnd, UntilClose, Done };

    void pump();
    void progress();
    void readAnswer();
    void closed();
    bool parse();
    bool parseHead(const QByteArray &head);
    void finish(Outcome outcome);
    void fail(const QString &error);

    QUrl m_target;
    QByteArray m_method;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    const QByteArray &m_upload;

    QTcpSocket *m_socket = nullptr;
    QEventLoop *m_loop = nullptr;
    QTimer *m_idle = nullptr;
    qsizetype m_sent = 0;
    bool m_finished = false;
    Outcome m_outcome = Outcome::Failed;

    QByteArray m_in;
    Stage m_stage = Stage::Head;
    qint64 m_remaining = 0;
    qint64 m_length = -1;
    int m_status = 0;
    QList<QPair<QByteArray, QByteArray>> m_answerHeaders;
    QByteArray m_body;
    QString m_error;
};

} // namespace kivo
