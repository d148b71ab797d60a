// SPDX-License-Identifier: MIT
// The API explorer tab driven through its real widgets, against a fake
// platform and documentation site on 127.0.0.1.
#include "common/ApiFormPlaces.h"
#include "common/FakeServer.h"
#include "common/MultipartReader.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "platform/gui/DocumentView.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/ApiDocumentation.h"
#include "tools/gui/ApiExplorerTab.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using namespace kivotest;

namespace {

using kivotest::gbk;

using kivotest::boxText;
using kivotest::setBoxText;

// findChildren gives the widgets in the order of the object tree, which need not be the order of
// the pairs. Sorting by the "index" property makes labels()[i] and boxes()[i] belong to the same
// pair. A widget without the property would count as index 0.
template <typename T> QList<T *> byIndex(QList<T *> widgets)
{
    std::sort(widgets.begin(), widgets.end(),
        [](T *a, T *b) { return a->property("index").toInt() < b->property("index").toInt(); });
    return widgets;
}

// A port on 127.0.0.1 that nobody listens on.
// Whether screen readers reach the widget from the interface down.
bool reachable(QAccessibleInterface *from, const QWidget *widget)
{
    // A null interface, for a widget without one or for a child that cannot be given, ends this
    // branch of the depth-first walk and leaves the others to go on.
    if (!from)
        return false;
    if (from->object() == widget)
        return true;
    for (int i = 0; i < from->childCount(); ++i)
        if (reachable(from->child(i), widget))
            return true;
    return false;
}

quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port. The number has to be read before
    // close, since a closed QTcpServer reports 0. A connection made right after is refused as long
    // as nothing else takes the port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

// One fake server lives through the whole run, while init gives each test row its own folder,
// recorder and window. A test usually writes the list file, loads it and chooses a row through
// choose, types into the boxes, and clicks Cmd_Test. It then compares three records: what the
// server received, what RecordingUi was asked to show, and what the widgets hold.
class TestApiExplorer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void load_data();
    void load();
    void loadTwiceDoesNotDouble();
    void clearEmptiesTheForm();

    void form_data();
    void form();
    void rebuildWithFewerPairs();
    void longNameShowsWhole_data();
    void longNameShowsWhole();
    void hugeLine_data();
    void hugeLine();
    void chooseByMouse();
    void filter();
    void filterKeepsTheChoice();
    void valuesComeBack();
    void pickFile_data();
    void pickFile();

    void documentation_data();
    void documentation();
    void documentationFetchFails();
    void documentationHugeTableIsCut();

    void testCall_data();
    void testCall();
    void hashInValues_data();
    void hashInValues();
    void multipart_data();
    void multipart();
    void otherMethodDoesNothing_data();
    void otherMethodDoesNothing();
    void duplicateNamesAreNotSent();
    void shortLineKeepsTheEntry_data();
    void shortLineKeepsTheEntry();
    void help();
    void refusedConnectionKeepsTheResult();

private:
    template <typename T> T *control(const QString &name)
    {
        return kivotest::control<T>(m_window.get(), qPrintable(name));
    }
    kivo::ApiListView *list() { return control<kivo::ApiListView>("List_API"); }
    // Looked up anew at each call, because choosing another line changes the number of pairs. A
    // list taken before a choice no longer describes the form after it.
    QList<QLabel *> labels()
    {
        return byIndex(control<QGroupBox>("Frame_param")->findChildren<QLabel *>("label_ParamName"));
    }
    QList<QLineEdit *> boxes()
    {
        return byIndex(control<QGroupBox>("Frame_param")->findChildren<QLineEdit *>("Text_ParamValue"));
    }
    QStringList names()
    {
        QStringList result;
        for (QLabel *label : labels())
            result << label->text();
        return result;
    }
    void click(const QString &button) { control<QAbstractButton>(button)->click(); }
    QStringList rows()
    {
        QStringList shown;
        for (int i = 0; i < list()->count(); ++i)
            shown << list()->rowText(i);
        return shown;
    }
    // Taken from the selection model, not from currentEntry, because the two can differ: a filter
    // that hides the chosen row empties the selection while the entry stays.
    QStringList selectedRows()
    {
        QStringList selected;
        for (const QModelIndex &index : list()->selectionModel()->selectedIndexes())
            selected << index.data().toString();
        return selected;
    }
    // The window on the explorer's tab, shown and active; false when it never became active.
    [[nodiscard]] bool showActive()
    {
        // Keyboard focus and key events depend on the window being active, which the window system
        // grants some time after it is asked. Tests that type or check the focus therefore verify
        // this result first.
        m_window->setWindowState(Qt::WindowNoState);
        m_window->resize(1280, 800);
        control<QTabWidget>("SSTab1")->setCurrentIndex(2);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        return QTest::qWaitForWindowActive(m_window.get());
    }
    // Writes the bytes as they are, so that a test decides the code page and the line breaks. The
    // folder is the one init set as the application folder.
    void writeList(const QByteArray &bytes) { putFile(m_dir->filePath("kivoapi.txt"), bytes); }
    // Loads the given lines (GBK, CRLF) and chooses one of them.
    void choose(const QStringList &lines, int row)
    {
        // The break after the last line ends that line and adds no entry. The lines "good" and ""
        // become "good", a break, and another break, so the empty line is still row 1.
        writeList(gbk(lines.join("\r\n") + "\r\n"));
        click("Cmd_LoadAPI");
        // Setting the row is what makes the choice. Callers look at the form and at the recorded
        // page request straight afterwards, so they count on both being finished when this
        // returns.
        list()->setCurrentRow(row);
    }
    QString doc(const QString &path) { return m_server.baseUrl() + "/doc" + path; }
    // Choosing a line fetches its documentation from the same server. Keeping the paths under
    // /api/ leaves the test calls, so a count of 1 means one call sent, however many pages were
    // read.
    QList<RecordedRequest> apiRequests() const
    {
        QList<RecordedRequest> result;
        for (const RecordedRequest &r : m_server.requests())
            if (r.path().startsWith("/api/"))
                result << r;
        return result;
    }

    FakeServer m_server;
    // A path without an entry is answered with an empty page. The handler looks here when the
    // request comes, so a test has to put its page in before it chooses the line.
    QHash<QByteArray, QByteArray> m_pages; // documentation pages by path
    std::unique_ptr<RecordingUi> m_ui;
    // Optional, so that the guard's life runs from initTestCase to cleanupTestCase and not with
    // the test object.
    std::optional<kivotest::SeamGuard> m_seams;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared last, so if the test object goes while a window is still there, the window is
    // destroyed before the folder and the recorder it works with.
    std::unique_ptr<kivo::Form_Weibo> m_window;
};

