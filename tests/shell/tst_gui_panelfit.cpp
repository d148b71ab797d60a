// SPDX-License-Identifier: MIT
// The panel "请求记录" fits the screen: a maximized window keeps its size
// while the panel opens and closes, and the panel is usable at a third of it.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestWidgets.h"

#include "client/clsKivo.h"
#include "platform/Clock.h"
#include "requestlog/RequestLog.h"
#include "requestlog/gui/RequestLogDock.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <optional>

using namespace kivotest;

// Runs the real main window on two fake screens and checks that the request panel never changes
// the window's frame and stays usable when small. main writes the screen description before the
// application object exists, and the tests then look their screen up by size. init prepares seams,
// recorded dialogs and a fresh program directory; the window is built later by the test itself,
// directly or through openMaximizedOn, and cleanup destroys it first. The fake server is the one
// fixture shared by all tests: it listens once and is cleared before each. Whether a widget is in
// sight is judged by comparing its size with what shownPart leaves of it.
class TestPanelFit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowKeepsItsSize_data();
    void windowKeepsItsSize();
    void usableAtAThirdOfTheHeight_data();
    void usableAtAThirdOfTheHeight();
    void buttonNamesItsKey();
    void geometryHoldsThroughEveryAction_data();
    void geometryHoldsThroughEveryAction();
    void resendButtonsInSightAtAThird();

private:
    // Gives null when no screen has exactly this size, so callers verify the result before they
    // open a window on it.
    QScreen *screenOfSize(const QSize &size) const;
    // A signed call refused with a long base string, answered by m_server.
    void recordLongRefusals();
    void openMaximizedOn(QScreen *screen);
    // The part of w inside the window, in the window's coordinates.
    QRect shownPart(const QWidget *w) const;

    // Optional, so that the guard can begin in init and end in cleanup instead of living as long
    // as the test object.
    std::optional<SeamGuard> m_seams;
    std::unique_ptr<RecordingUi> m_ui;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Empty until a test opens its window, because the tests need different screens and window
    // states.
    std::unique_ptr<kivo::Form_Weibo> m_window;
    FakeServer m_server;
};

void TestPanelFit::initTestCase()
{
    QVERIFY(m_server.listen());
}

void TestPanelFit::init()
{
    // The server outlives the single test, so what the previous one left in it has to go before
    // the next starts.
    m_server.clear();
    m_seams.emplace();
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Has to come before the window is constructed; init builds none, so the new directory is in
    // place for whichever way the test opens it.
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
}

void TestPanelFit::cleanup()
{
    // The reverse of the order of construction: the window goes while its directory, the recorded
    // dialogs and the seams still exist.
    m_window.reset();
    m_dir.reset();
    m_ui.reset();
    m_seams.reset();
}

QScreen *TestPanelFit::screenOfSize(const QSize &size) const
{
    // Compares the full geometry, not the available area, so the sizes in the data rows must equal
    // those main writes into the screen file.
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().size() == size)
            return screen;
    return nullptr;
}

void TestPanelFit::openMaximizedOn(QScreen *screen)
{
    m_window = std::make_unique<kivo::Form_Weibo>();
    m_window->setScreen(screen);
    // On a shared virtual desktop setScreen alone does not move a window, so it is also moved to
    // the screen's corner, (1280, 0) for the small one. Both happen before showing, so that it
    // maximizes on the right screen.
    m_window->move(screen->geometry().topLeft());
    m_window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Maximizing can take effect only after some events have run, so this polls instead of
    // comparing once.
    QTRY_COMPARE(m_window->frameGeometry().size(), screen->availableGeometry().size());
}

QRect TestPanelFit::shownPart(const QWidget *w) const
{
    // mapTo needs the window to be an ancestor of w. A bar 24 high at y 790 in a window 800 high
    // comes back 10 high, so comparing its size with the widget's own shows the cut.
    const QRect inWindow(w->mapTo(m_window.get(), QPoint(0, 0)), w->size());
    // Clips by the window only: a widget scrolled out of an inner viewport can still come back
    // whole, and needs a check of its own.
    return inWindow.intersected(m_window->rect());
}

void TestPanelFit::windowKeepsItsSize_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::newRow("1280×800") << QSize(1280, 800);
    QTest::newRow("1024×700") << QSize(1024, 700);
}

