// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RequestMask.h"
#include "requestlog/RequestRecord.h"

#include <QList>
#include <QString>

namespace kivo {

// Two records side by side ("比较"): the working call against the refused one.
struct ComparedLine
{
    QString section; // "请求", "签名基串", "参数", "请求头"
    QString name;
    QString first; // as shown (masked); null when the first record has none
    QString second;
    bool differs = false;
};

struct RecordComparison
{
    QString hint; // the first difference, one line
    QList<ComparedLine> lines;
};

// first is the older record. Every value passes through mask.
RecordComparison compareRecords(
    const RequestRecord &first, const RequestRecord &second, const RequestMask &mask);

// The query pairs of the address and, for a form body, its pairs, as written.
QList<QPair<QString, QString>> requestParameters(const RequestRecord &record);

} // namespace kivo