void TestApiExplorer::initTestCase()
{
    m_seams.emplace();
    QVERIFY(m_server.listen());
    // The answer names the method and the path without the query. A test can thus tell from the
    // text box alone which call was answered: "answer GET /api/t/huge".
    m_server.setHandler([this](const RecordedRequest &r) {
        if (r.path().startsWith("/doc/"))
            return FakeResponse::text(m_pages.value(r.path()));
        return FakeResponse::text("answer " + r.method + " " + r.path());
    });
    // With the clock standing still, the token time written in init and the time at a test call
    // are the same moment, however long the test takes.
    kivo::Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)));
}

void TestApiExplorer::cleanupTestCase()
{
    m_seams.reset();
}

void TestApiExplorer::init()
{
    // The recorder is there before the window is made, so that what the window asks while opening
    // is caught too.
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Has to come before the window is made, because the window reads its configuration while it
    // opens. Set later, the folder would not be the one that configuration came from.
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
    m_server.clear();
    m_pages.clear();

    m_window = std::make_unique<kivo::Form_Weibo>();
    // The window reads its configuration while opening; the fake site comes after.
    kivo::KivoConfig config = kivo::kivoConfig();
    // The helpers write list files in GBK. With another default code page the Chinese titles would
    // come out wrong and many tests would fail for a reason hard to see, so the default is checked
    // here first.
    QCOMPARE(config.codePage, QString("GBK"));
    config.docRoot = m_server.baseUrl() + "/doc";
    kivo::setKivoConfig(config);
    // A current OAuth 2 token: the test calls need no renewal.
    kivo::clsKivo &client = m_window->client();
    // The place marked {0} takes the line's second field: "t/add" is called as /api/t/add, the
    // prefix that apiRequests looks for.
    client.c_baseUrl = m_server.baseUrl() + "/api/{0}";
    client.c_App_Key = "KEY";
    client.c_accesstoken2_0 = "TOK";
    client.c_expiretime2_0 = "3600";
    // The token is issued at the fixed clock's now and lasts 3600 seconds, so its age stays zero
    // for the whole test.
    client.c_getTokenTime = kivo::formatTokenTime(kivo::Clock::now());
    // Drops what the window may have reported while opening, so that the message counts in the
    // tests begin at zero.
    m_ui->messages.clear();
}

void TestApiExplorer::cleanup()
{
    // The window goes first, while its folder and the recorder still exist; the application folder
    // is given back after that, when no window uses it.
    m_window.reset();
    kivo::Form_Weibo::setAppDirForTests(QString());
    m_dir.reset();
    m_ui.reset();
}

void TestApiExplorer::load_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("messages");
    QTest::addColumn<QString>("codePage"); // empty: the default

    QTest::newRow("missing file") << false << QByteArray() << QStringList() << 1 << QString();
    QTest::newRow("empty file") << true << QByteArray() << QStringList() << 1 << QString();
    QTest::newRow("final line break adds nothing")
        << true << QByteArray("a|b|c|get|/x\r\nd|e|f|post|/y\r\n")
        << QStringList { "a|b|c|get|/x", "d|e|f|post|/y" } << 0 << QString();
    QTest::newRow("last line without line break")
        << true << QByteArray("a|b|c|get|/x\nd|e|f|post|/y")
        << QStringList { "a|b|c|get|/x", "d|e|f|post|/y" } << 0 << QString();
    // Four line breaks give four entries: "a", an empty one, " b | c " with its spaces kept, and
    // another empty one. The last break ends the fourth entry and does not begin a fifth.
    QTest::newRow("empty lines are entries") << true << QByteArray("a\r\n\r\n b | c \r\n\r\n")
                                             << QStringList { "a", "", " b | c ", "" } << 0 << QString();
    QTest::newRow("GBK titles")
        << true
        << gbk("发表一条微博|t/add|format=&content|post|/t/add\r\n查看资料|user/info|format|get|/u\r\n")
        << QStringList { "发表一条微博|t/add|format=&content|post|/t/add",
               "查看资料|user/info|format|get|/u" }
        << 0 << QString();
    // The same kind of title as above, in UTF-8 bytes. Read as GBK they would give other
    // characters, so the row passes only if the setting is followed.
    QTest::newRow("code page from the settings")
        << true << QString("发表|t/add|a|post|/t/add\n").toUtf8()
        << QStringList { "发表|t/add|a|post|/t/add" } << 0 << QString("UTF-8");
}

void TestApiExplorer::load()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, entries);
    QFETCH(int, messages);
    QFETCH(QString, codePage);

    // The window is already open here, so the row also shows that the code page is taken from the
    // configuration in force when the list is loaded.
    if (!codePage.isEmpty()) {
        kivo::KivoConfig config = kivo::kivoConfig();
        config.codePage = codePage;
        kivo::setKivoConfig(config);
    }
    if (present)
        writeList(bytes);
    click("Cmd_LoadAPI");

    QStringList shown;
    for (int i = 0; i < list()->count(); ++i)
        shown << list()->rowText(i);
    QCOMPARE(shown, entries);
    QCOMPARE(m_ui->messages.size(), messages);
    // The missing and the empty file give one message each; the exact wording is checked for the
    // missing one.
    if (!present)
        QCOMPARE(m_ui->messages.first(), QString("API接口列表文件丢失!"));
    // Loading chooses nothing.
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.line, QString());
    QVERIFY(m_server.requests().isEmpty());
}

void TestApiExplorer::loadTwiceDoesNotDouble()
{
    writeList("a|b|c|get|/x\r\n");
    click("Cmd_LoadAPI");
    click("Cmd_LoadAPI");
    QCOMPARE(list()->count(), 1);

    // A list file gone since: the old entries go too.
    QFile::remove(m_dir->filePath("kivoapi.txt"));
    click("Cmd_LoadAPI");
    QCOMPARE(list()->count(), 0);
    // One message after three loads: the two that found the file stayed silent.
    QCOMPARE(m_ui->messages, QStringList { "API接口列表文件丢失!" });
}

