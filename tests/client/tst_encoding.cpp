// SPDX-License-Identifier: MIT
#include "client/clsKivo.h"

#include <QCollator>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

using kivo::clsKivo;
using kivo::Dictionary;

namespace {

// Each value is derived from its key, so a sort that moved keys without their values would be
// noticed. The keys must be distinct.
Dictionary dictionaryOf(const QStringList &keys)
{
    Dictionary d;
    for (const QString &k : keys)
        d.add(k, "v_" + k);
    return d;
}

// The exchange sort step by step, with the locale's case-insensitive comparison.
QList<Dictionary::Entry> literalExchangeSort(QList<Dictionary::Entry> rows, int column, const QLocale &locale)
{
    // The collator gets its locale as a parameter, so the reference does not depend on the default
    // locale of the machine.
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    const auto text = [column](const Dictionary::Entry &e) { return column == 1 ? e.key : e.value; };
    for (int x = 0; x + 1 < rows.size(); ++x)
        for (int y = x; y < rows.size(); ++y)
            if (collator.compare(text(rows[x]), text(rows[y])) > 0)
                std::swap(rows[x], rows[y]);
    return rows;
}

QString randomText(QRandomGenerator &rng, const QString &alphabet, int minLength, int maxLength)
{
    QString s;
    // The upper bound of bounded is exclusive, so one is added to make maxLength reachable.
    const int length = rng.bounded(minLength, maxLength + 1);
    for (int i = 0; i < length; ++i)
        s += alphabet.at(rng.bounded(int(alphabet.size())));
    return s;
}

} // namespace

// Covers the text helpers beneath the calls: escaping, sorting a dictionary, joining it into
// "key=value" text, and reading and writing the token time. Most tests compare with fixed rows.
// The sort is also compared with a plain exchange sort on random data, because the order of tied
// entries depends on the sequence of swaps and is hard to cover by hand.
class TstEncoding : public QObject
{
    Q_OBJECT

private slots:
    void urlEncode_data();
    void urlEncode();
    void sortByKey_data();
    void sortByKey();
    void sortByValue();
    void singleEntryUntouched();
    void buildPostContent_data();
    void buildPostContent();
    void sortEqualsExchangeSort_data();
    void sortEqualsExchangeSort();
    void parseTokenTime_data();
    void parseTokenTime();
    void formatTokenTime();
};

void TstEncoding::urlEncode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Just these four characters are escaped: "=", "&", ":" and "/".
    QTest::newRow("all four") << "a=b&c:d/e"
                              << "a%3Db%26c%3Ad%2Fe";
    // "%" is left alone, so text that is already escaped is not escaped twice. The price is that
    // "x=y" and "x%3Dy" give the same result.
    QTest::newRow("percent kept") << "x%3Dy"
                                  << "x%3Dy";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("others unchanged") << "+?# %你好A"
                                      << "+?# %你好A";
    QTest::newRow("address") << "http://h/p?q=1"
                             << "http%3A%2F%2Fh%2Fp?q%3D1";
}

void TstEncoding::urlEncode()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    clsKivo k;
    QCOMPARE(k.strUrlEnCode(input), expected);
    // The output holds none of the four characters, so encoding it again must change nothing.
    QCOMPARE(k.strUrlEnCode(expected), expected);
}

void TstEncoding::sortByKey_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("expected");
    // This row and the next start from different orders and end the same: "B" precedes "b" in both
    // because of the swaps, not because case is compared.
    QTest::newRow("b B a") << QStringList { "b", "B", "a" } << QStringList { "a", "B", "b" };
    QTest::newRow("B a b") << QStringList { "B", "a", "b" } << QStringList { "a", "B", "b" };
    QTest::newRow("text post") << QStringList { "format", "content", "clientip", "jing", "wei", "syncflag" }
                               << QStringList { "clientip", "content", "format", "jing", "syncflag", "wei" };
    QTest::newRow("picture post") << QStringList { "pic", "format", "content", "clientip", "jing", "wei",
        "syncflag" } << QStringList { "clientip", "content", "format", "jing", "pic", "syncflag", "wei" };
    // Under this comparison "_" precedes digits and digits precede letters, which is not byte
    // order: there "B" would come before "_".
    QTest::newRow("underscore digit letter")
        << QStringList { "a", "1", "_", "B", "0" } << QStringList { "_", "0", "1", "a", "B" };
    QTest::newRow("prefix first") << QStringList { "abc", "ab", "a", "oauth_signature_method",
        "oauth_signature" } << QStringList { "a", "ab", "abc", "oauth_signature", "oauth_signature_method" };
    QTest::newRow("underscore inside")
        << QStringList { "ab", "a_b", "aB1" } << QStringList { "a_b", "ab", "aB1" };
    // Fullwidth "Ａ" equals "a": the exchange sort never swaps them.
    QTest::newRow("width ignored") << QStringList { "b", "Ａ", "a" } << QStringList { "Ａ", "a", "b" };
    // Case is ignored at each position, so "Ab" and "aC" are decided by their second letters.
    QTest::newRow("case per character")
        << QStringList { "Ab", "aC", "AA" } << QStringList { "AA", "Ab", "aC" };
}

