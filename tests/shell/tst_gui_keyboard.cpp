// SPDX-License-Identifier: MIT
// The window used with the keyboard only: the focus order of every tab, Tab
// out of every multi-line box, Enter on buttons, Ctrl+Enter to publish.
#include "client/clsKivo.h"
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/SignedIn.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"
#include "common/WindowRig.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace kivo;
using namespace kivotest;

// Sends key presses to the real window and checks where the focus lands and what the keys set off.
// init() shows the window at a fixed size and waits until it is active, because the tests read the
// application's focus widget. A test then picks a tab with showTab(), gives one control the focus
// and presses keys. Results are read from the focus, the boxes, the recorded messages and the
// requests the local server received. Tests that need parameter pairs load an API list first
// through loadTemplate().
class TestKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void focusOrder_data();
    void focusOrder();
    void tabLeavesMultiLineBox_data();
    void tabLeavesMultiLineBox();
    void ninePressesTypeNoTab();
    void enterClicksFocusedButton_data();
    void enterClicksFocusedButton();
    void ctrlEnterPublishes_data();
    void ctrlEnterPublishes();
    void ctrlTabChangesTab_data();
    void ctrlTabChangesTab();

private:
    QWidget *widget(const char *name) { return control(m_window.get(), name); }
    void showTab(int index);
    // The name of a focused control; a pair's box carries its index.
    static QString focusName(const QWidget *w);
    void loadTemplate(const QString &paramTemplate);

    kivotest::WindowRig m_rig;
    std::unique_ptr<Form_Weibo> m_window;
};

