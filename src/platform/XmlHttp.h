#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace kivo {

// The one exception type of the HTTP client: a request that could not be made
// (refused, unknown host, bad address, time limit, aborted).
class HttpError : public std::runtime_error
{
public:
    explicit HttpError(const QString &description);
    QString description() const { return m_description; }

private:
    QString m_description;
};

// Told when a request starts and ends, so the window can show that it is busy
// and drop input meanwhile.
class RequestObserver
{
public:
    virtual ~RequestObserver() = default;
    virtual void requestStarted(const QString &method, const QString &url) = 0;
    virtual void requestFinished() = 0;
};

// Synchronous HTTP client in the shape the callers expect: open, set headers,
// send, read the answer. send() returns only when the whole answer has arrived
// or the request failed (HttpError). The status is never examined.
// Redirects are followed, except for bodies of 8 MiB and more to http://
// addresses reached without a proxy: those go on a connection of their own
// (HttpUploadSocket) and a 3xx answer is returned as it came.
class XmlHttp
{
public:
    XmlHttp();
    ~XmlHttp();
    XmlHttp(const XmlHttp &) = delete;
    XmlHttp &operator=(const XmlHttp &) = delete;

    // method is compared case-insensitively ("Get", "Post", "POST"). An empty
    // or unusable address (not http/https, no host) raises HttpError here.
    void open(const QString &method, const QString &url);
    // A name or value holding CR, LF or NUL raises HttpError: it would add lines
    // of its own to the request.
    void setRequestHeader(const QByteArray &name, const QByteArray &value);

    void send();                        // no body
    void send(const QString &body);     // body as its UTF-8 bytes
    void sendBytes(QByteArray body);    // bytes unchanged; moved in, never copied

    QString responseText() const;       // body decoded as UTF-8, a leading BOM dropped
    const QByteArray &responseBody() const;
    int status() const;                 // for diagnostics only

    // Per-request limit: seconds without progress before the request fails;
    // 0 or less means no limit.
    static void setTimeoutSeconds(int seconds);
    static int timeoutSeconds();
    static void setObserver(RequestObserver *observer);
    static bool busy();          // a request is running
    static void abortRunning();  // makes the running request fail with HttpError

private:
    void execute(const QByteArray *body);

    QByteArray m_method;
    QString m_url;
    QString m_shownUrl;
    QUrl m_target;
    QString m_openError;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_response;
    int m_status = 0;
    bool m_opened = false;
};

// How an address goes on the wire: characters an address cannot carry
// literally (controls, space, non-ASCII, '"' '<' '>' '\\' '^' '`' '{' '|' '}',
// a '%' that does not start an escape) are percent-encoded as UTF-8, a
// non-ASCII host name becomes its ASCII (IDNA) form, everything else is kept
// as passed.
QByteArray wireAddress(const QString &url);

} // namespace kivo
