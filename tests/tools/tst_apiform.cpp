// SPDX-License-Identifier: MIT
// The explorer's parameter form and chosen entry without a window: the pairs'
// names and their label and box rectangles.
#include "common/ApiFormPlaces.h"

#include "tools/ApiForm.h"

#include <QtTest>

using kivo::ApiForm;
using kivo::TwipsRect;

// Each _data() slot fills the rows that the slot of the same name then fetches, once per row.
class TestApiForm : public QObject
{
    Q_OBJECT
private slots:
    void places_data();
    void places();
    void cutOffBelowTheFrame_data();
    void cutOffBelowTheFrame();
    void entry();
};

void TestApiForm::places_data()
{
    kivotest::addApiFormPlaces();
}

void TestApiForm::places()
{
    QFETCH(QString, paramTemplate);
    QFETCH(QStringList, expectedNames);
    QFETCH(QList<int>, labelLefts);
    QFETCH(QList<int>, tops);
    QFETCH(QList<int>, boxLefts);

    // The constructor does all the parsing and placing; the checks below only ask for results.
    const ApiForm form(paramTemplate);
    QCOMPARE(form.names(), expectedNames);
    QCOMPARE(form.size(), expectedNames.size());
    for (qsizetype i = 0; i < form.size(); ++i) {
        QCOMPARE(form.name(i), expectedNames[i]);
        // Every pair a copy of pair 0 in size.
        QCOMPARE(form.labelRect(i), (TwipsRect { labelLefts[i], tops[i], 855, 255 }));
        QCOMPARE(form.boxRect(i), (TwipsRect { boxLefts[i], tops[i], 1575, 270 }));
    }
    // No row here reaches the lower edge of the frame, so nothing is cut off.
    QCOMPARE(form.shownCount(), form.size());
}

void TestApiForm::cutOffBelowTheFrame_data()
{
    QTest::addColumn<int>("pairs");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("lastTop");
    // Three pairs to a row, the first row at 240: pair 14 is in row 14 / 3 = 4, at 240 + 4 * 455 =
    // 2060, still above 2295.
    QTest::newRow("five full rows") << 15 << 15 << 2060;
    // Pair 15 opens row 5 at 240 + 5 * 455 = 2515, past 2295, so 15 stay shown.
    QTest::newRow("the sixth row starts below the edge") << 16 << 15 << 2515;
    // Pair 19999 is in row 6666, at 3033270: places go on being computed for pairs that are not
    // shown.
    QTest::newRow("20,000 pairs") << 20000 << 15 << 240 + (20000 - 1) / 3 * 455;
}

// The frame is 2295 high and does not scroll: a row that starts below its
// lower edge is cut off whole, and every row keeps the 455 apart.
void TestApiForm::cutOffBelowTheFrame()
{
    QFETCH(int, pairs);
    QFETCH(int, shown);
    QFETCH(int, lastTop);
    QStringList names;
    for (int i = 0; i < pairs; ++i)
        names << QStringLiteral("p%1").arg(i);
    // Gives "p0=&p1=&p2" and so on; the last name stands without "=" and must count as a pair all
    // the same.
    const ApiForm form(names.join(QStringLiteral("=&")));
    QCOMPARE(form.size(), pairs);
    QCOMPARE(form.shownCount(), shown);
    QCOMPARE(form.labelRect(pairs - 1).top, lastTop);
    QCOMPARE(form.boxRect(pairs - 1).top, lastTop);
    // Checks both sides of the limit: the last shown pair starts inside the frame, the next one at
    // its edge or below.
    QVERIFY(form.labelRect(shown - 1).top < ApiForm::kAreaHeight);
    // With 15 of 15 shown there is no pair at index shown to ask for.
    if (shown < pairs)
        QVERIFY(form.labelRect(shown).top >= ApiForm::kAreaHeight);
}

void TestApiForm::entry()
{
    // Five fields and a sixth that no member takes up; the whole line, "extra" included, is still
    // kept in api.line.
    const QString line = QStringLiteral("发表|t/add|format=&content|POST|/doc/t/add|extra");
    const std::optional<kivo::ApiLine> api = kivo::parseApiLine(line);
    // Has to pass before *api is used, as an empty optional must not be dereferenced.
    QVERIFY(api);
    const kivo::ApiEntry entry = kivo::apiEntry(*api, QStringLiteral("http://docs.example.com"));
    QCOMPARE(entry.api.line, line);
    QCOMPARE(entry.api.title, QStringLiteral("发表"));
    QCOMPARE(entry.api.apiPath, QStringLiteral("t/add"));
    QCOMPARE(entry.api.paramTemplate, QStringLiteral("format=&content"));
    QCOMPARE(entry.api.submitMethod, QStringLiteral("POST"));
    QCOMPARE(entry.api.docPath, QStringLiteral("/doc/t/add"));
    // The address given to apiEntry() and the docPath joined as they are: the slash comes from
    // docPath.
    QCOMPARE(entry.docUrl, QStringLiteral("http://docs.example.com/doc/t/add"));
}

QTEST_MAIN(TestApiForm)
#include "tst_apiform.moc"