void TestKeyboard::init()
{
    const QString failed = m_rig.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    Form_Weibo::setAppDirForTests(m_rig.dir->path());
    // Documentation pages come back empty and everything else gets a good answer, so choosing an
    // API entry shows no message that a test would have to allow for.
    m_rig.server->setHandler([](const RecordedRequest &r) {
        return FakeResponse::text(r.path().startsWith("/doc") ? QByteArray() : "{\"ret\":0}");
    });
    m_window = std::make_unique<Form_Weibo>();
    kivotest::signIn(m_window->client(), m_rig.server->baseUrl());
    // Step 2 opens this address in the browser; with an empty one the "browser" row would get a
    // message instead.
    m_window->client().c_authorizeUrl = m_rig.server->baseUrl() + "/cgi-bin/authorize";
    KivoConfig config = kivoConfig();
    config.docRoot = m_rig.server->baseUrl() + "/doc";
    setKivoConfig(config);

    // The state is cleared first so that the size below is the one the window really gets, also if
    // it starts maximized.
    m_window->setWindowState(Qt::WindowNoState);
    m_window->resize(1280, 800);
    m_window->show();
    QApplication::setActiveWindow(m_window.get());
    // Without an active window QApplication::focusWidget() is null and the focus checks would have
    // nothing to look at.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestKeyboard::cleanup()
{
    // The window goes before the rig, which holds the server and the recording UI it was used
    // with.
    m_window.reset();
    m_rig.tearDown();
}

void TestKeyboard::showTab(int index)
{
    control<QTabWidget>(m_window.get(), "SSTab1")->setCurrentIndex(index);
    // Lets the page change take effect before the caller sets the focus on a control of the new
    // page.
    QCoreApplication::processEvents();
}

// The fourth parameter box, with index 3, gives "Text_ParamValue[3]". A null widget gives
// "(none)", so lost focus shows up as a readable difference.
QString TestKeyboard::focusName(const QWidget *w)
{
    if (!w)
        return "(none)";
    const QVariant index = w->property("index");
    return index.isValid() ? w->objectName() + "[" + index.toString() + "]" : w->objectName();
}

// Replaces the list with one entry and chooses it, which makes the explorer build the pairs of
// paramTemplate. It can be called again in the same test, since opening the file for writing drops
// the old content.
void TestKeyboard::loadTemplate(const QString &paramTemplate)
{
    QFile list(m_rig.dir->filePath("kivoapi.txt"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(gbk("t|t/x|" + paramTemplate + "|get|/x\r\n"));
    // Closing writes out the buffered bytes; the button on the next line reads the file.
    list.close();
    control<QAbstractButton>(m_window.get(), "Cmd_LoadAPI")->click();
    control<kivo::ApiListView>(m_window.get(), "List_API")->setCurrentRow(0);
    QCOMPARE(m_rig.ui->messages, QStringList());
}

// Names are in the form focusName() returns. A row's first name must be a plain object name, as
// the test looks that control up with it; a form with an index in brackets is not one.
void TestKeyboard::focusOrder_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("paramTemplate"); // chosen first on the explorer; empty: nothing chosen
    QTest::addColumn<QStringList>("order");

    QTest::newRow("发微博") << 0 << QString()
                            << QStringList { "Text_C", "Check_pic", "Text_PicLocation", "Cmd_Sel",
                                   "Text_PicType", "Cmd_Publish", "Text_R" };
    QTest::newRow("演示授权过程") << 1 << QString()
                                  << QStringList { "Txt_AppKey", "Txt_AppSecret", "Cmd_SaveAppkey",
                                         "Cmd_GetRequest_token", "Text1", "Cmd_GetOauth_token", "Text_vcode",
                                         "Cmd_GetToken", "Cmd_GetOauth2" };
    const QStringList listColumn = { "apiFilterBox", "List_API", "Cmd_LoadAPI", "Cmd_Clear", "Text_utf8",
        "Text_utf8encode", "Cmd_utf8Encode", "Cmd_utf8Decode" };
    const QStringList afterPairs = { "Cmd_Test", "Cmd_Help", "Web3", "Text_Test" };
    QTest::newRow("演示API接口, pair 0 only")
        << 2 << QString() << listColumn + QStringList { "Text_ParamValue[0]" } + afterPairs;
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven.append(QString("Text_ParamValue[%1]").arg(i));
    // The template has seven names, so boxes 0 to 6 are expected. The last name, "g", has no "="
    // and still counts as a pair.
    QTest::newRow("演示API接口, seven pairs row by row")
        << 2 << "a=&b=&c=&d=&e=&f=&g" << listColumn + seven + afterPairs;
    QTest::newRow("演示API接口, back to two pairs")
        << 2 << "x=&y"
        << listColumn + QStringList { "Text_ParamValue[0]", "Text_ParamValue[1]" } + afterPairs;
    QTest::newRow("计算signature") << 3 << QString()
                                   << QStringList { "Text_Url", "Text_Param", "Text_nonce", "Text_timestamp",
                                          "Text_Appkey", "Text_secret", "Cmd_GetSinnature", "Text_signature",
                                          "baseStringBox", "expectedBaseBox", "compareBaseStrings" };
}

// Tab from the first control goes through the table's controls in order, past
// the tab bar, and back to the first.
void TestKeyboard::focusOrder()
{
    QFETCH(int, tab);
    QFETCH(QString, paramTemplate);
    QFETCH(QStringList, order);

    // Nine pairs are built first, then the row's seven or two. Rows without a template leave the
    // explorer with nothing chosen and only box 0 in the order.
    if (!paramTemplate.isEmpty()) {
        showTab(2);
        loadTemplate("a=&b=&c=&d=&e=&f=&g=&h=&i"); // shrinking must keep the order too
        loadTemplate(paramTemplate);
    }
    showTab(tab);
    QWidget *first = widget(qPrintable(order.first()));
    first->setFocus(Qt::TabFocusReason);
    QCOMPARE(focusName(QApplication::focusWidget()), order.first());

    QStringList seen = { order.first() };
    // The limit ends the loop if the focus never returns: 7 controls allow 21 presses, which
    // leaves room for stops that are not listed, such as the tab bar.
    for (int presses = 0; presses < 3 * order.size(); ++presses) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        // Checked before appending, because the first control is already in the list.
        if (now == first)
            break;
        // Names starting with "qt_" belong to Qt's own widgets, here the tab bar, which takes the
        // focus but is not in the table.
        if (now && !now->objectName().startsWith("qt_"))
            seen.append(focusName(now));
    }
    QCOMPARE(seen, order);
    // The list can be right although the loop ran into its limit; this shows that the focus did
    // come round.
    QCOMPARE(QApplication::focusWidget(), first);

    // Shift+Tab walks the same way back.
    QStringList back;
    // Starts on the first control, so the presses meet the last one first. Prepending turns the
    // list back into table order. The first control is met at the very end and must be added
    // before the loop stops, the other way round from above.
    for (int presses = 0; presses < 3 * order.size(); ++presses) {
        // Qt reports Shift+Tab as the key Backtab with Shift held, so the test sends it that way.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QWidget *now = QApplication::focusWidget();
        if (now && !now->objectName().startsWith("qt_"))
            back.prepend(focusName(now));
        if (now == first)
            break;
    }
    QCOMPARE(back, order);
}

void TestKeyboard::tabLeavesMultiLineBox_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("next");
    QTest::newRow("Text_C") << 0 << "Text_C"
                            << "Check_pic";
    // The last control of its tab, so the focus goes on to the tab bar, given here by Qt's own
    // name for it.
    QTest::newRow("Text_R") << 0 << "Text_R"
                            << "qt_tabwidget_tabbar";
    QTest::newRow("Text1") << 1 << "Text1"
                           << "Cmd_GetOauth_token";
    QTest::newRow("Text_Test") << 2 << "Text_Test"
                               << "qt_tabwidget_tabbar";
    QTest::newRow("Text_Param") << 3 << "Text_Param"
                                << "Text_nonce";
}