// Before, while and after the panel is open: the same height, the status bar
// with the button and the summary inside the window.
void TestPanelFit::windowKeepsItsSize()
{
    QFETCH(QSize, screen);
    QScreen *target = screenOfSize(screen);
    QVERIFY(target);
    openMaximizedOn(target);
    const QSize before = m_window->frameGeometry().size();
    // Ends the test here if the window is not maximized: a check that fails inside openMaximizedOn
    // returns from that helper only.
    QCOMPARE(before.height(), target->availableGeometry().height());

    auto *button = control<QToolButton>(m_window->statusBar(), "requestLogButton");
    auto *summary = control<QLabel>(m_window->statusBar(), "answerSummary");
    // The second round opens a panel that already has its size, which is a different path from the
    // first opening.
    for (int round = 0; round < 2; ++round) {
        button->click();
        QVERIFY(m_window->requestLogDock()->isVisible());
        QTest::qWait(0); // the first opening sizes the panel once the window has laid it out
        QCoreApplication::processEvents();
        QCOMPARE(m_window->frameGeometry().size(), before);
        QVERIFY(m_window->requestLogDock()->height() > 0);
        const QRect bar = shownPart(m_window->statusBar());
        QCOMPARE(bar.size(), m_window->statusBar()->size());
        QCOMPARE(shownPart(button).size(), button->size());
        QCOMPARE(shownPart(summary).size(), summary->size());

        button->click();
        QVERIFY(!m_window->requestLogDock()->isVisible());
        // Lets the layout settle after closing, or the comparison could see the frame before a
        // late resize.
        QCoreApplication::processEvents();
        QCOMPARE(m_window->frameGeometry().size(), before);
    }
}

void TestPanelFit::usableAtAThirdOfTheHeight_data()
{
    // Columns and rows go to the test whose data function is running, so calling the other one
    // fills this test's table with the same two screens.
    windowKeepsItsSize_data();
}

// With the panel at a third of the window: the list shows rows, the pages
// show lines, every button is whole; the tabs scroll instead of pushing.
void TestPanelFit::usableAtAThirdOfTheHeight()
{
    QFETCH(QSize, screen);
    QScreen *target = screenOfSize(screen);
    QVERIFY(target);
    openMaximizedOn(target);
    const QSize before = m_window->frameGeometry().size();
    kivo::RequestLogDock *dock = m_window->requestLogDock();
    dock->show();
    QTest::qWait(0);
    QCoreApplication::processEvents();
    // Whole pixels of the window without its frame: a height of 700 gives 233.
    const int third = m_window->height() / 3;
    // A dock cannot be made lower than its minimum, so a larger hint would make the resize below
    // fall short of the third.
    QVERIFY2(dock->minimumSizeHint().height() <= third,
        qPrintable(QString::number(dock->minimumSizeHint().height())));
    m_window->resizeDocks({ dock }, { third }, Qt::Vertical);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->frameGeometry().size(), before);
    // The layout may not hit the requested height exactly; for 233 anything from 225 to 241
    // passes.
    QVERIFY2(qAbs(dock->height() - third) <= 8, qPrintable(QString::number(dock->height())));

    auto *list = control<QTreeWidget>(dock, "requestList");
    const int rowHeight = list->fontMetrics().height();
    // The height of the font serves as the unit for a row, and for a line of the page below.
    QVERIFY2(
        list->viewport()->height() >= 3 * rowHeight, qPrintable(QString::number(list->viewport()->height())));
    auto *pages = control<QTabWidget>(dock, "requestPages");
    QVERIFY(pages->currentWidget()->height() >= 3 * rowHeight);
    // The search goes down through all levels of the dock, so buttons on hidden pages turn up too
    // and are skipped along with Qt's own.
    for (QAbstractButton *b : dock->findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(dock) || !b->parentWidget()->isVisible() || b->objectName().startsWith("qt_"))
            continue; // Qt's title bar buttons are its own
        QCOMPARE(shownPart(b).size(), b->size());
        // Being whole in the window is not enough: a squeezed button would pass that check, so its
        // height is held against its minimum as well.
        QVERIFY2(b->height() >= b->minimumSizeHint().height(), qPrintable(b->objectName()));
    }
    // The tabs gave up height, never below what they need: what they hold scrolls.
    auto *tabs = control<QTabWidget>(m_window.get(), "SSTab1");
    auto *scroll = control<QScrollArea>(m_window.get(), "centralScroll");
    QVERIFY(tabs->isVisible());
    QVERIFY(tabs->height() >= tabs->minimumSizeHint().height());
    // Checks both directions: there is a range to scroll when the tabs are taller than the
    // viewport, and none when they fit.
    QCOMPARE(scroll->verticalScrollBar()->maximum() > 0, tabs->height() > scroll->viewport()->height());
    QCOMPARE(shownPart(m_window->statusBar()).size(), m_window->statusBar()->size());
}

void TestPanelFit::buttonNamesItsKey()
{
    m_window = std::make_unique<kivo::Form_Weibo>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *button = control<QToolButton>(m_window->statusBar(), "requestLogButton");
    QCOMPARE(button->toolTip(), QString("请求记录 (F12)"));
    button->click();
    // Opens and closes once, since a toggle that rewrote the tooltip could lose the key's name.
    button->click();
    QCOMPARE(button->toolTip(), QString("请求记录 (F12)"));
}