void TestApiExplorer::clearEmptiesTheForm()
{
    m_pages["/doc/add"] = "<p>请求参数</p><table><tr><td>content</td></tr></table>";
    choose({ "发表|t/add|format=&content|post|/add" }, 0);
    boxes()[0]->setText("json");
    boxes()[1]->setText("hi");
    setBoxText(control<QWidget>("Text_Test"), "before");

    // The form and the documentation belong to the chosen line: 清除 takes
    // them with the list, and leaves the answer shown.
    click("Cmd_Clear");
    QCOMPARE(list()->count(), 0);
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.apiPath, QString());
    // An emptied form still has pair 0, with the placeholder name and an empty box, so labels()[0]
    // and boxes()[0] exist before any line is chosen.
    QCOMPARE(names(), QStringList { "参数名" });
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes()[0]->text(), QString());
    QCOMPARE(control<QGroupBox>("Frame_param")->title(), QString("参数"));
    QVERIFY(!control<kivo::DocumentView>("Web3")->bodyHtml().contains("<td>content</td>"));
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("before"));

    // With the list empty, 测试结果 has no call to send.
    const qsizetype before = m_server.requests().size();
    click("Cmd_Test");
    // The server has already recorded the page fetched by choose, so the count is compared with
    // the one taken before the click and not with zero.
    QCOMPARE(m_server.requests().size(), before);
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("before"));
    QVERIFY2(m_ui->messages.isEmpty(), qPrintable(m_ui->messages.join('\n')));
}

void TestApiExplorer::form_data()
{
    // The rows and their columns come from the shared helper. The names fetched in form have to
    // match the columns it adds.
    addApiFormPlaces();
}

void TestApiExplorer::form()
{
    QFETCH(QString, paramTemplate);
    QFETCH(QStringList, expectedNames);
    QFETCH(QList<int>, labelLefts);
    QFETCH(QList<int>, tops);
    QFETCH(QList<int>, boxLefts);

    choose({ "title|t/x|" + paramTemplate + "|get|/x" }, 0);

    QCOMPARE(names(), expectedNames);
    const QList<QLabel *> ls = labels();
    const QList<QLineEdit *> bs = boxes();
    QCOMPARE(bs.size(), ls.size());
    QWidget *frame = control<QGroupBox>("Frame_param");
    // pos is relative to the parent, so the positions compared below mean something only if the
    // pairs share one parent; the loop checks that for each label and box.
    QWidget *pairsParent = ls[0]->parentWidget();
    for (int i = 0; i < ls.size(); ++i) {
        QCOMPARE(ls[i]->property("index").toInt(), i);
        QCOMPARE(bs[i]->property("index").toInt(), i);
        // The expected places are in twips and go through the window's own conversion, so that
        // scale and rounding are the same on both sides of the comparison.
        QCOMPARE(
            ls[i]->pos(), QPoint(m_window->twipsToPixels(labelLefts[i]), m_window->twipsToPixels(tops[i])));
        QCOMPARE(
            bs[i]->pos(), QPoint(m_window->twipsToPixels(boxLefts[i]), m_window->twipsToPixels(tops[i])));
        QCOMPARE(ls[i]->size(), ls[0]->size());
        QCOMPARE(bs[i]->size(), bs[0]->size());
        QCOMPARE(ls[i]->parentWidget(), pairsParent);
        QCOMPARE(bs[i]->parentWidget(), pairsParent);
        // isVisibleTo asks whether the widget would show if the frame did, so it holds although
        // this test never shows the window.
        QVERIFY(ls[i]->isVisibleTo(frame));
        QVERIFY(bs[i]->isVisibleTo(frame));
        QCOMPARE(bs[i]->text(), QString());
    }
}

void TestApiExplorer::rebuildWithFewerPairs()
{
    // Names are parted by "=&" and the last one stands without it, so the first line gives seven
    // pairs and the second "x" and "y".
    choose({ "seven|t/a|p1=&p2=&p3=&p4=&p5=&p6=&p7|post|/a", "two|t/b|x=&y|get|/b" }, 0);
    QCOMPARE(labels().size(), 7);
    for (QLineEdit *box : boxes())
        box->setText("typed");

    list()->setCurrentRow(1);
    QCOMPARE(names(), (QStringList { "x", "y" }));
    QCOMPARE(boxes().size(), 2);
    // Pairs 0 and 1 exist on both lines. Their boxes have to be empty now, or text typed for one
    // call would go out with another.
    QCOMPARE(boxes()[0]->text(), QString());
    QCOMPARE(boxes()[1]->text(), QString());
    QCOMPARE(labels()[1]->x(), m_window->twipsToPixels(2815));
    QCOMPARE(control<QGroupBox>("Frame_param")->title(), QString("提交方式:get"));

    // And back to more pairs: the form grows again from pair 0.
    list()->setCurrentRow(0);
    QCOMPARE(labels().size(), 7);
    // Three pairs stand in a row, so pair 6 begins the third row.
    QCOMPARE(labels()[6]->y(), m_window->twipsToPixels(1150));
}

void TestApiExplorer::longNameShowsWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("short") << "format" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("long") << "a_parameter_name_much_longer_than_its_label" << true;
    QTest::newRow("long Chinese") << "这是一个很长很长的参数名称不能完全显示" << true;
}

// A name cut by its fixed-size label is whole in the tooltip, and screen
// readers get it whole in the label and in the box beside it.
void TestApiExplorer::longNameShowsWhole()
{
    QFETCH(QString, name);
    QFETCH(bool, cut);
    // The second name is the first with a "2" added, so both pairs fall under the same row of
    // data. The empty name makes the template "=&2", which gives the names "" and "2".
    choose({ "t|t/x|" + name + "=&" + name + "2|get|/x" }, 0);
    const QList<QLabel *> ls = labels();
    const QList<QLineEdit *> bs = boxes();
    QCOMPARE(ls.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QString full = i == 0 ? name : name + "2";
        QCOMPARE(ls[i]->text(), full);
        // Measures the text with the label's real font, so a font in which a sample no longer
        // fits, or suddenly fits, is reported here and not as a wrong tooltip below.
        QCOMPARE(ls[i]->fontMetrics().horizontalAdvance(full) > ls[i]->width(), cut);
        QCOMPARE(ls[i]->toolTip(), cut ? full : QString());
        QCOMPARE(bs[i]->accessibleName(), full);
    }
}

void TestApiExplorer::hugeLine_data()
{
    QTest::addColumn<QString>("what"); // which field is huge
    QTest::addColumn<int>("pairs");
    QTest::newRow("20,000 parameters") << "parameters" << 20000;
    QTest::newRow("50 MB title") << "title" << 2;
    QTest::newRow("50 MB parameter name") << "name" << 2;
}