void TestKeyboard::tabLeavesMultiLineBox()
{
    QFETCH(int, tab);
    QFETCH(QString, box);
    QFETCH(QString, next);
    showTab(tab);
    auto *edit = control<QPlainTextEdit>(m_window.get(), qPrintable(box));
    const QString text = "a=1&b=2\n第二行";
    setBoxText(edit, text);
    edit->setFocus(Qt::TabFocusReason);
    // At the end of the text a typed tab character would be added after the last line and change
    // the comparison below.
    edit->moveCursor(QTextCursor::End);

    QTest::keyClick(edit, Qt::Key_Tab);
    QCOMPARE(boxText(edit), text);
    QCOMPARE(focusName(QApplication::focusWidget()), next);

    // And back with Shift+Tab, still without a character typed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), edit);
    QCOMPARE(boxText(edit), text);
}

// Tab moves the focus away, so the box gets it back before each of the nine presses. The
// remaining-characters label is checked as well: it must still show the count for "hi" alone.
void TestKeyboard::ninePressesTypeNoTab()
{
    showTab(0);
    auto *text = control<QPlainTextEdit>(m_window.get(), "Text_C");
    text->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(text, "hi");
    for (int i = 0; i < 9; ++i) {
        text->setFocus(Qt::TabFocusReason);
        QTest::keyClick(text, Qt::Key_Tab);
    }
    QCOMPARE(text->toPlainText(), QString("hi"));
    QCOMPARE(control<QLabel>(m_window.get(), "Label_remind")->text(), QString("还可以输入137字"));
}

// "dialog", "browser", "signature" and "%E4%B8%AD" pick a check of their own in the test; other
// effects are the exact message expected. The Cmd_LoadAPI row relies on no list file being
// written, and the Cmd_Help row on no entry being chosen.
void TestKeyboard::enterClicksFocusedButton_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect");

    QTest::newRow("Cmd_Sel, Return") << 0 << "Cmd_Sel" << int(Qt::Key_Return) << "dialog";
    QTest::newRow("Cmd_SaveAppkey, Return") << 1 << "Cmd_SaveAppkey" << int(Qt::Key_Return) << "保存成功！";
    QTest::newRow("Cmd_SaveAppkey, keypad Enter")
        << 1 << "Cmd_SaveAppkey" << int(Qt::Key_Enter) << "保存成功！";
    QTest::newRow("Cmd_GetOauth_token, Return")
        << 1 << "Cmd_GetOauth_token" << int(Qt::Key_Return) << "browser";
    QTest::newRow("Cmd_LoadAPI, Return")
        << 2 << "Cmd_LoadAPI" << int(Qt::Key_Return) << "API接口列表文件丢失!";
    // The character 中 is the three bytes E4 B8 AD in UTF-8, each written as a percent escape.
    QTest::newRow("Cmd_utf8Encode, Return") << 2 << "Cmd_utf8Encode" << int(Qt::Key_Return) << "%E4%B8%AD";
    QTest::newRow("Cmd_Help, keypad Enter")
        << 2 << "Cmd_Help" << int(Qt::Key_Enter) << "还没有选择API接口，请先在列表中选择一个。";
    QTest::newRow("Cmd_GetSinnature, Return")
        << 3 << "Cmd_GetSinnature" << int(Qt::Key_Return) << "signature";
}

