// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestRecord.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kivo {

// How a recorded request is sent again.
enum class ResendKind {
    Signed, // signed again: a new nonce and timestamp, the current key, secret and tokens
    TokenAuthorized, // the OAuth 2 token renewed first when due, then the current token
    Plain, // as it is
};

// How the call kind a record came from writes its values ("+" is a plus on
// this wire): in an address's query (blanks and other than ASCII
// percent-encoded, as the transport would) or in a form body (as a post's
// text goes: "%", "&" and "+" escaped).
enum class ValueEncoding { Query, Form };

// What the editor of "重新发送" starts from and hands back.
struct ResendRequest
{
    quint64 from = 0; // the record it came from
    ResendKind kind = ResendKind::Plain;
    bool withTokenSecret = false; // Signed: the record was signed with a token secret
    QString method; // "GET" or "POST"
    QString endpoint; // the address without its query
    // Decoded; for Signed and TokenAuthorized without the entries the sending
    // adds itself (consumer key, token, nonce, timestamp, signature, ...).
    QList<QPair<QString, QString>> parameters;
    QString problem; // why it cannot be sent again; empty when it can

    ValueEncoding encoding = ValueEncoding::Query;
    // On the wire but left out of the signature (the access step's
    // oauth_token_secret): sent again the same way, unsigned.
    QStringList unsignedNames;
    // Each parameter of the record: name and value decoded, and the value as
    // it was written on the wire.
    struct Written
    {
        QString name;
        QString value;
        QString written;
    };
    QList<Written> written;
};

ResendRequest resendRequestFor(const RequestRecord &record);

// value written by the rules of encoding.
QString encodedValue(ValueEncoding encoding, const QString &value);
// The value as it goes out again: as the record wrote it when it is still the
// same, else encoded by the rules of the record's call kind.
QString wireValue(const ResendRequest &request, const QString &name, const QString &value);

} // namespace kivo
