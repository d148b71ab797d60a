// SPDX-License-Identifier: MIT
// The explorer's list without a window: which lines a filter keeps, and what
// a row shows.
#include "tools/ApiList.h"
#include "tools/ApiListModel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using kivo::ApiListModel;

namespace {

// Loads sample lines into an ApiListModel, sets filters and compares the rows that remain with the
// source lines. filter_data names the expected lines by their place in kLines, so inserting or
// reordering an entry here changes what its rows mean. keptLines and plainToolTip turn the state
// of a model into plain values that QCOMPARE can print. The tests share nothing but these
// constants: each one builds its own model, so their order does not matter.
const QStringList kLines = {
    QStringLiteral("发表一条微博|t/add|format=&content=&clientip|post|/doc/t/add"),
    QStringLiteral("删除微博|t/del|format=&id|post|/doc/t/del"),
    QStringLiteral(
        "Home Timeline|statuses/home_timeline|format=&pageflag=&pagetime=&reqnum|get|/doc/statuses"),
    QStringLiteral("上传图片|t/add_pic|format=&content=&PIC|postmul|/doc/t/add_pic"),
    QString(),
    QStringLiteral("only a title, no fields"),
};

// Reads each row through wholeLine and not through the display text, which is cut for long lines;
// otherwise a kept huge line would not compare equal to its source.
QStringList keptLines(const ApiListModel &model)
{
    QStringList kept;
    for (int row = 0; row < model.rowCount(); ++row)
        kept << model.wholeLine(row);
    return kept;
}

// The tooltip's text: one paragraph of escaped text, break hints removed.
QString plainToolTip(const ApiListModel &model, int row)
{
    QString tip = model.index(row).data(Qt::ToolTipRole).toString();
    // A malformed tooltip comes back as a marked string, so the caller's comparison fails and
    // prints the text that caused it.
    if (!tip.startsWith(QStringLiteral("<p")) || !tip.endsWith(QStringLiteral("</p>")))
        return QStringLiteral("not one paragraph: ") + tip;
    // Cutting at the first '>' allows attributes on the opening tag; the 4 characters chopped off
    // are the closing tag.
    tip = tip.mid(tip.indexOf(u'>') + 1).chopped(4);
    // This check must come before the entities are decoded, because decoding puts the same
    // characters back.
    if (tip.contains(u'<') || tip.contains(u'>') || tip.contains(u'"'))
        return QStringLiteral("unescaped: ") + tip;
    tip.remove(QChar(0x200b));
    tip.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    tip.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    tip.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // The ampersand is decoded last. Done first, "&amp;lt;" would become "&lt;" and then "<",
    // although it stands for the literal text "&lt;".
    return tip.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

} // namespace

class TestApiListModel : public QObject
{
    Q_OBJECT
private slots:
    void filter_data();
    void filter();
    void typingAndErasing();
    void loadingKeepsTheFilter();
    void hugeLinesSearchedFromTheStart();
    void rows();
    void modelContract();
};

void TestApiListModel::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("kept"); // indexes into kLines

    QTest::newRow("empty keeps every line, empty ones too") << QString() << QList<int> { 0, 1, 2, 3, 4, 5 };
    QTest::newRow("title") << QStringLiteral("微博") << QList<int> { 0, 1 };
    QTest::newRow("path") << QStringLiteral("t/add") << QList<int> { 0, 3 };
    QTest::newRow("path end") << QStringLiteral("_pic") << QList<int> { 3 };
    QTest::newRow("parameter name") << QStringLiteral("clientip") << QList<int> { 0 };
    QTest::newRow("part of a parameter name") << QStringLiteral("pageFL") << QList<int> { 2 };
    QTest::newRow("letter case ignored") << QStringLiteral("HOME timeLINE") << QList<int> { 2 };
    QTest::newRow("parameter in capitals, typed small") << QStringLiteral("pic") << QList<int> { 3 };
    QTest::newRow("the method is not searched") << QStringLiteral("postmul") << QList<int> {};
    QTest::newRow("the documentation path is not searched") << QStringLiteral("/doc") << QList<int> {};
    QTest::newRow("across two names") << QStringLiteral("format=&content") << QList<int> {};
    QTest::newRow("across two fields") << QStringLiteral("微博|t") << QList<int> {};
    // A line without any bar still has a title to search.
    QTest::newRow("a short line's title") << QStringLiteral("no fields") << QList<int> { 5 };
    QTest::newRow("nothing matches") << QStringLiteral("zzz") << QList<int> {};
}

void TestApiListModel::filter()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, kept);
    ApiListModel model;
    model.setLines(kLines);
    model.setFilter(text);
    QStringList expected;
    for (int i : kept)
        expected << kLines[i];
    QCOMPARE(keptLines(model), expected);
    QCOMPARE(model.lines(), kLines);
    for (int row = 0; row < model.rowCount(); ++row) {
        QCOMPARE(model.lineIndex(row), qsizetype(kept[row]));
        QCOMPARE(model.rowOfLine(kept[row]), row);
    }
}

