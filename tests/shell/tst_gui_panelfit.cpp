// SPDX-License-Identifier: MIT
// The panel "请求记录" fits the screen: a maximized window keeps its size
// while the panel opens and closes, and the panel is usable at a third of it.
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestWidgets.h"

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
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <optional>

using namespace kivotest;

class TestPanelFit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void windowKeepsItsSize_data();
    void windowKeepsItsSize();
    void usableAtAThirdOfTheHeight_data();
    void usableAtAThirdOfTheHeight();
    void buttonNamesItsKey();

private:
    QScreen *screenOfSize(const QSize &size) const;
    void openMaximizedOn(QScreen *screen);
    // The part of w inside the window, in the window's coordinates.
    QRect shownPart(const QWidget *w) const;

    std::optional<SeamGuard> m_seams;
    std::unique_ptr<RecordingUi> m_ui;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kivo::Form_Weibo> m_window;
};

void TestPanelFit::init()
{
    m_seams.emplace();
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
}

void TestPanelFit::cleanup()
{
    m_window.reset();
    m_dir.reset();
    m_ui.reset();
    m_seams.reset();
}

QScreen *TestPanelFit::screenOfSize(const QSize &size) const
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().size() == size)
            return screen;
    return nullptr;
}

void TestPanelFit::openMaximizedOn(QScreen *screen)
{
    m_window = std::make_unique<kivo::Form_Weibo>();
    m_window->setScreen(screen);
    m_window->move(screen->geometry().topLeft());
    m_window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_COMPARE(m_window->frameGeometry().size(), screen->availableGeometry().size());
}

QRect TestPanelFit::shownPart(const QWidget *w) const
{
    const QRect inWindow(w->mapTo(m_window.get(), QPoint(0, 0)), w->size());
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
    QCOMPARE(before.height(), target->availableGeometry().height());

    auto *button = control<QToolButton>(m_window->statusBar(), "requestLogButton");
    auto *summary = control<QLabel>(m_window->statusBar(), "answerSummary");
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
        QCoreApplication::processEvents();
        QCOMPARE(m_window->frameGeometry().size(), before);
    }
}

void TestPanelFit::usableAtAThirdOfTheHeight_data()
{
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
    const int third = m_window->height() / 3;
    QVERIFY2(dock->minimumSizeHint().height() <= third,
        qPrintable(QString::number(dock->minimumSizeHint().height())));
    m_window->resizeDocks({ dock }, { third }, Qt::Vertical);
    QCoreApplication::processEvents();
    QCOMPARE(m_window->frameGeometry().size(), before);
    QVERIFY2(qAbs(dock->height() - third) <= 8, qPrintable(QString::number(dock->height())));

    auto *list = control<QTreeWidget>(dock, "requestList");
    const int rowHeight = list->fontMetrics().height();
    QVERIFY2(
        list->viewport()->height() >= 3 * rowHeight, qPrintable(QString::number(list->viewport()->height())));
    auto *pages = control<QTabWidget>(dock, "requestPages");
    QVERIFY(pages->currentWidget()->height() >= 3 * rowHeight);
    for (QAbstractButton *b : dock->findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(dock) || !b->parentWidget()->isVisible() || b->objectName().startsWith("qt_"))
            continue; // Qt's title bar buttons are its own
        QCOMPARE(shownPart(b).size(), b->size());
        QVERIFY2(b->height() >= b->minimumSizeHint().height(), qPrintable(b->objectName()));
    }
    // The tabs gave up height, never below what they need: what they hold scrolls.
    auto *tabs = control<QTabWidget>(m_window.get(), "SSTab1");
    auto *scroll = control<QScrollArea>(m_window.get(), "centralScroll");
    QVERIFY(tabs->isVisible());
    QVERIFY(tabs->height() >= tabs->minimumSizeHint().height());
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
    button->click();
    QCOMPARE(button->toolTip(), QString("请求记录 (F12)"));
}

// Two screens of the sizes under test, on the offscreen platform.
int main(int argc, char **argv)
{
    QTemporaryDir config;
    const QString path = config.filePath("screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(
        R"({"screens":[)"
        R"({"name":"wide","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
        R"({"name":"small","x":1280,"y":0,"width":1024,"height":700,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1})"
        R"(]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
    QApplication app(argc, argv);
    TestPanelFit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gui_panelfit.moc"