void TestKeyboard::enterClicksFocusedButton()
{
    QFETCH(int, tab);
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QString, effect);
    showTab(tab);
    // Filled for all rows, though only the encode button's result is compared with it.
    setBoxText(widget("Text_utf8"), "中");
    auto *target = control<QAbstractButton>(m_window.get(), qPrintable(button));
    QSignalSpy clicked(target, &QAbstractButton::clicked);
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key));

    // One press must give one click; a key handled both by the button and by the window would
    // count twice.
    QCOMPARE(clicked.count(), 1);
    if (effect == "dialog")
        QCOMPARE(m_rig.ui->dialogs.size(), 1);
    else if (effect == "browser")
        QCOMPARE(m_rig.ui->openedUrls.size(), 1);
    else if (effect == "%E4%B8%AD")
        QCOMPARE(boxText(widget("Text_utf8encode")), effect);
    else if (effect == "signature")
        QCOMPARE(boxText(widget("Text_signature")).size(), 28); // Base64 of 20 bytes
    else
        QCOMPARE(m_rig.ui->messages, QStringList { effect });
}

void TestKeyboard::ctrlEnterPublishes_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("publishes");
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << true;
    // A real keypad Enter also carries the keypad modifier, so a shortcut that compares modifiers
    // exactly would miss it.
    QTest::newRow("Ctrl+keypad Enter")
        << int(Qt::Key_Enter) << int(Qt::ControlModifier | Qt::KeypadModifier) << true;
    QTest::newRow("Return alone breaks the line") << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
    QTest::newRow("Shift+Return breaks the line") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false;
}

void TestKeyboard::ctrlEnterPublishes()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, publishes);
    showTab(0);
    auto *text = control<QPlainTextEdit>(m_window.get(), "Text_C");
    text->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(text, "hi");

    QTest::keyClick(text, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    if (publishes) {
        QCOMPARE(m_rig.server->requests().size(), 1);
        QCOMPARE(m_rig.server->requests().first().path(), QByteArray("/api/t/add"));
        // The whole body is compared: "content=hi" with nothing after it shows that the shortcut
        // did not put a line break into the post first.
        QCOMPARE(QString::fromUtf8(m_rig.server->requests().first().body),
            QString("clientip=&content=hi&format=json&jing=&syncflag=1&wei="));
        QCOMPARE(text->toPlainText(), QString("hi"));
        QCOMPARE(boxText(widget("Text_R")), QString("{\"ret\":0}"));
    } else {
        QCOMPARE(m_rig.server->requests().size(), 0);
        // toPlainText() gives "\n" both for a new paragraph and for the line separator of
        // Shift+Return, so one expected text fits both rows.
        QCOMPARE(text->toPlainText(), QString("hi\n"));
    }
    QCOMPARE(m_rig.ui->messages, QStringList());
}

// The parameter box is named without an index because it is looked up by its object name.
void TestKeyboard::ctrlTabChangesTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("focused");
    QTest::newRow("from the post box") << 0 << "Text_C";
    QTest::newRow("from the answer box of step 1") << 1 << "Text1";
    QTest::newRow("from a parameter box") << 2 << "Text_ParamValue";
    QTest::newRow("from the parameter text, to the first tab") << 3 << "Text_Param";
}

void TestKeyboard::ctrlTabChangesTab()
{
    QFETCH(int, tab);
    QFETCH(QString, focused);
    showTab(tab);
    QWidget *box = widget(qPrintable(focused));
    box->setFocus(Qt::TabFocusReason);
    const QString before = boxText(box);
    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
    // Four tabs in a ring: from tab 3 the next is (3 + 1) % 4 = 0.
    QCOMPARE(control<QTabWidget>(m_window.get(), "SSTab1")->currentIndex(), (tab + 1) % 4);
    // The text must be the same as before, so the box did not take the key as a tab character.
    QCOMPARE(boxText(box), before);
}

QTEST_MAIN(TestKeyboard)
#include "tst_gui_keyboard.moc"