// Huge lines are listed by their start, chosen whole, sent whole (up to the
// longest address the engine takes); only the pairs that show inside the
// frame take part in Tab, and the window goes on.
void TestApiExplorer::hugeLine()
{
    QFETCH(QString, what);
    QFETCH(int, pairs);
    // 52,428,800 characters, one byte each in the GBK file and two each in a QString.
    const QString big(50 * 1024 * 1024, u'x');
    QStringList parameterNames;
    if (what == "parameters")
        for (int i = 0; i < pairs; ++i)
            parameterNames << QString("p%1").arg(i);
    else
        parameterNames << "format" << (what == "name" ? big : QString("content"));
    const QString title = what == "title" ? big : QString("很多");
    const QString line = title + "|t/huge|" + parameterNames.join("=&") + "|get|/huge";
    choose({ line, "next|t/next|a|get|/next" }, 0);
    QCOMPARE(m_ui->messages, QStringList());

    // The list shows a start of at most about a thousand characters.
    QVERIFY(list()->rowText(0).size() <= 1001);
    // A shortened row may end in a character that is not the line's own, so the last one is left
    // off before the rest is compared with the start of the line.
    QVERIFY(line.startsWith(list()->rowText(0).chopped(1)));
    QCOMPARE(list()->rowText(1), QString("next|t/next|a|get|/next"));
    const kivo::ApiEntry &entry = m_window->apiExplorerTab()->currentEntry();
    QCOMPARE(entry.api.line.size(), line.size());
    QCOMPARE(entry.api.title.size(), title.size());
    QCOMPARE(entry.api.apiPath, QString("t/huge"));

    const QList<QLineEdit *> bs = boxes();
    QCOMPARE(bs.size(), pairs);
    // Rows below the frame's lower edge are cut off: the first five rows show.
    int shown = 0;
    for (QLineEdit *box : bs)
        shown += box->isVisibleTo(control<QGroupBox>("Frame_param")) ? 1 : 0;
    // Five rows of three pairs make 15. With 20,000 parameters 15 boxes show; with two, both do.
    QCOMPARE(shown, std::min(pairs, 15));
    QVERIFY(showActive());
    // From the last box that shows, one Tab has to reach the button. Were the 19,985 hidden boxes
    // still in the chain, the focus would land on one of them.
    bs[shown - 1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bs[shown - 1], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("Cmd_Test"));

    // Hidden boxes are filled too, so the check of the query below proves that pairs out of sight
    // are sent. Values repeat every ten pairs: p13 gets "3".
    for (int i = 0; i < pairs; ++i)
        bs[i]->setText(QString::number(i % 10));
    click("Cmd_Test");
    const QList<RecordedRequest> sent = apiRequests();
    // The name is part of the address, and 50 MB is far over the limit of 8,000,000 bytes. The
    // title is not sent, so the huge title goes through the normal checks below.
    if (what == "name") {
        // An address that long is more than the HTTP engine sends: one message, nothing sent.
        QCOMPARE(sent.size(), 0);
        QCOMPARE(m_ui->messages.size(), 1);
        QVERIFY2(
            m_ui->messages.at(0).contains("超过了能发送的 8000000 字节"), qPrintable(m_ui->messages.at(0)));
        return;
    }
    QCOMPARE(sent.size(), 1);
    // The query also carries the oauth pairs, and its order is not that of the form, so the pairs
    // are looked up by name.
    QHash<QByteArray, QByteArray> received;
    for (const QByteArray &pair : sent[0].query().split('&'))
        received.insert(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));
    for (int i = 0; i < pairs; ++i)
        QVERIFY2(received.value(parameterNames[i].toUtf8()) == QByteArray::number(i % 10),
            qPrintable(parameterNames[i].left(20)));
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("answer GET /api/t/huge"));

    // Another line replaces the form at once.
    list()->setCurrentRow(1);
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(names(), QStringList { "a" });
    QCOMPARE(m_ui->messages, QStringList());
}

void TestApiExplorer::chooseByMouse()
{
    m_window->show();
    // The row's rectangle is of use for a click only once the window is on screen and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    writeList(gbk("发表|t/add|format=&content|POST|/add\r\n"));
    click("Cmd_LoadAPI");
    kivo::ApiListView *apis = list();
    QVERIFY(apis->isVisible());
    const QRect rect = apis->visualRowRect(0);
    // Item views take mouse events on their viewport, and visualRowRect is used here in the
    // viewport's coordinates. A click sent to the view itself would miss the row.
    QTest::mouseClick(apis->viewport(), Qt::LeftButton, {}, rect.center());

    const kivo::ApiEntry &entry = m_window->apiExplorerTab()->currentEntry();
    QCOMPARE(entry.api.line, QString("发表|t/add|format=&content|POST|/add"));
    QCOMPARE(entry.api.title, QString("发表"));
    QCOMPARE(entry.api.apiPath, QString("t/add"));
    QCOMPARE(entry.api.paramTemplate, QString("format=&content"));
    QCOMPARE(entry.api.submitMethod, QString("POST"));
    QCOMPARE(entry.docUrl, doc("/add"));
    QCOMPARE(control<QGroupBox>("Frame_param")->title(), QString("提交方式:POST"));
    QCOMPARE(names(), (QStringList { "format", "content" }));
    // A click is a press and a release, and it moves the current row as well. One request shows
    // that this makes a single choice.
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].method, QByteArray("GET"));
    QCOMPARE(m_server.requests()[0].target, QByteArray("/doc/add"));
}