// Each key narrows or widens from what the text before kept; the result is
// always that of the whole text on the whole list.
void TestApiListModel::typingAndErasing()
{
    ApiListModel model;
    model.setLines(kLines);
    const QString word = QStringLiteral("t/add_pic");
    for (qsizetype n = 1; n <= word.size(); ++n) {
        model.setFilter(word.first(n));
        // The fresh model has never had another filter, so it gives the reference result for each
        // prefix from "t" to "t/add_pic".
        ApiListModel fresh;
        fresh.setLines(kLines);
        fresh.setFilter(word.first(n));
        QCOMPARE(keptLines(model), keptLines(fresh));
    }
    QCOMPARE(keptLines(model), QStringList { kLines[3] });
    // A line that the filter hides has no row.
    QCOMPARE(model.rowOfLine(0), -1);
    model.setFilter(QStringLiteral("t/"));
    QCOMPARE(keptLines(model), (QStringList { kLines[0], kLines[1], kLines[3] }));
    // The old text is now the end of the new one, as when a key is typed at the front.
    model.setFilter(QStringLiteral("xt/"));
    QCOMPARE(keptLines(model), QStringList());
    model.setFilter(QString());
    QCOMPARE(keptLines(model), kLines);
}

// A filter set while the model is empty applies to the lines loaded later, and clear drops the
// rows but not the filter text.
void TestApiListModel::loadingKeepsTheFilter()
{
    ApiListModel model;
    model.setFilter(QStringLiteral("del"));
    model.setLines(kLines);
    QCOMPARE(keptLines(model), QStringList { kLines[1] });
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.filter(), QStringLiteral("del"));
}

// A filter finds a call by what starts its line; a field megabytes long is
// searched in its start only, so a load does not copy it all.
void TestApiListModel::hugeLinesSearchedFromTheStart()
{
    // The searched start must cover "close", which ends after 60016 characters, but must not reach
    // "t/far", which has 70001 characters before it.
    const QString nearName
        = QStringLiteral("大|t/near|") + QString(60000, u'n') + QStringLiteral("=&close|get|/n");
    const QString farPath = QString(70000, u'x') + QStringLiteral("|t/far|a|get|/f");
    ApiListModel model;
    model.setLines({ nearName, farPath });
    model.setFilter(QStringLiteral("CLOSE"));
    QCOMPARE(keptLines(model), QStringList { nearName });
    // The line with the huge title can still be found by how it starts; only its path is out of
    // reach.
    model.setFilter(QStringLiteral("xxxx"));
    QCOMPARE(keptLines(model), QStringList { farPath });
    model.setFilter(QStringLiteral("t/far"));
    QCOMPARE(keptLines(model), QStringList());
}

// A row shows the line as loaded, or the start of a long one; its tooltip
// gives it whole, markup as text.
void TestApiListModel::rows()
{
    const QString tagged = QStringLiteral("<b>粗</b> & \"q\"|t/x|a=&b|get|/x");
    const QString longLine = QStringLiteral("长|t/long|") + QString(5000, u'p') + QStringLiteral("|get|/l");
    // Three times the limit makes sure the tooltip is cut, whatever value the constant has.
    const QString huge = QString(ApiListModel::kToolTipLength * 3, u'h') + QStringLiteral("|t/h|a|get|/h");
    ApiListModel model;
    model.setLines({ kLines[0], tagged, longLine, huge });

    QCOMPARE(model.index(0).data().toString(), kLines[0]);
    QCOMPARE(plainToolTip(model, 0), kLines[0]);
    QCOMPARE(model.index(1).data().toString(), tagged);
    QCOMPARE(plainToolTip(model, 1), tagged);
    QCOMPARE(model.index(2).data().toString(), kivo::shownLine(longLine));
    QVERIFY(model.index(2).data().toString().size() <= kivo::kShownLineLength + 1);
    QCOMPARE(plainToolTip(model, 2), longLine);
    // This role returns the line uncut even where the display text is shortened.
    QCOMPARE(model.index(2).data(ApiListModel::kWholeLineRole).toString(), longLine);
    // Megabytes would hold the window in the tooltip: their start only.
    const QString hugeTip = plainToolTip(model, 3);
    // The tip holds kToolTipLength characters of the line and one more at the end, which
    // chopped(1) removes before the comparison with the line's start.
    QCOMPARE(hugeTip.size(), ApiListModel::kToolTipLength + 1);
    QVERIFY(huge.startsWith(hugeTip.chopped(1)));
    QCOMPARE(model.wholeLine(3), huge);
}

// Qt's own checker watches every signal and answer of the model while it is
// loaded, filtered, widened and emptied: rows inserted and removed as told.
void TestApiListModel::modelContract()
{
    ApiListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setLines(kLines);
    for (const QString &text :
        { u"t/"_qs, u"t/add"_qs, u"t/add_pic"_qs, u"zzz"_qs, u"t"_qs, QString(), u"微博"_qs })
        model.setFilter(text);
    model.setLines(kLines.mid(0, 2));
    model.setFilter(u"删除"_qs);
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    model.setLines(kLines); // the filter stays
    QCOMPARE(model.rowCount(), 1);
    model.setFilter(QString());
    QCOMPARE(model.rowCount(), int(kLines.size()));
}

QTEST_MAIN(TestApiListModel)
#include "tst_apilistmodel.moc"