void TstEncoding::sortByKey()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, expected);
    Dictionary d = dictionaryOf(keys);
    clsKivo().SortDictionary(d, 1);
    QCOMPARE(d.keys(), expected);
    for (const QString &k : expected)
        QCOMPARE(d.value(k), "v_" + k);
}

void TstEncoding::sortByValue()
{
    // "b" and "B" tie and end up swapped: the exchange sort is not stable.
    Dictionary d { { "k1", "b" }, { "k2", "B" }, { "k3", "a" }, { "k4", "_" } };
    // Column 2 sorts by value. The first pass moves "a" and then "_" to the front, leaving k4, k2,
    // k1, k3; the second swaps k2 with k3, giving k4, k3, k1, k2. The remaining pair ties and
    // stays.
    clsKivo().SortDictionary(d, 2);
    QCOMPARE(d.keys(), (QStringList { "k4", "k3", "k1", "k2" }));
}

// Covers the smallest inputs: one entry yields no trailing "&", and sorting an empty dictionary
// leaves it empty.
void TstEncoding::singleEntryUntouched()
{
    Dictionary one { { "key", "value" } };
    clsKivo k;
    k.SortDictionary(one, 1);
    QCOMPARE(one.keys(), QStringList { "key" });
    QCOMPARE(k.BuildPostContent(one), QString("key=value"));
    Dictionary none;
    k.SortDictionary(none, 1);
    QCOMPARE(none.count(), 0);
}

void TstEncoding::buildPostContent_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text post") << QStringList { "format", "content", "clientip", "jing", "wei", "syncflag" }
                               << QStringList { "json", "你好", "", "", "", "1" }
                               << "clientip=&content=你好&format=json&jing=&syncflag=1&wei=";
    // Values are joined as they are. A value with "&" or "=" is not escaped here, so the text
    // cannot be split back without ambiguity.
    QTest::newRow("no encoding") << QStringList { "k" } << QStringList { "a&b=c" } << "k=a&b=c";
    QTest::newRow("one entry") << QStringList { "key" } << QStringList { "value" } << "key=value";
    QTest::newRow("empty") << QStringList {} << QStringList {} << "";
    QTest::newRow("sorted first") << QStringList { "z", "A", "m" } << QStringList { "1", "2 3", "%" }
                                  << "A=2 3&m=%&z=1";
}

void TstEncoding::buildPostContent()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    Dictionary d;
    for (int i = 0; i < keys.size(); ++i)
        d.add(keys.at(i), values.at(i));
    clsKivo k;
    QCOMPARE(k.BuildPostContent(d), expected);
    // The caller's dictionary is left sorted.
    QStringList sortedKeys = d.keys();
    // Sorting a copy again changes nothing if the dictionary is already in order, which shows that
    // BuildPostContent sorted the caller's object itself.
    Dictionary again = d;
    k.SortDictionary(again, 1);
    QCOMPARE(again.keys(), sortedKeys);
    QCOMPARE(d.count(), keys.size());
}

void TstEncoding::sortEqualsExchangeSort_data()
{
    QTest::addColumn<QString>("alphabet");
    QTest::addColumn<int>("minLength");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("maxCount");
    // Long random keys: no ties, the fast path.
    QTest::newRow("distinct keys") << "abcXYZ_09" << 10 << 14 << 1 << "zh_CN" << 300;
    // Short keys over a small alphabet: many ties between case and width variants.
    QTest::newRow("keys with ties") << "aAbB_1Ａ" << 1 << 3 << 1 << "zh_CN" << 120;
    QTest::newRow("values with ties") << "aAbB_1Ａ" << 1 << 3 << 2 << "zh_CN" << 120;
    // maxCount must stay below the number of possible keys, or the filling loop would never
    // finish. Six letters at length 1 or 2 give 6 + 36 = 42 keys, so 30 fits.
    QTest::newRow("ties, english") << "aAbBcC" << 1 << 2 << 1 << "en_US" << 30;
}