void TestApiExplorer::filter()
{
    const QStringList lines = { "发表一条微博|t/add|format=&content=&clientip|post|/add",
        "删除|t/del|format=&id|post|/del", "时间线|statuses/home_timeline|format=&PageFlag|get|/home",
        "上传|t/add_pic|pic=&content|postmul|/pic" };
    writeList(gbk(lines.join("\r\n") + "\r\n"));
    QVERIFY(showActive());
    click("Cmd_LoadAPI");
    QLineEdit *filterBox = control<QLineEdit>("apiFilterBox");
    QCOMPARE(filterBox->placeholderText(), QString("筛选"));
    // Over the list's rows, as a sibling screen readers reach.
    QVERIFY(list()->geometry().contains(filterBox->geometry()));
    QVERIFY(filterBox->isVisible());
    QCOMPARE(filterBox->accessibleName(), QString("筛选API接口列表"));
    QVERIFY(reachable(QAccessible::queryAccessibleInterface(m_window.get()), filterBox));

    // Ctrl+L wherever the focus is while the tab is shown, the tab bar included.
    for (QWidget *from :
        { static_cast<QWidget *>(list()), static_cast<QWidget *>(control<QTabWidget>("SSTab1")->tabBar()),
            control<QWidget>("Cmd_Test") }) {
        from->setFocus();
        // Makes sure the focus really left the filter box, so that the check after Ctrl+L cannot
        // pass on the focus of the round before.
        QCOMPARE(QApplication::focusWidget(), from);
        QTest::keyClick(from, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), filterBox);
    }
    // On another tab it leaves the focus where it is.
    control<QTabWidget>("SSTab1")->setCurrentIndex(3);
    QWidget *elsewhere = control<QWidget>("Text_Url");
    elsewhere->setFocus();
    QTest::keyClick(elsewhere, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), elsewhere);
    control<QTabWidget>("SSTab1")->setCurrentIndex(2);

    // Key by key, the title, the path or a parameter name, any letter case.
    QTest::keyClicks(filterBox, "t/a");
    QCOMPARE(rows(), (QStringList { lines[0], lines[3] }));
    QTest::keyClicks(filterBox, "dd_");
    QCOMPARE(rows(), QStringList { lines[3] });
    filterBox->setText("PAGEflag");
    QCOMPARE(rows(), QStringList { lines[2] });
    filterBox->setText("删除");
    QCOMPARE(rows(), QStringList { lines[1] });
    // Three lines have a submit method beginning with "post", yet none is shown: the filter does
    // not look at that field.
    filterBox->setText("post");
    QCOMPARE(rows(), QStringList());

    // Each row's tooltip holds the whole line.
    filterBox->setText("clientip");
    // The tooltip carries zero-width spaces and writes "&" as "&amp;". Both are undone before the
    // comparison with the line from the file.
    QVERIFY(list()
                ->model()
                ->index(0, 0)
                .data(Qt::ToolTipRole)
                .toString()
                .remove(QChar(0x200b))
                .replace("&amp;", "&")
                .contains(lines[0]));

    filterBox->setFocus();
    QTest::keyClick(filterBox, Qt::Key_Escape);
    QCOMPARE(filterBox->text(), QString());
    QCOMPARE(rows(), lines);
    // Filtering chose nothing and fetched nothing.
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.line, QString());
    QVERIFY(m_server.requests().isEmpty());
    QVERIFY(m_ui->messages.isEmpty());
}

void TestApiExplorer::filterKeepsTheChoice()
{
    const QStringList lines = { "发表|t/add|format=&content|post|/add", "删除|t/del|id|post|/del",
        "转发|t/re_add|content|post|/re" };
    // Row 2 is chosen since it moves under the filter: it becomes row 1 with "add", vanishes with
    // "del", and is row 2 again without a filter.
    choose(lines, 2);
    boxes()[0]->setText("typed");
    const int fetches = m_server.requests().size();
    QLineEdit *filterBox = control<QLineEdit>("apiFilterBox");

    filterBox->setText("add");
    QCOMPARE(rows(), (QStringList { lines[0], lines[2] }));
    QCOMPARE(selectedRows(), QStringList { lines[2] });
    filterBox->setText("del");
    // The chosen line is filtered out, so nothing is selected; the entry and its form stay behind
    // the scenes, as the checks after the filter is emptied show.
    QCOMPARE(selectedRows(), QStringList());
    filterBox->setText("");
    QCOMPARE(selectedRows(), QStringList { lines[2] });
    // Still the same choice: not made again, the typed value stands.
    QCOMPARE(m_server.requests().size(), fetches);
    QCOMPARE(boxes()[0]->text(), QString("typed"));
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.apiPath, QString("t/re_add"));

    // A row chosen in the narrowed list is that line.
    filterBox->setText("del");
    // Row numbers count the rows that show. With "del" as the filter, row 0 is the second line of
    // the file.
    list()->setCurrentRow(0);
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.apiPath, QString("t/del"));
    filterBox->setText("");
    QCOMPARE(selectedRows(), QStringList { lines[1] });

    // A new load forgets the choice; the filter stays and applies.
    filterBox->setText("t/");
    click("Cmd_LoadAPI");
    QCOMPARE(rows(), lines);
    QCOMPARE(selectedRows(), QStringList());
}

void TestApiExplorer::valuesComeBack()
{
    const QStringList lines = { "a|t/a|x=&y|post|/a", "b|t/b|x=&y|post|/b", "c|t/c|z|get|/c" };
    choose(lines, 0);
    boxes()[0]->setText("1");
    boxes()[1]->setText("2");

    // Another line, even with the same names, starts empty.
    list()->setCurrentRow(1);
    // The two lines have the same names on purpose: values remembered by parameter name alone
    // would show "1" and "2" here.
    QCOMPARE(names(), (QStringList { "x", "y" }));
    QCOMPARE(boxes()[0]->text(), QString());
    QCOMPARE(boxes()[1]->text(), QString());
    boxes()[1]->setText("b2");

    list()->setCurrentRow(0);
    QCOMPARE(boxes()[0]->text(), QString("1"));
    QCOMPARE(boxes()[1]->text(), QString("2"));
    list()->setCurrentRow(1);
    QCOMPARE(boxes()[0]->text(), QString());
    QCOMPARE(boxes()[1]->text(), QString("b2"));

    // What comes back is what goes out.
    list()->setCurrentRow(0);
    click("Cmd_Test");
    QCOMPARE(apiRequests().size(), 1);
    QCOMPARE(apiRequests()[0].body, QByteArray("x=1&y=2"));

    // 清除 forgets them; the list loaded again gives empty boxes.
    list()->setCurrentRow(2);
    click("Cmd_Clear");
    click("Cmd_LoadAPI");
    list()->setCurrentRow(0);
    QCOMPARE(boxes()[0]->text(), QString());
    QCOMPARE(boxes()[1]->text(), QString());
    list()->setCurrentRow(1);
    QCOMPARE(boxes()[1]->text(), QString());
}

void TestApiExplorer::pickFile_data()
{
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("Ctrl+O") << false;
    QTest::newRow("context menu") << true;
}

