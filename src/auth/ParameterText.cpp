// SPDX-License-Identifier: MIT
#include "auth/ParameterText.h"

#include <QCollator>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace kivo {

namespace {

// The C locale makes QCollator fall back to code-unit order, where "_" sorts
// after the digits; the platform's order needs a real collation, so the C
// locale borrows the Chinese one (the program's own language).
QLocale collationLocale()
{
    const QLocale current;
    if (current.language() == QLocale::C)
        return QLocale(QLocale::Chinese, QLocale::China);
    return current;
}

// Exchange sort on precomputed ranks: the rows compare exactly as their texts do,
// but each comparison is an integer one on a contiguous array.
void exchangeSort(std::vector<int> &order, std::vector<int> rank)
{
    const int n = int(order.size());
    for (int x = 0; x + 1 < n; ++x) {
        for (int y = x + 1; y < n; ++y) {
            if (rank[x] > rank[y]) {
                std::swap(rank[x], rank[y]);
                std::swap(order[x], order[y]);
            }
        }
    }
}

void exchangeSort(std::vector<int> &order, const QStringList &texts, const QCollator &collator)
{
    const int n = int(order.size());
    for (int x = 0; x + 1 < n; ++x)
        for (int y = x; y < n; ++y)
            if (collator.compare(texts.at(order[x]), texts.at(order[y])) > 0)
                std::swap(order[x], order[y]);
}

// The order the exchange sort leaves. Without ties that is the one sorted
// order, found in n log n; ties make the exchange sort's own shuffling of
// equal rows part of the result, so it is then run for real.
// Building a collator loads the locale's ICU rules: made once, and again
// only when the locale changed.
const QCollator &sharedCollator()
{
    static QString localeName;
    static std::optional<QCollator> collator;
    const QLocale locale = collationLocale();
    if (!collator || locale.name() != localeName) {
        collator.emplace(locale);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        localeName = locale.name();
    }
    return *collator;
}

// Below this many texts comparing directly is cheaper than making sort keys.
constexpr int kSortKeysFrom = 64;

std::vector<int> exchangeSortOrder(const QStringList &texts)
{
    const QCollator &collator = sharedCollator();
    const int n = int(texts.size());
    std::vector<int> sorted(n);
    std::iota(sorted.begin(), sorted.end(), 0);
    if (n < kSortKeysFrom) {
        std::sort(sorted.begin(), sorted.end(),
            [&](int a, int b) { return collator.compare(texts.at(a), texts.at(b)) < 0; });
    } else {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(n);
        for (const QString &t : texts)
            keys.push_back(collator.sortKey(t));
        std::sort(sorted.begin(), sorted.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    }

    std::vector<int> rank(n);
    bool ties = false;
    for (int i = 1; i < n; ++i) {
        const int c = collator.compare(texts.at(sorted[i - 1]), texts.at(sorted[i]));
        if (c > 0) {
            // Sort keys disagree with the comparison: trust only the comparison.
            std::vector<int> order(n);
            std::iota(order.begin(), order.end(), 0);
            exchangeSort(order, texts, collator);
            return order;
        }
        ties = ties || c == 0;
        rank[sorted[i]] = rank[sorted[i - 1]] + (c < 0 ? 1 : 0);
    }
    if (!ties)
        return sorted;

    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    exchangeSort(order, std::move(rank));
    return order;
}

} // namespace

void sortParameters(Dictionary &param, SortBy by)
{
    const int n = param.count();
    if (n <= 1)
        return;
    const QList<Dictionary::Entry> rows = param.entries();
    QStringList column;
    column.reserve(n);
    for (const Dictionary::Entry &row : rows)
        column.append(by == SortBy::Value ? row.value : row.key);

    const std::vector<int> order = exchangeSortOrder(column);
    param.removeAll();
    for (int i : order)
        param.add(rows.at(i).key, rows.at(i).value);
}

QString parameterText(Dictionary &param)
{
    sortParameters(param, SortBy::Key);
    QString text;
    bool first = true;
    for (const Dictionary::Entry &e : param.entries()) {
        if (!first)
            text += u'&';
        first = false;
        text += e.key;
        text += u'=';
        text += e.value;
    }
    return text;
}

} // namespace kivo