void TstEncoding::sortEqualsExchangeSort()
{
    QFETCH(QString, alphabet);
    QFETCH(int, minLength);
    QFETCH(int, maxLength);
    QFETCH(int, column);
    QFETCH(QString, locale);
    QFETCH(int, maxCount);
    const QLocale previous;
    // SortDictionary takes no locale argument, so the default is set to the one that the reference
    // sort is given.
    QLocale::setDefault(QLocale(locale));
    // A fixed seed repeats the same dictionaries on each run, so a failing round can be
    // reproduced.
    QRandomGenerator rng(20120503);
    for (int round = 0; round < 20; ++round) {
        Dictionary d;
        const int n = rng.bounded(2, maxCount + 1);
        while (d.count() < n) {
            const QString key = randomText(rng, alphabet, minLength, maxLength);
            // Keys must be unique, so a repeated one is drawn again; values may repeat.
            if (!d.contains(key))
                d.add(key, randomText(rng, alphabet, minLength, maxLength));
        }
        // Computed before the call below, which reorders the dictionary in place.
        const QList<Dictionary::Entry> expected = literalExchangeSort(d.entries(), column, QLocale(locale));
        clsKivo().SortDictionary(d, column);
        QCOMPARE(d.count(), int(expected.size()));
        for (int i = 0; i < d.count(); ++i) {
            QCOMPARE(d.keyAt(i), expected.at(i).key);
            QCOMPARE(d.valueAt(i), expected.at(i).value);
        }
    }
    QLocale::setDefault(previous);
}

// An invalid QDateTime marks text that must be refused. Fields may be short and the time may be
// missing, which means midnight, but the year needs four digits and both date separators must
// match.
void TstEncoding::parseTokenTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    const QDate may3(2012, 5, 3);
    QTest::newRow("own form") << "2012-05-03 14:22:01" << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("slashes, short") << "2012/5/3 14:22:01" << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("dashes, short") << "2012-5-3 14:22:01" << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("to the minute") << "2012/05/03 14:22" << QDateTime(may3, QTime(14, 22, 0));
    QTest::newRow("one-digit hour") << "2012/5/3 4:02:09" << QDateTime(may3, QTime(4, 2, 9));
    QTest::newRow("midnight, date only") << "2012/5/3" << QDateTime(may3, QTime(0, 0));
    QTest::newRow("chinese afternoon") << "2012/5/3 下午 02:22:01" << QDateTime(may3, QTime(14, 22, 1));
    // Twelve in the morning is hour 0, so 12:05 becomes 00:05, while 12:00 pm stays at 12. Other
    // afternoon hours gain twelve: 02:22 becomes 14:22.
    QTest::newRow("chinese morning") << "2012/5/3 上午 12:05:00" << QDateTime(may3, QTime(0, 5, 0));
    QTest::newRow("pm after time") << "2012/5/3 2:22:01 PM" << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("noon pm") << "2012/5/3 12:00:00 pm" << QDateTime(may3, QTime(12, 0, 0));
    QTest::newRow("iso T") << "2012-05-03T14:22:01" << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("blanks around") << "  2012-05-03 14:22:01 " << QDateTime(may3, QTime(14, 22, 1));
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("words") << "yesterday" << QDateTime();
    QTest::newRow("month 13") << "2012-13-01 10:00:00" << QDateTime();
    QTest::newRow("february 30") << "2012-02-30 10:00:00" << QDateTime();
    QTest::newRow("hour 25") << "2012-05-03 25:00:00" << QDateTime();
    QTest::newRow("minute 61") << "2012-05-03 14:61:00" << QDateTime();
    QTest::newRow("mixed separators") << "2012/5-3 14:22:01" << QDateTime();
    QTest::newRow("13 pm") << "2012-05-03 13:00:00 PM" << QDateTime();
    QTest::newRow("two-digit year") << "12-05-03 14:22:01" << QDateTime();
    QTest::newRow("trailing text") << "2012-05-03 14:22:01 x" << QDateTime();
}

void TstEncoding::parseTokenTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = kivo::parseTokenTime(text);
    // Validity is compared first, so a refused text and a wrongly read one fail at different
    // lines.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed, expected);
}

void TstEncoding::formatTokenTime()
{
    // The 750 milliseconds are dropped, not rounded: the text ends in ":01", and reading it back
    // gives the whole second.
    const QDateTime moment(QDate(2012, 5, 3), QTime(4, 2, 1, 750));
    QCOMPARE(kivo::formatTokenTime(moment), QString("2012-05-03 04:02:01"));
    QCOMPARE(
        kivo::parseTokenTime(kivo::formatTokenTime(moment)), QDateTime(QDate(2012, 5, 3), QTime(4, 2, 1)));
}

QTEST_GUILESS_MAIN(TstEncoding)
#include "tst_encoding.moc"
