// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace sandbox {

// One request as it arrived: the target and the body are the raw bytes, so
// that a signature can be checked against exactly what the client sent.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // raw, query included
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray localHostPort; // "127.0.0.1:PORT" of the accepting socket

    QByteArray header(const QByteArray &name) const; // case-insensitive, first one
    QByteArrayView path() const; // raw, before "?", in target
    QByteArrayView query() const; // raw, after "?", in target
    QByteArray host() const; // Host header, or localHostPort
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType = QByteArrayLiteral("text/plain; charset=utf-8");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(const QByteArray &body, int status = 200);
    static HttpResponse html(const QByteArray &body, int status = 200);
    static HttpResponse text(const QByteArray &body, int status = 200);

    // Status line, headers and, unless the request was HEAD, the body.
    QByteArray serialize(bool close, bool head) const;
};

QByteArray reasonPhrase(int status);

} // namespace sandbox