void TestPanelFit::recordLongRefusals()
{
    // A long path and a long base string: the notes and hints they make are
    // wider than any screen under test.
    const QByteArray path = "/api/" + QByteArray("very_long_path_segment_").repeated(8) + "end";
    // Method, encoded address and parameters joined by "&", the shape of an OAuth 1.0 signature
    // base string; the 400 letters make it long.
    const QByteArray base = "POST&" + QUrl::toPercentEncoding(m_server.baseUrl() + path) + "&"
        + QByteArray("oauth_callback%3D") + QByteArray("x").repeated(400);
    // Captures base by value because the handler outlives this function: the resend in
    // geometryHoldsThroughEveryAction is answered long after it has returned.
    m_server.setHandler([base](const RecordedRequest &) {
        return FakeResponse::text(
            "{\"errcode\":4,\"msg\":\"bad signature\",\"base_string\":\"" + base + "\"}", 401);
    });
    kivo::clsKivo &k = m_window->client();
    // The address already ends in "/api/" before the placeholder, which is why the calls below
    // pass path.mid(5), without those five characters.
    k.c_baseUrl = m_server.baseUrl() + "/api/{0}";
    k.c_App_Key = "appkey";
    k.c_App_Secret = "consumer-secret-0123456789abcdef";
    k.c_access_token = "access-token-0123456789abcdef";
    k.c_access_token_secret = "access-secret-0123456789abcdef";
    // Equal in length but different in content, so that the two records have something to differ
    // in when compared.
    kivo::Dictionary first { { "content", QString("a").repeated(300) } };
    kivo::Dictionary second { { "content", QString("b").repeated(300) } };
    // The lambda and the dictionary pointers refer to locals, so the call has to be over before
    // this function returns.
    m_window->runHandler([&] { k.httpPost1(QString::fromLatin1(path.mid(5)), &first, true); });
    m_window->runHandler([&] { k.httpPost1(QString::fromLatin1(path.mid(5)), &second, true); });
}

void TestPanelFit::geometryHoldsThroughEveryAction_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("maximized");
    for (const QSize size : { QSize(1280, 800), QSize(1024, 700) }) {
        // Two sizes by two states make four rows, named like "1280x800, maximized".
        for (const bool maximized : { true, false })
            QTest::addRow("%dx%d, %s", size.width(), size.height(), maximized ? "maximized" : "not maximized")
                << size << maximized;
    }
}

