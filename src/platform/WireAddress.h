#pragma once

#include <QByteArray>
#include <QString>

namespace kivo {

// How an address goes on the wire: characters an address cannot carry
// literally (controls, space, non-ASCII, '"' '<' '>' '\\' '^' '`' '{' '|' '}',
// a '%' that does not start an escape) are percent-encoded as UTF-8, a
// non-ASCII host name becomes its ASCII (IDNA) form, everything else is kept
// as passed.
QByteArray wireAddress(const QString &url);

} // namespace kivo
