// SPDX-License-Identifier: MIT
// Sorting and writing a full-size parameter dictionary (32767 entries).
#include "client/clsKivo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Keys that differ after case folding, so no two compare equal.
kivo::Dictionary distinctKeys(int count, quint32 seed)
{
    static const QString letters = u"abcdefghijklmnopqrstuvwxyz0123456789_"_s;
    static const QString chinese = u"微博授权发布图片内容参数签名令牌应用密钥"_s;
    // A fixed seed gives the same keys in every run, so timings can be compared.
    QRandomGenerator rng(seed);
    QSet<QString> folded;
    kivo::Dictionary d;
    while (d.count() < count) {
        QString key;
        // The upper bound is exclusive: 6 to 15 characters, about one in twenty of them Chinese.
        const int length = rng.bounded(6, 16);
        for (int i = 0; i < length; ++i) {
            if (rng.bounded(20) == 0) {
                key += chinese.at(rng.bounded(int(chinese.size())));
                continue;
            }
            QChar c = letters.at(rng.bounded(int(letters.size())));
            key += rng.bounded(2) ? c.toUpper() : c;
        }
        // Checked in lower case, so "Ab1_xy" is dropped once "aB1_XY" is in. The loop runs on
        // until count keys have passed.
        if (folded.contains(key.toLower()))
            continue;
        folded.insert(key.toLower());
        d.add(key, QString::number(d.count()));
    }
    return d;
}

// Keys over two letters in both cases: most rows tie with another.
kivo::Dictionary tiedKeys(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    kivo::Dictionary d;
    while (d.count() < count) {
        QString key;
        // Four characters in 16 places allow 65,536 forms once case is ignored, so many of the
        // 32,767 keys differ from another in case alone.
        for (int i = 0; i < 16; ++i)
            key += QChar(u"aAbB"[rng.bounded(4)]);
        if (!d.contains(key))
            d.add(key, QString::number(d.count()));
    }
    return d;
}

double msecs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    kivo::clsKivo client;
    const int n = 32767;

    kivo::Dictionary d = distinctKeys(n, 1);
    QElapsedTimer t;
    t.start();
    client.SortDictionary(d, 1);
    std::printf("SortDictionary, %d distinct keys: %.1f ms\n", n, msecs(t));

    // A second dictionary, since d is sorted by now and would hide the cost of the sort inside
    // BuildPostContent.
    kivo::Dictionary again = distinctKeys(n, 2);
    t.restart();
    const QString text = client.BuildPostContent(again);
    std::printf("BuildPostContent, %d entries (sort included): %.1f ms, %lld characters\n", n, msecs(t),
        static_cast<long long>(text.size()));

    t.restart();
    // Relies on the order the call above left in again, so it has to stay after it.
    client.SortDictionary(again, 1);
    std::printf("SortDictionary, already sorted: %.1f ms\n", msecs(t));

    // The exchange sort itself runs when keys tie; shown for comparison.
    kivo::Dictionary tied = tiedKeys(n, 3);
    // Restarted after the keys are made, which keeps generating them out of the figure.
    t.restart();
    client.SortDictionary(tied, 1);
    std::printf("SortDictionary, %d keys with ties (exchange sort): %.1f ms\n", n, msecs(t));
    return 0;
}