// The panel opened, 复制为 curl, 导出 HAR, 重新发送 and 比较 with long notes and
// hints: after each the window has the same size, position and state, and
// the status bar's button stays in it.
void TestPanelFit::geometryHoldsThroughEveryAction()
{
    QFETCH(QSize, screen);
    QFETCH(bool, maximized);
    QScreen *target = screenOfSize(screen);
    QVERIFY(target);
    if (maximized) {
        openMaximizedOn(target);
    } else {
        m_window = std::make_unique<kivo::Form_Weibo>();
        m_window->setScreen(target);
        m_window->showNormal();
        // Clears whatever state the window may have come up with, so that the geometry set next is
        // not overridden by a maximized one.
        m_window->setWindowState(Qt::WindowNoState);
        const QRect area = target->availableGeometry();
        // Leaves a margin on all sides so the window has room to grow or shift and the checks
        // would see it: an area of 1280 by 800 gives 1160 by 710, with 80 free on the right and 60
        // below.
        m_window->setGeometry(area.x() + 40, area.y() + 30, area.width() - 120, area.height() - 90);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QCoreApplication::processEvents();
    recordLongRefusals();
    // QCOMPARE wants both sides of one type, hence the size_t.
    QCOMPARE(m_window->requestLog().records().size(), size_t(2));

    // Taken with the panel still closed but the records already there; it is the position as well
    // as the size that must hold.
    const QRect before = m_window->frameGeometry();
    const Qt::WindowStates state = m_window->windowState();
    kivo::RequestLogDock *dock = m_window->requestLogDock();
    auto *button = control<QToolButton>(m_window->statusBar(), "requestLogButton");
    const auto holds = [&](const char *step) {
        // A failing check inside the lambda returns from the lambda only and the test runs on;
        // this keeps later steps from adding their failures to the first one.
        if (QTest::currentTestFailed())
            return;
        QCoreApplication::processEvents();
        // The second pass handles what the first one's handlers posted or put off, such as a
        // further layout.
        QCoreApplication::processEvents();
        const QString where = QString::fromLatin1(step);
        QVERIFY2(m_window->frameGeometry() == before,
            qPrintable(where + ": "
                + QString("%1,%2 %3x%4")
                      .arg(m_window->frameGeometry().x())
                      .arg(m_window->frameGeometry().y())
                      .arg(m_window->frameGeometry().width())
                      .arg(m_window->frameGeometry().height())));
        QVERIFY2(m_window->windowState() == state, qPrintable(where));
        QVERIFY2(shownPart(button).size() == button->size(), qPrintable(where));
    };
    button->click();
    QTest::qWait(0);
    holds("opened");
    auto *list = control<QTreeWidget>(dock, "requestList");
    list->setCurrentItem(list->topLevelItem(0));
    holds("chosen");
    control<QAbstractButton>(dock, "copyAsCurl")->click();
    holds("copy as curl");
    QVERIFY(!control<QLabel>(dock, "requestNote")->text().isEmpty());
    // The note may be wider than its label, so the tooltip must carry the same text in full.
    QCOMPARE(control<QLabel>(dock, "requestNote")->toolTip(), control<QLabel>(dock, "requestNote")->text());
    control<QAction>(dock, "exportHarAll")->trigger();
    holds("export HAR");
    QVERIFY(control<QLabel>(dock, "requestNote")->text().startsWith("已导出 2 条记录"));
    control<QAbstractButton>(dock, "resendRecord")->click();
    holds("resend page");
    control<QAbstractButton>(dock, "sendResend")->click();
    holds("send");
    // The two recorded calls plus the one just sent again; the rows used below rely on there being
    // three.
    QCOMPARE(m_window->requestLog().records().size(), size_t(3));
    // Drops row 0, chosen earlier, so that exactly the two rows picked next are compared.
    list->clearSelection();
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(2)->setSelected(true);
    control<QAbstractButton>(dock, "compareRecords")->click();
    holds("compare");
    // With an empty hint the step before would have proved nothing about long texts.
    QVERIFY(!control<QLabel>(dock, "compareHint")->text().isEmpty());
    list->setCurrentItem(list->topLevelItem(0));
    control<QTabWidget>(dock, "requestPages")->setCurrentIndex(2); // 签名, its long hint
    holds("signature page");
    button->click();
    holds("closed");
}

// At 1024×700 with the panel at a third of the window, the resend page's
// buttons are in sight without scrolling.
void TestPanelFit::resendButtonsInSightAtAThird()
{
    QScreen *target = screenOfSize(QSize(1024, 700));
    QVERIFY(target);
    openMaximizedOn(target);
    recordLongRefusals();
    kivo::RequestLogDock *dock = m_window->requestLogDock();
    dock->show();
    QTest::qWait(0);
    QCoreApplication::processEvents();
    m_window->resizeDocks({ dock }, { m_window->height() / 3 }, Qt::Vertical);
    QCoreApplication::processEvents();
    auto *list = control<QTreeWidget>(dock, "requestList");
    list->setCurrentItem(list->topLevelItem(0));
    control<QAbstractButton>(dock, "resendRecord")->click();
    QCoreApplication::processEvents();
    auto *page = control<QScrollArea>(dock, "resendPage");
    // With both bars at zero, the buttons found in the viewport below are there without any
    // scrolling.
    QCOMPARE(page->verticalScrollBar()->value(), 0);
    QCOMPARE(page->horizontalScrollBar()->value(), 0);
    for (const char *name : { "addParameter", "removeParameter", "sendResend" }) {
        auto *b = control<QAbstractButton>(dock, name);
        // isVisible stays true for a widget that is scrolled out of sight, so the position is
        // checked separately below.
        QVERIFY2(b->isVisible(), name);
        // Whole inside the page's viewport and the window.
        const QRect inViewport(b->mapTo(page->viewport(), QPoint(0, 0)), b->size());
        QVERIFY2(page->viewport()->rect().contains(inViewport), name);
        QCOMPARE(shownPart(b).size(), b->size());
    }
    QVERIFY(control<QTableWidget>(dock, "resendParameters")->isVisible());
}

// Two screens of the sizes under test, on the offscreen platform.
int main(int argc, char **argv)
{
    // Declared before the application, so the file exists when the platform plugin reads it and is
    // removed only after the application is gone.
    QTemporaryDir config;
    const QString path = config.filePath("screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    // The second screen starts at x 1280, where the first ends, so they do not overlap. A ratio of
    // 1 keeps widget pixels equal to screen pixels.
    file.write(
        R"({"screens":[)"
        R"({"name":"wide","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
        R"({"name":"small","x":1280,"y":0,"width":1024,"height":700,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1})"
        R"(]})");
    // Flushes the text to disk before Qt opens the file by its path.
    file.close();
    // The platform is chosen while QApplication is constructed, so setting this any later would
    // have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
    QApplication app(argc, argv);
    TestPanelFit test;
    // Part of what QTEST_MAIN would do; this main is written by hand because the environment has
    // to be set first.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_panelfit.moc"