// The path chosen in the file dialog goes into the pic box, and the test call
// sends that file.
void TestApiExplorer::pickFile()
{
    QFETCH(bool, byMenu);
    QTemporaryDir files;
    const QString path = files.filePath("cat.png");
    const QByteArray picture("\x89PNG\r\n\x1a\n picked", 16);
    putFile(path, picture);
    QVERIFY(showActive());
    choose({ "配图|t/add_pic|content=&pic|postmul|/add_pic" }, 0);
    QLineEdit *pic = boxes()[1];
    // Queued before the dialog is asked for, since the recorder answers in place of a user. The
    // queue holds this one path, so the second dialog further down finds it empty and counts as
    // cancelled.
    m_ui->fileAnswers.enqueue(path);

    if (byMenu) {
        QString offered;
        // The timer is set before the event is sent: a menu that runs its own event loop holds
        // sendEvent until it closes, so code placed after that call would come too late to choose
        // anything.
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            // Without an open menu offered stays empty, and the comparison after sendEvent fails.
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                if (action->text() == "选择文件…") {
                    offered = action->text();
                    action->trigger();
                }
            menu->close();
        });
        QContextMenuEvent event(
            QContextMenuEvent::Mouse, pic->rect().center(), pic->mapToGlobal(pic->rect().center()));
        QCoreApplication::sendEvent(pic, &event);
        QCOMPARE(offered, QString("选择文件…"));
    } else {
        pic->setFocus();
        QTest::keyClick(pic, Qt::Key_O, Qt::ControlModifier);
    }
    QCOMPARE(m_ui->dialogs.size(), 1);
    QCOMPARE(m_ui->dialogs[0].title, QString("选择文件…"));
    QCOMPARE(pic->text(), path);
    QCOMPARE(boxes()[0]->text(), QString());

    // A cancelled dialog leaves the box alone.
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    boxes()[0]->setText("你好");
    boxes()[0]->setFocus();
    // The shortcut works in the content box as well, not just in pic, so a second dialog is
    // recorded although the box keeps its text.
    QTest::keyClick(boxes()[0], Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(m_ui->dialogs.size(), 2);
    QCOMPARE(boxes()[0]->text(), QString("你好"));

    click("Cmd_Test");
    const QList<RecordedRequest> sent = apiRequests();
    QCOMPARE(sent.size(), 1);
    const QList<FormPart> parts = parseMultipart(sent[0]);
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts[1].disposition,
        "Content-Disposition: form-data; name=\"pic\"; filename=\"" + path.toUtf8() + "\"");
    QCOMPARE(parts[1].data, picture);
    QVERIFY(m_ui->messages.isEmpty());
}

void TestApiExplorer::documentation_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QString>("fragment");

    // Capital tags and breaks inside the table are there to show that the tags are found in either
    // letter case and that the piece is passed on with its text unchanged.
    const QByteArray table
        = "<P>请求参数</P>\r\n<table border=1>\r\n<tr><td>format</td>\r\n<td>json</td></tr>\r\n</TABLE>";
    QTest::newRow("multi-line CRLF table, capitals") << QByteArray("<html><body><h1>t/add</h1>\r\n" + table
        + "\r\n<p>返回</p><table><tr><td>x</td></tr></table></body></html>")
                                                     << QString::fromUtf8(table);
    // The piece runs from the heading's paragraph to the end of the first table after it, so the
    // table before the heading and the second one after it are left out.
    QTest::newRow("first table after the heading only")
        << QByteArray("<table>before</table><p>请求参数</p><table>one</table><table>two</table>")
        << QString("<p>请求参数</p><table>one</table>");
    QTest::newRow("no parameter part")
        << QByteArray("<html><body><p>说明</p><table></table></body></html>") << QString();
    QTest::newRow("empty page") << QByteArray() << QString();
    // Each of the 20,000 headings could begin the part wanted, and no table follows. A search that
    // read on to the end of the page from each of them would take time growing with the square of
    // their number.
    QByteArray unclosed;
    for (int i = 0; i < 20000; ++i)
        unclosed += "<p>请求参数</p><td>x</td>\n";
    // The first heading counts as the beginning, so once a table follows, the expected piece holds
    // all 20,000 openings and the table.
    QTest::newRow("20,000 openings never closed") << unclosed << QString();
    QTest::newRow("20,000 openings, then one table")
        << unclosed + "<table>t</table>" << QString::fromUtf8(unclosed + "<table>t</table>");
}

void TestApiExplorer::documentation()
{
    QFETCH(QByteArray, page);
    QFETCH(QString, fragment);

    m_pages["/doc/t/add"] = page;
    choose({ "发表|t/add|format=&content|post|/t/add" }, 0);

    // A fragment too long for the view shows its start and the note under it.
    const kivo::ShownDocumentation shown = kivo::shownDocumentation(fragment);
    // The expected text is built with shownDocumentation itself, so this test covers what is found
    // and how the view puts it together. Where the cut falls is checked with plain numbers in
    // documentationHugeTableIsCut.
    QCOMPARE(shown.isCut(), fragment.size() > kivo::kShownDocumentationLength);
    const QString note = shown.isCut() ? "<p>" + kivo::documentationCutNote(shown) + "</p>" : QString();
    QCOMPARE(control<kivo::DocumentView>("Web3")->bodyHtml(),
        QString("<style>td,p{font-size:12px;}</style>") + shown.html + note);
    QCOMPARE(m_server.requests().size(), 1);
    QCOMPARE(m_server.requests()[0].target, QByteArray("/doc/t/add"));
    QVERIFY(m_ui->messages.isEmpty());
}

void TestApiExplorer::documentationFetchFails()
{
    m_pages["/doc/a"] = "<p>请求参数</p><table>old</table>";
    writeList("a|t/a|x|get|/a\r\nb|t/b|u=&v|post|/b\r\n");
    click("Cmd_LoadAPI");
    list()->setCurrentRow(0);
    QVERIFY(control<kivo::DocumentView>("Web3")->bodyHtml().contains("old"));

    kivo::KivoConfig config = kivo::kivoConfig();
    // Changed after the first page was shown, so the next choice meets a refused connection while
    // the view still holds the old page.
    config.docRoot = QString("http://127.0.0.1:%1").arg(closedPort());
    kivo::setKivoConfig(config);
    list()->setCurrentRow(1);

    QCOMPARE(m_ui->messages.size(), 1);
    // The failed fetch costs one message and the page. The form and the entry already belong to
    // the new line, so no documentation of the other line may stay beside them.
    QCOMPARE(names(), (QStringList { "u", "v" }));
    QCOMPARE(control<QGroupBox>("Frame_param")->title(), QString("提交方式:post"));
    QCOMPARE(m_window->apiExplorerTab()->currentEntry().api.apiPath, QString("t/b"));
    QVERIFY(!control<kivo::DocumentView>("Web3")->bodyHtml().contains("old"));
}

