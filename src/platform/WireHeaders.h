// SPDX-License-Identifier: MIT
#pragma once

#include "platform/RequestObserver.h"

#include <QByteArray>
#include <QUrl>

namespace kivo {

// Header names compare without regard to case.
bool sameHeaderName(const QByteArray &name, const char *other);
bool hasHeader(const HeaderList &headers, const char *name);

// What Qt's client sends as Accept-Language when the caller names none; the
// connection of our own sends the same.
QByteArray defaultAcceptLanguage();
// The Host header Qt's client sends for an address.
QByteArray hostHeader(const QUrl &target);

// Every header of a request as it goes on the wire: the program's own (with
// Accept-Encoding, as XmlHttp hands them to its observers), and what the
// transport adds, in the place it adds it. ownConnection: the request went in
// the upload form (HttpUploadSocket, a large body) instead of Qt's.
HeaderList headersOnTheWire(const QByteArray &method, const QUrl &target, const HeaderList &own,
    const QByteArray *body, bool ownConnection);
// The same for a body known by its size (hasBody false: none). cookie: what
// the request's cookies make of its Cookie header, empty for none.
HeaderList headersOnTheWire(const QByteArray &method, const QUrl &target, const HeaderList &own, bool hasBody,
    qint64 bodySize, bool ownConnection, const QByteArray &cookie = {});

} // namespace kivo
