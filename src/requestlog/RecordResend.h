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
};

ResendRequest resendRequestFor(const RequestRecord &record);

} // namespace kivo