// A table of tens of thousands of rows would hold the window while the view
// lays it out: its first rows show, and one line under them says the rest.
void TestApiExplorer::documentationHugeTableIsCut()
{
    QByteArray page = "<html><body><p>请求参数</p><table border=1>\r\n";
    for (int i = 0; i < 30000; ++i)
        page += "<tr><td>param" + QByteArray::number(i) + "</td><td>string</td></tr>\r\n";
    page += "</table><p>返回说明</p></body></html>";
    m_pages["/doc/big"] = page;
    m_pages["/doc/small"] = "<p>请求参数</p><table><tr><td>only</td></tr></table>";
    choose({ "大|t/big|a|get|/big", "小|t/small|a|get|/small" }, 0);

    const QString body = control<kivo::DocumentView>("Web3")->bodyHtml();
    QVERIFY(body.startsWith("<style>td,p{font-size:12px;}</style><p>请求参数</p><table border=1>"));
    QVERIFY(body.contains("<td>param0</td>"));
    // The rows count from 0, so the last one shown is kShownTableRows - 1, and the row numbered
    // kShownTableRows is the first left out.
    QVERIFY(body.contains(QString("<td>param%1</td>").arg(kivo::kShownTableRows - 1)));
    QVERIFY(!body.contains(QString("<td>param%1</td>").arg(kivo::kShownTableRows)));
    QVERIFY(!body.contains("param29999"));
    const QString note = QString(
        "<p>参数表太大，这里只显示了前 %1 行，略去 %2 行；完整的页面请点“官方对该接口说明”打开。</p>")
                             .arg(kivo::kShownTableRows)
                             .arg(30000 - kivo::kShownTableRows);
    // The page's own end tag lies beyond the cut, yet the shown piece has to end in one; otherwise
    // the note would be laid out as part of the table.
    QVERIFY2(body.endsWith("</table>" + note), qPrintable(body.right(300)));
    QVERIFY(m_ui->messages.isEmpty());

    // The whole page stays one click away; a small table shows whole, no note.
    click("Cmd_Help");
    QCOMPARE(m_ui->openedUrls, QStringList { doc("/big") });
    list()->setCurrentRow(1);
    QCOMPARE(control<kivo::DocumentView>("Web3")->bodyHtml(),
        QString("<style>td,p{font-size:12px;}</style><p>请求参数</p><table><tr><td>only</td></tr></table>"));
}

void TestApiExplorer::testCall_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    // The oauth pairs go into the address for POST as well, where the parameters themselves go
    // into the body.
    const QByteArray query = "?oauth_consumer_key=KEY&oauth_token=TOK&oauth_version=2.0";
    // Sorting puts content before format, the reverse of the form's order. The value is sent
    // unescaped, so its "&", "+" and "%" stand in the body as typed.
    QTest::newRow("POST in capitals, raw sorted form body")
        << "发表|t/add|format=&content|POST|/add" << QStringList { "json", "Tom&Jerry+1%" }
        << QByteArray("POST") << QByteArray("/api/t/add" + query)
        << QByteArray("content=Tom&Jerry+1%&format=json");
    QTest::newRow("get, sorted query")
        << "资料|user/info|name=&format|Get|/info" << QStringList { "kivo", "json" } << QByteArray("GET")
        << QByteArray("/api/user/info" + query + "&format=json&name=kivo") << QByteArray();
    // The template "a=&b=&" has nothing after its last "=&", which gives a third pair with an
    // empty name. An empty key sorts first, so the body begins with "=3".
    QTest::newRow("empty last name sends an empty key")
        << "t|t/a|a=&b=&|post|/a" << QStringList { "1", "2", "3" } << QByteArray("POST")
        << QByteArray("/api/t/a" + query) << QByteArray("=3&a=1&b=2");
}

void TestApiExplorer::testCall()
{
    QFETCH(QString, line);
    QFETCH(QStringList, values);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);

    choose({ line }, 0);
    const QList<QLineEdit *> bs = boxes();
    // The values are set by position, so a row with more or fewer of them than the line has names
    // is stopped here.
    QCOMPARE(bs.size(), values.size());
    for (int i = 0; i < bs.size(); ++i)
        bs[i]->setText(values[i]);
    click("Cmd_Test");
    QVERIFY2(m_ui->messages.isEmpty(), qPrintable(m_ui->messages.join('\n')));

    const QList<RecordedRequest> sent = apiRequests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].method, method);
    QCOMPARE(sent[0].target, target);
    QCOMPARE(sent[0].body, body);
    if (method == "POST")
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("answer " + method + " " + sent[0].path()));
}

void TestApiExplorer::hashInValues_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("value");
    // Two methods and four values make eight rows; the "#" stands at both ends, in the middle,
    // alone and doubled.
    for (const char *method : { "get", "post" })
        for (const QString &value : { QString("#话题#"), QString("a#b"), QString("#"), QString("##") })
            QTest::newRow(qPrintable(QString("%1 %2").arg(method, value))) << QString(method) << value;
}

// A "#" in a value reaches the server with everything after it: the value
// whole, the later parameters too, escaped only as far as the wire needs.
void TestApiExplorer::hashInValues()
{
    QFETCH(QString, method);
    QFETCH(QString, value);
    // "zafter" sorts after "content". In an address everything from a bare "#" on is a fragment
    // and is not sent, so a "#" left as it is would take this parameter with it.
    choose({ "话题|t/x|content=&zafter|" + method + "|/x" }, 0);
    boxes()[0]->setText(value);
    boxes()[1]->setText("tail");
    click("Cmd_Test");
    QCOMPARE(m_ui->messages, QStringList());

    const QList<RecordedRequest> sent = apiRequests();
    QCOMPARE(sent.size(), 1);
    const QByteArray received = method == "get" ? sent[0].query() : sent[0].body;
    QHash<QByteArray, QByteArray> fields;
    for (const QByteArray &pair : received.split('&'))
        fields.insert(pair.left(pair.indexOf('=')), pair.mid(pair.indexOf('=') + 1));
    // Decoding accepts either form, escaped or not; the check that the address has no bare "#"
    // follows for get alone.
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(fields.value("content"))), value);
    QCOMPARE(fields.value("zafter"), QByteArray("tail"));
    if (method == "get") {
        QVERIFY2(!sent[0].target.contains('#'), sent[0].target.constData());
        QCOMPARE(fields.value("oauth_token"), QByteArray("TOK"));
    }
    QCOMPARE(sent[0].path(), QByteArray("/api/t/x"));
}

void TestApiExplorer::multipart_data()
{
    QTest::addColumn<QString>("picName");
    QTest::addColumn<bool>("filePart");

    QTest::newRow("pic is a file part") << "pic" << true;
    // The name is compared with its letter case. "PIC" is an ordinary parameter, and its path goes
    // out as text without the file being sent.
    QTest::newRow("PIC keeps its plain value") << "PIC" << false;
}

