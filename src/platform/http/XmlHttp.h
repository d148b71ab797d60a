// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/RequestBody.h"
#include "platform/http/RequestObserver.h"
#include "platform/http/WireAddress.h"
#include "platform/system/KivoError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kivo {

class HttpExchange;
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
// or the request failed (HttpError); the event loop runs meanwhile (every
// request goes through libcurl's multi handle on it), so the window paints
// and can cancel. Redirects are followed here, hop by hop; the status decides
// only that and a proxy's refusal, an answer of any status is returned.
class XmlHttp
{
public:
    // A body of files from this size on is read as it goes out; a smaller one
    // is read first, so the record can keep it.
    static constexpr qint64 kStreamedFrom = qint64(8) << 20;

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
    // Its files are read while it goes out (a body under 8 MiB is read first,
    // so the record can keep it); its parts are told to the observers.
    void sendBody(const RequestBody &body);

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
    static QByteArray userAgent(); // sent when the caller sets none: "kivo/<version>"
    static void abortRunning(); // makes the running request fail with HttpError

private:
    struct Hop;

    void execute(const QByteArray *bytes, const RequestBody *stream);
    QString sendFollowingRedirects(const QByteArray *bytes, const RequestBody *stream,
        const QList<MultipartPart> *parts, RunningRequest &running);
    // The messages (platform/http/XmlHttp_failures.cpp).
    QString failureText(const HttpExchange &exchange, int outcome, const QUrl &url) const;
    QString tooLargeText(qint64 cap) const;
    QString withoutSecrets(QString text) const;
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
    QByteArray m_answerHead;
    QByteArray m_httpVersion;
    int m_status = 0;
    bool m_opened = false;
};

} // namespace kivo
