// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

namespace kivo {

// How an address goes on the wire: characters an address cannot carry
// literally (controls, space, non-ASCII, '"' '<' '>' '\\' '^' '`' '{' '|' '}',
// a '%' that does not start an escape) are percent-encoded as UTF-8, a
// non-ASCII host name becomes its ASCII (IDNA) form, everything else is kept
// as passed.
// A "#" in the query is data and is escaped as well; one before any "?" starts
// a fragment, which is not sent.
QByteArray wireAddress(const QString &url);

// An address as messages, status texts and logs show it: without the query and
// fragment (tokens, secrets and signatures travel there) and without a user
// name and password.
QString shownAddress(const QString &url);

// A wire address without the user's name and password it may carry
// ("http://user:pw@host/p" → "http://host/p"); unchanged when it has none.
QByteArray withoutUserInfo(const QByteArray &wire);

// Why QUrl refused an address, in the window's language. QUrl's own text
// comes in English and goes on to repeat the whole address, query and all;
// a character it names in a user name or password is left out.
QString addressProblemText(const QString &qtError);

} // namespace kivo
