// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"
#include "requestlog/SignatureDiagnosis.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace kivo {

// The texts the request panel shows for one record, every one of them passed
// through the record's mask: secrets never, tokens only when asked for.

RequestMask maskForRecord(const RequestRecord &record, const KnownValues &known, bool showTokens);
// The user name and password of an address, hidden like secrets.
void addUserInfo(RequestMask &mask, const QByteArray &address);

// One row of the list: time, method, path, status, duration.
QStringList recordRow(const RequestRecord &record, const RequestMask &mask);

// What the list's filter searches in a row: its method, path and status and
// the text of its address, all as shown (masked).
QString rowSearchText(const RequestRecord &record, const RequestMask &mask);
// needle found in searchText, ignoring case; an empty needle finds every row.
bool rowMatches(const QString &searchText, const QString &needle);

QString requestPageText(const RequestRecord &record, const RequestMask &mask);
// The answer raw, or (indentJson) a JSON answer indented; other answers stay raw.
QString answerPageText(const RequestRecord &record, const RequestMask &mask, bool indentJson);

struct SignaturePage
{
    QString signedText; // what was signed: base string, key shape, signature
    QString hint; // one line; empty when there is nothing to say
    QString expected; // the platform's base string taken apart; empty without one
    QString sent; // ours taken apart
};
SignaturePage signaturePage(const RequestRecord &record, const RequestMask &mask);

// A base string taken apart for reading: method, address parts, one
// parameter a line; the line of the first difference marked.
QString describeBaseString(
    const DecodedBaseString &base, const BaseComparison *comparison, bool platformSide);

// JSON text re-indented token by token: strings and numbers stay exactly as
// written. Null when text is not JSON.
QString indentedJson(const QString &text);

} // namespace kivo
