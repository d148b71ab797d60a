// SPDX-License-Identifier: MIT
#include "platform/WireHeaders.h"

#include <QHostAddress>
#include <QLocale>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

bool sameHeaderName(const QByteArray &name, const char *other)
{
    return name.compare(other, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const HeaderList &headers, const char *name)
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &h) { return sameHeaderName(h.first, name); });
}

QByteArray hostHeader(const QUrl &target)
{
    const QString name = target.host(QUrl::FullyEncoded);
    const QHostAddress address(name);
    QByteArray host = !address.isNull() && address.protocol() == QAbstractSocket::IPv6Protocol
        ? '[' + name.toLatin1() + ']'
        : name.toLatin1();
    if (target.port() != -1)
        host += ':' + QByteArray::number(target.port());
    return host;
}

QByteArray defaultAcceptLanguage()
{
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == u"C")
        return QByteArrayLiteral("en,*");
    if (locale.startsWith(u"en-"))
        return locale.toLatin1() + ",*";
    return locale.toLatin1() + ",en,*";
}

HeaderList headersOnTheWire(const QByteArray &method, const QUrl &target, const HeaderList &own,
    const QByteArray *body, bool ownConnection)
{
    return headersOnTheWire(method, target, own, body != nullptr, body ? body->size() : 0, ownConnection);
}

HeaderList headersOnTheWire(const QByteArray &method, const QUrl &target, const HeaderList &own, bool hasBody,
    qint64 bodySize, bool ownConnection, const QByteArray &cookie)
{
    HeaderList wire;
    const auto add = [&wire](const char *name, const QByteArray &value) {
        wire.append(qMakePair(QByteArray(name), value));
    };
    if (!hasHeader(own, "Host"))
        add("Host", hostHeader(target));
    wire += own;
    const qint64 size = hasBody ? bodySize : 0;
    if (ownConnection) {
        if (!hasHeader(own, "Content-Type"))
            add("Content-Type", "application/x-www-form-urlencoded");
        add("Content-Length", QByteArray::number(size));
        add("Connection", "close");
    } else {
        // Qt's client counts every POST and PUT and any body; a GET without one
        // carries no length.
        if ((hasBody || method == "POST" || method == "PUT") && !hasHeader(own, "Content-Length"))
            add("Content-Length", QByteArray::number(size));
        // The cookies take the place of a Cookie header of the caller's own.
        if (!cookie.isEmpty()) {
            wire.removeIf([](const auto &h) { return sameHeaderName(h.first, "Cookie"); });
            add("Cookie", cookie);
        }
        if (!hasHeader(own, "Connection"))
            add("Connection", "Keep-Alive");
    }
    if (!hasHeader(own, "Accept-Language"))
        add("Accept-Language", defaultAcceptLanguage());
    if (!hasHeader(own, "User-Agent"))
        add("User-Agent", "Mozilla/5.0");
    // Qt's client names a form for a POST body that names no type, last; and
    // for a query, which it once sent as the body.
    if (!ownConnection && method == "POST" && (size > 0 || target.hasQuery())
        && !hasHeader(own, "Content-Type"))
        add("Content-Type", "application/x-www-form-urlencoded");
    return wire;
}

} // namespace kivo
