// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <type_traits>

namespace kivo {

// The items of a query or a form body, split at "&" and each at its first
// "=", nothing decoded; an item without "=" has a null value. Text is the
// bytes as written, or a QString when the whole was decoded first (a
// decoding per item would read a byte-order mark at each item's start).
template <typename Text> QList<QPair<Text, Text>> splitPairs(const Text &text)
{
    static_assert(std::is_same_v<Text, QByteArray> || std::is_same_v<Text, QString>);
    using Char = std::conditional_t<std::is_same_v<Text, QByteArray>, char, QChar>;
    QList<QPair<Text, Text>> out;
    if (text.isEmpty())
        return out;
    for (const Text &item : text.split(Char(u'&'))) {
        const qsizetype eq = item.indexOf(Char(u'='));
        out.append(eq < 0 ? qMakePair(item, Text()) : qMakePair(item.left(eq), item.mid(eq + 1)));
    }
    return out;
}

} // namespace kivo
