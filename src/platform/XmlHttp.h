#pragma once

#include "platform/KivoError.h"
#include "platform/RequestObserver.h"
#include "platform/WireAddress.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace kivo {

struct RunningRequest;

// A request that could not be made (refused, unknown host, bad address, time
// limit, aborted).
class HttpError : public KivoError
{
public:
    using KivoError::KivoError;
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

    // What the caller signed for this request, for the observers; open() forgets it.
    void setSigning(const SigningDetails &details);

    void send(); // no body
    void send(const QString &body); // body as its UTF-8 bytes
    void sendBytes(QByteArray body); // bytes unchanged; moved in, never copied

    QString responseText() const; // body decoded as UTF-8, a leading BOM dropped
    QString takeResponseText(); // the same, releasing the body as it decodes
    const QByteArray &responseBody() const;
    int status() const; // for diagnostics only

    // Per-request limit: seconds without progress before the request fails;
    // 0 or less means no limit.
    static void setTimeoutSeconds(int seconds);
    static int timeoutSeconds();
    // setObserver replaces every observer (nullptr: none); addObserver and
    // removeObserver manage further ones beside it.
    static void setObserver(RequestObserver *observer);
    static void addObserver(RequestObserver *observer);
    static void removeObserver(RequestObserver *observer);
    static bool busy(); // a request is running
    static void abortRunning(); // makes the running request fail with HttpError

private:
    void execute(const QByteArray *body);
    void requireUsableProxy() const;
    QNetworkRequest buildRequest() const;
    QString sendDirect(const QByteArray &body, RunningRequest &running);
    QString sendThroughQt(const QByteArray *body, RunningRequest &running);
    QString exchangeThroughQt(QNetworkAccessManager &manager, const QNetworkRequest &request,
        const QByteArray &method, const QByteArray *body, RunningRequest &running, QUrl &next);
    QString tooLargeText(qint64 cap) const;
    QString withoutSecrets(QString text) const;
    void tellSent(const QList<RequestObserver *> &observers, const QByteArray *body) const;
    void tellRedirected(const QList<RequestObserver *> &observers, const QByteArray &method, const QUrl &next,
        const QByteArray *body, qint64 elapsedMs) const;
    void tellAnswered(
        const QList<RequestObserver *> &observers, const QString &failure, qint64 elapsedMs) const;

    QByteArray m_method;
    QString m_url;
    QString m_shownUrl;
    QUrl m_target;
    QString m_openError;
    HeaderList m_headers;
    std::optional<SigningDetails> m_signing;
    QByteArray m_response;
    HeaderList m_answerHeaders;
    int m_status = 0;
    bool m_opened = false;
};

} // namespace kivo