void TestApiExplorer::multipart()
{
    QFETCH(QString, picName);
    QFETCH(bool, filePart);

    QTemporaryDir files;
    const QString path = files.filePath("cat.png");
    // The length is given because the bytes contain a zero, at which a QByteArray made from the
    // bare literal would end. The zero also shows that the file is sent as binary data.
    const QByteArray picture("\x89PNG\r\n\x1a\n\0\x01\x02 picture bytes", 24);
    putFile(path, picture);

    choose({ "配图|t/add_pic|" + picName + "=&content|postmul|/add_pic" }, 0);
    boxes()[0]->setText(path);
    boxes()[1]->setText("你好");
    click("Cmd_Test");

    const QList<RecordedRequest> sent = apiRequests();
    QCOMPARE(sent.size(), 1);
    const RecordedRequest &r = sent[0];
    QCOMPARE(r.method, QByteArray("POST"));
    // As with an ordinary POST, the oauth pairs stay in the address, which is why two parts are
    // expected and not five.
    QCOMPARE(r.target, QByteArray("/api/t/add_pic?oauth_consumer_key=KEY&oauth_token=TOK&oauth_version=2.0"));
    QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));

    const QByteArray name = picName.toUtf8();
    const QList<FormPart> parts = parseMultipart(r);
    QCOMPARE(parts.size(), 2);
    // In both cases the box holds the same path. As a file part it becomes the filename, with the
    // file's bytes as data; as a plain part the path itself is the data.
    if (filePart) {
        QCOMPARE(parts[0].disposition,
            "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + path.toUtf8() + "\"");
        QCOMPARE(parts[0].contentType, QByteArray("image/unknow"));
        QCOMPARE(parts[0].data, picture);
    } else {
        QCOMPARE(parts[0].disposition, "Content-Disposition: form-data; name=\"" + name + "\"");
        QCOMPARE(parts[0].contentType, QByteArray());
        QCOMPARE(parts[0].data, path.toUtf8());
    }
    QCOMPARE(parts[1].disposition, QByteArray("Content-Disposition: form-data; name=\"content\""));
    QCOMPARE(parts[1].data, QString("你好").toUtf8());
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("answer POST /api/t/add_pic"));
}

void TestApiExplorer::otherMethodDoesNothing_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("unknown method") << QStringList { "x|t/x|a|delete|/x" };
    QTest::newRow("nothing chosen yet") << QStringList();
}

void TestApiExplorer::otherMethodDoesNothing()
{
    QFETCH(QStringList, lines);
    if (!lines.isEmpty())
        choose(lines, 0);
    // Forgets the page fetched by choose, so that the empty list of requests below speaks for the
    // click alone.
    m_server.clear();
    setBoxText(control<QWidget>("Text_Test"), "before");
    click("Cmd_Test");
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("before"));
    QVERIFY(m_ui->messages.isEmpty());
}

void TestApiExplorer::duplicateNamesAreNotSent()
{
    // The form shows both boxes named "a" without complaint; the repeated name is refused at the
    // test call, before anything is sent.
    choose({ "dup|t/a|a=&b=&a|post|/a" }, 0);
    QCOMPARE(names(), (QStringList { "a", "b", "a" }));
    QVERIFY(m_ui->messages.isEmpty());

    setBoxText(control<QWidget>("Text_Test"), "before");
    click("Cmd_Test");
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY(m_ui->messages[0].contains("“a”"));
    QVERIFY(apiRequests().isEmpty());
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("before"));
}

void TestApiExplorer::shortLineKeepsTheEntry_data()
{
    QTest::addColumn<QString>("badLine");
    // Five fields make a line that can be chosen. This one lacks the last, the documentation path;
    // the other two rows have no separator at all.
    QTest::newRow("four fields") << "a|t/b|x=&y|get";
    QTest::newRow("empty line") << "";
    QTest::newRow("no separator at all") << "just a title";
}

void TestApiExplorer::shortLineKeepsTheEntry()
{
    QFETCH(QString, badLine);

    choose({ "good|t/good|p=&q|post|/good", badLine }, 0);
    boxes()[0]->setText("kept");
    // The good line's page was already fetched, so an unchanged count shows that the bad line
    // asked for none.
    const int fetches = m_server.requests().size();

    list()->setCurrentRow(1);
    QCOMPARE(m_ui->messages.size(), 1);
    const kivo::ApiEntry &entry = m_window->apiExplorerTab()->currentEntry();
    // The bad row is current in the list, yet entry, form and typed text still belong to the good
    // line, so the test call further down goes to t/good.
    QCOMPARE(entry.api.apiPath, QString("t/good"));
    QCOMPARE(entry.docUrl, doc("/good"));
    QCOMPARE(names(), (QStringList { "p", "q" }));
    QCOMPARE(boxes()[0]->text(), QString("kept"));
    QCOMPARE(m_server.requests().size(), fetches);

    // The tab stays usable: the good entry still sends, a good line still chooses.
    click("Cmd_Test");
    QCOMPARE(apiRequests().size(), 1);
    list()->setCurrentRow(0);
    // Still the one message from the bad line: neither the call nor the new choice added another.
    QCOMPARE(m_ui->messages.size(), 1);
}

void TestApiExplorer::help()
{
    click("Cmd_Help");
    // Nothing is chosen yet, so there is no address to open, and a message comes instead of a
    // browser.
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY(m_ui->openedUrls.isEmpty());

    choose({ "a|t/a|x|get|/wiki/t/a", "b|t/b|x|get|/wiki/t/b" }, 1);
    click("Cmd_Help");
    click("Cmd_Help");
    // The address is the documentation root followed by the line's fifth field, and two clicks
    // open it twice.
    QCOMPARE(m_ui->openedUrls, QStringList({ doc("/wiki/t/b"), doc("/wiki/t/b") }));
    QCOMPARE(m_ui->messages.size(), 1);
}

void TestApiExplorer::refusedConnectionKeepsTheResult()
{
    choose({ "a|t/a|x=&y|post|/a" }, 0);
    // Changed on the client after the line was chosen: the address is put together when the call
    // is sent, so the test can take the platform away and bring it back without a new choice.
    m_window->client().c_baseUrl = QString("http://127.0.0.1:%1/api/{0}").arg(closedPort());
    setBoxText(control<QWidget>("Text_Test"), "before");

    click("Cmd_Test");
    QCOMPARE(m_ui->messages.size(), 1);
    QVERIFY(!m_ui->messages[0].isEmpty());
    // The earlier answer stays when a call fails; the reason goes into the message and not into
    // the result box.
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("before"));

    // Nothing ends or sticks: the next call goes out once the platform is back.
    m_window->client().c_baseUrl = m_server.baseUrl() + "/api/{0}";
    click("Cmd_Test");
    QCOMPARE(boxText(control<QWidget>("Text_Test")), QString("answer POST /api/t/a"));
    QCOMPARE(m_ui->messages.size(), 1);
}

// Widgets need a full QApplication, which this macro makes before the tests run.
QTEST_MAIN(TestApiExplorer)
#include "tst_gui_apiexplorer.moc"
