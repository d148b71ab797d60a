// SPDX-License-Identifier: MIT
// The main window: its controls, opening and closing, and what it does while
// a request runs.
#include "client/clsKivo.h"
#include "common/ClientFields.h"
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"
#include "modules/Module_ini.h"
#include "platform/Dictionary.h"
#include "platform/XmlHttp.h"
#include "platform/gui/DocumentView.h"
#include "platform/gui/PictureView.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using namespace kivo;
using namespace kivotest;

namespace {

// Opens the main window on a temporary settings folder and drives it through its named controls,
// checking the settings file, the layout, error messages and the behaviour during a request.
// init() and cleanup() give each test its own folder, recorder and window, and a test plants its
// setting.ini before open() because the window reads it while being built. The rows of controls()
// only read, so they share one window with a folder of its own. The request tests run a local
// server inside the test process and act on the window while send() has not yet returned.
const QStringList kSixteenKeys = { "baseUrl", "request_tokenUrl", "authorizeUrl", "tokenUrl", "App_Key",
    "App_Secret", "redirect_uri", "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
    "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" };
// mid(7) leaves out the seven settings from baseUrl to redirect_uri and keeps the nine values from
// oauth_token to getTokenTime. The order of the full list matters twice: for this cut and for the
// file that firstStart() expects.
const QStringList kNineTokens = kSixteenKeys.mid(7);

using kivotest::fileBytes;
using kivotest::gbk;
using kivotest::putFile;
using kivotest::textFromGbk;

// Makes files with CRLF and LF compare equal: "a\r\nb\r\n" gives "a" and "b". Empty lines at the
// end are dropped, those in between stay, and empty input gives an empty list.
QStringList lines(const QByteArray &bytes)
{
    QStringList result = textFromGbk(bytes).split('\n');
    for (QString &line : result)
        if (line.endsWith('\r'))
            line.chop(1);
    while (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

// Returns a reference into the client, so tests can set a value by its key as well as read it.
QString &field(clsKivo &client, const QString &key)
{
    return clientField(client, key);
}

// A settings file with every key set, another section and a comment, CRLF.
QByteArray fullSettings()
{
    // The first section has a baseUrl too, so code that ignored section names would read or change
    // the wrong line.
    QString text = "; installed by the administrator\r\n[其他]\r\nbaseUrl=elsewhere\r\n[微博]\r\n";
    for (const QString &key : kSixteenKeys)
        text += key + "=old-" + key + "\r\n";
    // The prefix "old-" occurs only in values, so these replacements leave the key names alone.
    // The Chinese characters make the GBK round trip part of the test.
    text.replace("old-App_Secret", "秘密S3");
    text.replace("old-oauth_verifier", "验证123");
    text.replace("old-getTokenTime", "2012-05-06 07:08:09");
    // With another section after it, [微博] does not end at the end of the file, so a write that
    // appended there would be noticed.
    text += "[尾]\r\nx=1\r\n";
    return gbk(text);
}

// Gives the text by which controls() recognises a widget. The two views come first because they
// answer with an address; a view that is also a label or a text box would otherwise be caught by a
// later cast.
QString captionOf(QWidget *w)
{
    if (auto *doc = qobject_cast<DocumentView *>(w))
        return doc->address();
    if (auto *pic = qobject_cast<PictureView *>(w))
        return pic->address();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return plain->toPlainText();
    // A list has no caption, so its row count stands in for it, "0" for an empty one.
    if (auto *list = qobject_cast<QListView *>(w))
        return QString::number(list->model()->rowCount());
    return "?";
}

} // namespace

// Holds two kinds of window: m_window, made new by each test that calls open(), and m_shared, made
// once for the table of controls. Tests that type, close or resize use the first.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase();

    void firstStart();
    void startAndCloseKeepsEveryByte();
    void closeWritesTheNineTokens();
    void closeWriteFailure_data();
    void closeWriteFailure();
    void controls_data();
    void controls();
    void layout_data();
    void layout();
    void additionsTakeNoRoom_data();
    void additionsTakeNoRoom();
    void scrollBarsAndMask();
    void twips_data();
    void twips();
    void parameterPairZero();
    void runHandlerShowsOneMessage_data();
    void runHandlerShowsOneMessage();
    void busyDropsInput();
    void closeWhileRequestRuns_data();
    void closeWhileRequestRuns();

private:
    QString iniFile() const { return m_dir->path() + "/setting.ini"; }
    // Searches m_window, so open() must have run. Tests on the shared window search that one
    // directly.
    template <typename T> T *find(const char *name) const { return control<T>(m_window.get(), name); }
    void open() { m_window = std::make_unique<Form_Weibo>(); }

    // One freshly opened window that the read-only table rows share.
    Form_Weibo *sharedWindow()
    {
        // Built on the first call and reused for the later rows, which saves opening a window for
        // each control. A null result means the temporary folder could not be made, and the caller
        // has to check for it.
        if (!m_shared) {
            if (!m_sharedDir.isValid())
                return nullptr;
            Form_Weibo::setAppDirForTests(m_sharedDir.path());
            m_shared = std::make_unique<Form_Weibo>();
            // The shared window has its folder by now. Pointing back keeps a later open() in the
            // same test on the folder that init() made.
            Form_Weibo::setAppDirForTests(m_dir->path());
        }
        return m_shared.get();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RecordingUi> m_ui;
    std::unique_ptr<Form_Weibo> m_window;
    // Declared before m_shared, so it is destroyed after it and the folder outlives the window
    // that uses it.
    QTemporaryDir m_sharedDir;
    std::unique_ptr<Form_Weibo> m_shared;
};

void TestWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Must be set before open(), or the window would look for its settings in some other folder.
    Form_Weibo::setAppDirForTests(m_dir->path());
    m_ui = std::make_unique<RecordingUi>();
}

void TestWindow::cleanup()
{
    m_window.reset();
    m_ui.reset();
    // The read-only row of closeWriteFailure() takes the write bit away. Without it the folder's
    // contents could not be deleted, and the temporary folder would stay on disk.
    if (m_dir)
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_dir.reset();
    Form_Weibo::setAppDirForTests(QString());
}

// Runs once after the last test. By then later windows have moved the process-wide settings path
// to folders that are already deleted, while the shared window, if one was made, is still there.
void TestWindow::cleanupTestCase()
{
    // The settings path belongs to the program, not to a window: point it back.
    setIniPath(m_sharedDir.filePath("setting.ini"));
    m_shared.reset();
}

void TestWindow::firstStart()
{
    open();
    // The state is a set of flags, so the test looks for the maximized bit and leaves others open.
    QVERIFY(m_window->windowState() & Qt::WindowMaximized);
    QCOMPARE(m_window->windowTitle(), QString("微博"));
    QCOMPARE(iniPath(), iniFile());

    auto *tabs = find<QTabWidget>("SSTab1");
    QVERIFY(tabs);
    QCOMPARE(tabs->currentIndex(), 2);
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("演示API接口"));

    QCOMPARE(m_window->web()->address(), QString("about:blank"));
    QVERIFY(!m_window->web()->hasPicture());
    QCOMPARE(m_window->web3()->address(), QString("about:blank"));
    QCOMPARE(m_window->web3()->bodyHtml(), QString());
    QCOMPARE(m_window->web3()->toPlainText(), QString());

    QCOMPARE(find<QLineEdit>("Txt_AppKey")->text(), QString());
    QCOMPARE(find<QLineEdit>("Txt_AppSecret")->text(), QString());
    QCOMPARE(find<QLabel>("Label_remind")->text(), QString("还可以输入139字"));
    for (const QString &key : kSixteenKeys)
        QVERIFY2(field(m_window->client(), key).isEmpty(), qPrintable(key));

    // A first start writes the section line and sixteen lines with nothing after the equals sign,
    // in the order of the list.
    QStringList expected = { "[微博]" };
    for (const QString &key : kSixteenKeys)
        expected.append(key + "=");
    QCOMPARE(lines(fileBytes(iniFile())), expected);
    // Qt reports the owner's rights and those of the current user separately, so mode 0600 appears
    // as four flags. A right for group or others would break the equality.
    QCOMPARE(QFile::permissions(iniFile()),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    m_window->close();
    QVERIFY(m_window->isClosed());
    // Closing with empty tokens must leave the sixteen lines as they were, neither doubled nor
    // removed.
    QCOMPARE(lines(fileBytes(iniFile())), expected);
    QCOMPARE(m_ui->messages, QStringList());
}

void TestWindow::startAndCloseKeepsEveryByte()
{
    const QByteArray before = fullSettings();
    putFile(iniFile(), before);
    open();
    QCOMPARE(m_window->client().c_oauth_verifier, QString("验证123"));
    QCOMPARE(m_window->client().c_getTokenTime, QString("2012-05-06 07:08:09"));
    // A lookup that took the first baseUrl in the file would give "elsewhere" here.
    QCOMPARE(m_window->client().c_baseUrl, QString("old-baseUrl"));
    QCOMPARE(find<QLineEdit>("Txt_AppKey")->text(), QString("old-App_Key"));
    QCOMPARE(find<QLineEdit>("Txt_AppSecret")->text(), QString("秘密S3"));
    m_window->close();
    QVERIFY(m_window->isClosed());
    // Compares raw bytes instead of lines(), so the comment, the other sections, the line ends and
    // the encoding all have to survive a close that changes no value.
    QCOMPARE(fileBytes(iniFile()), before);
}

void TestWindow::closeWritesTheNineTokens()
{
    putFile(iniFile(), fullSettings());
    open();
    clsKivo &client = m_window->client();
    // All sixteen values change in memory, but only the nine tokens may reach the file. The first
    // seven must keep their old text there.
    for (const QString &key : kSixteenKeys)
        field(client, key) = "new-" + key;
    client.c_getTokenTime = "2024-01-02 03:04:05";
    m_window->close();
    QVERIFY(!m_window->isVisible());

    QString text = textFromGbk(fullSettings());
    for (const QString &key : kNineTokens) {
        // The leading line break ties the match to the start of a line, and the equals sign keeps
        // oauth_token from matching oauth_token_secret. Starting at [微博] passes over the section
        // before it. Adding 2 steps over the line break itself, so that it stays in the text.
        const int at = text.indexOf("\r\n" + key + "=", text.indexOf("[微博]")) + 2;
        const int end = text.indexOf("\r\n", at);
        text.replace(at, end - at, key + "=" + field(client, key));
    }
    QCOMPARE(textFromGbk(fileBytes(iniFile())), text);

    // Closing again writes nothing more.
    client.c_oauth_token = "later";
    m_window->close();
    // Destroying the window comes before the comparison, so a second write from the destructor
    // would be caught as well.
    m_window.reset();
    QCOMPARE(textFromGbk(fileBytes(iniFile())), text);
}

void TestWindow::closeWriteFailure_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("unsaved");
    // A folder in the file's place can be neither read nor replaced by a file, so all nine tokens
    // count as unsaved.
    QTest::newRow("settings path is a folder") << "folder" << kNineTokens;
    QTest::newRow("read-only folder") << "read-only" << kNineTokens;
    // The token's secret stays out with it: the pair signs only together.
    QTest::newRow("token with a line break")
        << "line break" << QStringList { "access_token", "access_token_secret", "getTokenTime" };
}

void TestWindow::closeWriteFailure()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, unsaved);
    // Root may write into a folder without write permission, so the failure this row needs would
    // not happen.
    if (fault == "read-only" && ::geteuid() == 0)
        QSKIP("permissions do not bind root");

    if (fault == "folder")
        QVERIFY(QDir().mkdir(iniFile()));
    else
        putFile(iniFile(), fullSettings());
    open();
    // Done after open(), so the start is an ordinary one and only the write at close fails. The
    // folder loses its write bit and the file does not, so the row depends on saving having to
    // create something in that folder.
    if (fault == "read-only")
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    clsKivo &client = m_window->client();
    for (const QString &key : kNineTokens)
        field(client, key) = "new-" + key;
    if (fault == "line break") {
        // Written as it stands, this value would end its own line and begin a second App_Key line,
        // which the checks below rule out.
        client.c_access_token = "evil\r\nApp_Key=stolen";
        // Built from parts because a NUL inside a literal would end the string there. The result
        // has three characters, and the time has to be left out of the file like the token.
        client.c_getTokenTime = QString("a") + QChar(0) + "b";
    }
    // Shown first, so that being invisible after close() is a real change.
    m_window->show();
    m_window->close();

    QVERIFY(m_window->isClosed());
    QVERIFY(!m_window->isVisible());
    // However many tokens fail, the user gets a single message, and the window closes all the
    // same.
    QCOMPARE(m_ui->messages.size(), 1);
    const QString message = m_ui->messages.first();
    QVERIFY2(message.contains(iniFile()), qPrintable(message));
    // This is a plain substring search, and access_token is also part of access_token_secret. That
    // does no harm as long as both are saved or both unsaved in a row, as they are in these three.
    for (const QString &key : kNineTokens)
        QCOMPARE(message.contains(key), unsaved.contains(key));

    if (fault == "line break") {
        const QStringList now = lines(fileBytes(iniFile()));
        QVERIFY(now.contains("App_Key=old-App_Key"));
        QVERIFY(!now.contains("App_Key=stolen"));
        // The old pair stays together in the file, while tokens with nothing wrong, such as
        // oauth_token, are still saved.
        QVERIFY(now.contains("access_token=old-access_token"));
        QVERIFY(now.contains("access_token_secret=old-access_token_secret"));
        QVERIFY(now.contains("oauth_token=new-oauth_token"));
    }
}

void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("frame"); // empty: directly on the tab
    QTest::addColumn<int>("tab");

    // The control's name serves as the row's tag too, so a failure names the control directly.
    const auto row
        = [](const char *name, const char *kind, const QString &caption, const char *frame, int tab) {
              QTest::newRow(name) << QString(name) << QString(kind) << caption << QString(frame) << tab;
          };
    row("Frame1", "QGroupBox", "发微博", "", 0);
    row("Text_C", "QPlainTextEdit", "", "Frame1", 0);
    row("Label_remind", "QLabel", "还可以输入139字", "Frame1", 0);
    row("Check_pic", "QCheckBox", "配图", "Frame1", 0);
    row("Label6", "QLabel", "图片", "Frame1", 0);
    row("Text_PicLocation", "QLineEdit", "", "Frame1", 0);
    row("Label7", "QLabel", "类型", "Frame1", 0);
    row("Text_PicType", "QLineEdit", "", "Frame1", 0);
    row("Cmd_Sel", "QPushButton", "...", "Frame1", 0);
    row("Cmd_Publish", "QPushButton", "发布", "Frame1", 0);
    row("Web", "kivo::PictureView", "about:blank", "Frame1", 0);
    row("Frame3", "QGroupBox", "结果", "", 0);
    row("Text_R", "QPlainTextEdit", "", "Frame3", 0);

    row("Frame8", "QGroupBox", "初始APPKEY", "", 1);
    row("Label4", "QLabel", "APPKEY", "Frame8", 1);
    row("Txt_AppKey", "QLineEdit", "", "Frame8", 1);
    row("Label5", "QLabel", "AppSecret", "Frame8", 1);
    row("Txt_AppSecret", "QLineEdit", "", "Frame8", 1);
    row("Cmd_SaveAppkey", "QPushButton", "保存", "Frame8", 1);
    row("Frame7", "QGroupBox", "演示授权过程，实际应用第1 2可以放在一起，3 4 也可以放在一起", "", 1);
    row("Cmd_GetRequest_token", "QPushButton", "1.获取requestToken", "Frame7", 1);
    row("Cmd_GetOauth_token", "QPushButton", "2.用户授权->获取oauth_token", "Frame7", 1);
    row("Label1", "QLabel", "请输入网页中的验证码", "Frame7", 1);
    row("Text_vcode", "QLineEdit", "", "Frame7", 1);
    row("Cmd_GetToken", "QPushButton", "3.获取access_token", "Frame7", 1);
    row("Cmd_GetOauth2", "QPushButton", "4.获取oauth2授权", "Frame7", 1);
    row("Text1", "QPlainTextEdit", "", "Frame7", 1);
    // The caption says 无 for each token because the shared window starts on an empty folder.
    // Values in its settings file would change this text.
    row("tokenStateLine", "QLabel", "令牌：request token 无，access token 无，OAuth2 令牌 无", "Frame7", 1);

    row("Frame2", "QGroupBox", "API接口", "", 2);
    row("List_API", "QListView", "0", "Frame2", 2);
    row("apiFilterBox", "QLineEdit", "", "Frame2", 2);
    row("Cmd_LoadAPI", "QPushButton", "载入API接口", "Frame2", 2);
    row("Cmd_Clear", "QPushButton", "清除", "Frame2", 2);
    // This frame lies inside Frame2. The controls in it name Frame4, since controls() compares
    // with the nearest frame only.
    row("Frame4", "QGroupBox", "UTF-8转化", "Frame2", 2);
    row("Label2", "QLabel", "原", "Frame4", 2);
    row("Text_utf8", "QLineEdit", "", "Frame4", 2);
    row("Label3", "QLabel", "转", "Frame4", 2);
    row("Text_utf8encode", "QLineEdit", "", "Frame4", 2);
    row("Cmd_utf8Encode", "QPushButton", "转换", "Frame4", 2);
    row("Cmd_utf8Decode", "QPushButton", "反转", "Frame4", 2);
    row("Frame_param", "QGroupBox", "参数", "", 2);
    row("label_ParamName", "QLabel", "参数名", "Frame_param", 2);
    row("Text_ParamValue", "QLineEdit", "", "Frame_param", 2);
    row("Frame5", "QGroupBox", "结果", "", 2);
    row("Text_Test", "QPlainTextEdit", "", "Frame5", 2);
    row("Cmd_Test", "QPushButton", "测试结果", "", 2);
    row("Cmd_Help", "QPushButton", "官方对该接口说明", "", 2);
    row("Frame6", "QGroupBox", "参数说明", "", 2);
    row("Web3", "kivo::DocumentView", "about:blank", "Frame6", 2);

    row("Frame9", "QGroupBox", "signature", "", 3);
    row("Label8", "QLabel", "网址", "Frame9", 3);
    row("Text_Url", "QLineEdit", "", "Frame9", 3);
    row("Label9", "QLabel", "参数", "Frame9", 3);
    row("Text_Param", "QPlainTextEdit", "", "Frame9", 3);
    row("Label10", "QLabel", "随机数", "Frame9", 3);
    row("Text_nonce", "QLineEdit", "", "Frame9", 3);
    row("Label11", "QLabel", "邮戳", "Frame9", 3);
    row("Text_timestamp", "QLineEdit", "", "Frame9", 3);
    row("Label12", "QLabel", "appkey", "Frame9", 3);
    row("Text_Appkey", "QLineEdit", "", "Frame9", 3);
    row("Label13", "QLabel", "secret", "Frame9", 3);
    row("Text_secret", "QLineEdit", "", "Frame9", 3);
    row("Cmd_GetSinnature", "QPushButton", "计算", "Frame9", 3);
    row("Text_signature", "QLineEdit", "", "Frame9", 3);
}

void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, frame);
    QFETCH(int, tab);

    Form_Weibo *window = sharedWindow();
    QVERIFY(window);
    // Exactly one match is required: other tests find controls by name and would not notice a
    // second widget carrying it.
    const QList<QWidget *> found = window->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *control = found.first();
    // Checks the class by name and accepts subclasses, so the table needs the namespace for the
    // program's own views.
    QVERIFY2(control->inherits(kind.toLatin1()), control->metaObject()->className());
    QCOMPARE(captionOf(control), caption);

    auto *tabs = window->findChild<QTabWidget *>("SSTab1");
    QCOMPARE(tabs->count(), 4);
    QVERIFY(tabs->widget(tab)->isAncestorOf(control));

    // Screen readers and automation know it by its caption, or a box by the
    // caption of the label beside it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    const QString spoken = accessible->text(QAccessible::Name);
    QVERIFY2(!spoken.isEmpty(), qPrintable(name));
    // A PictureView passes the cast to QLabel but has an address and no caption, so it is left out
    // here. It only needs some spoken name.
    const bool captioned = qobject_cast<QGroupBox *>(control) || qobject_cast<QAbstractButton *>(control)
        || (qobject_cast<QLabel *>(control) && !qobject_cast<PictureView *>(control));
    if (captioned)
        QCOMPARE(spoken, caption);
    // Where a label is set as the control's buddy, the spoken name has to be the label's text, for
    // instance 网址 for a box with that label beside it.
    for (const QLabel *label : window->findChildren<QLabel *>())
        if (label->buddy() == control)
            QCOMPARE(spoken, label->text());

    // The nearest frame around the control is the one the table names.
    QGroupBox *around = nullptr;
    // Climbs from the parent upwards and stops at the first group box. If there is none up to the
    // window, the pointer stays null and the name compares as empty, which the table uses for
    // controls directly on a tab.
    for (QWidget *w = control->parentWidget(); w && !around; w = w->parentWidget())
        around = qobject_cast<QGroupBox *>(w);
    QCOMPARE(around ? around->objectName() : QString(), frame);
}

void TestWindow::layout_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QSize>("size");
    const QStringList tabs = { "发微博", "演示授权过程", "演示API接口", "计算signature" };
    // 1024 x 700: what a maximized window keeps of a 1024 x 768 screen.
    for (const QSize size : { QSize(1280, 800), QSize(1024, 700) })
        for (int tab = 0; tab < tabs.size(); ++tab)
            QTest::newRow(
                qPrintable(QString("%1 at %2x%3").arg(tabs[tab]).arg(size.width()).arg(size.height())))
                << tab << size;
}

// Every control fits its caption, lies inside its parent and the window, and
// overlaps none of its named siblings.
void TestWindow::layout()
{
    QFETCH(int, tab);
    QFETCH(QSize, size);
    open();
    // A window whose contents need more than this could not shrink to the size, and the later
    // checks would measure something else.
    QVERIFY(m_window->minimumSizeHint().width() <= size.width());
    QVERIFY(m_window->minimumSizeHint().height() <= size.height());
    // The window opens maximized; unless it leaves that state, resize() does not settle its size.
    m_window->setWindowState(Qt::WindowNoState);
    m_window->resize(size);
    auto *tabs = find<QTabWidget>("SSTab1");
    tabs->setCurrentIndex(tab);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // Lets pending layout work finish, so that the geometry read below is final.
    QCoreApplication::processEvents();
    QCOMPARE(m_window->size(), size);

    QList<QWidget *> controls;
    // Names beginning with qt_ belong to helper widgets inside Qt's own controls, such as scroll
    // areas, and hidden widgets have no place to check.
    for (QWidget *w : tabs->widget(tab)->findChildren<QWidget *>())
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && w->isVisible())
            controls.append(w);
    // Guards the loop: with an empty or nearly empty list the checks would pass without having
    // looked at much.
    QVERIFY(controls.size() >= 8);

    for (QWidget *w : controls) {
        const QString name = w->objectName();
        QVERIFY2(!w->rect().isEmpty(), qPrintable(name));
        // geometry() is given in the parent's coordinates, so it is compared with the parent's
        // rect(), which starts at 0,0. The next check maps the same control to the window, where a
        // clipped parent would show.
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
        const QRect inWindow(w->mapTo(m_window.get(), QPoint(0, 0)), w->size());
        QVERIFY2(m_window->rect().contains(inWindow), qPrintable(name));
        if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w))
            QVERIFY2(w->width() >= w->minimumSizeHint().width(), qPrintable(name));
        if (auto *box = qobject_cast<QGroupBox *>(w))
            QVERIFY2(box->width() > box->fontMetrics().horizontalAdvance(box->title()), qPrintable(name));
        // Only widgets with the same parent are compared, since a frame is meant to cover its own
        // children. Edges that merely touch do not count as an intersection.
        for (QWidget *other : controls)
            if (other != w && other->parentWidget() == w->parentWidget())
                QVERIFY2(!w->geometry().intersects(other->geometry()),
                    qPrintable(name + " overlaps " + other->objectName()));
    }
}

void TestWindow::additionsTakeNoRoom_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("addition");
    QTest::addColumn<QSize>("size");
    for (const QSize size : { QSize(1280, 800), QSize(1024, 700) }) {
        const QString at = QString(" at %1x%2").arg(size.width()).arg(size.height());
        // The index before the name is the tab the control sits on: 1 for the token line and 2 for
        // the filter box.
        QTest::newRow(qPrintable("token line" + at)) << 1 << "tokenStateLine" << size;
        QTest::newRow(qPrintable("API filter" + at)) << 2 << "apiFilterBox" << size;
    }
}

// A control added beside the designed ones sits in room they leave: with it
// hidden, every other control of the tab stands exactly where it stood.
void TestWindow::additionsTakeNoRoom()
{
    QFETCH(int, tab);
    QFETCH(QString, addition);
    QFETCH(QSize, size);
    open();
    m_window->setWindowState(Qt::WindowNoState);
    m_window->resize(size);
    auto *tabs = find<QTabWidget>("SSTab1");
    tabs->setCurrentIndex(tab);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCoreApplication::processEvents();

    QWidget *added = find<QWidget>(qPrintable(addition));
    // If the control were hidden from the start, hiding it would change nothing and the comparison
    // would prove nothing.
    QVERIFY(added->isVisible());
    // Maps each visible named control to its rectangle in window coordinates, so a control also
    // counts as moved when the frame around it moves.
    const auto places = [&] {
        QMap<QString, QRect> result;
        for (QWidget *w : tabs->widget(tab)->findChildren<QWidget *>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_") && w->isVisible())
                result.insert(w->objectName(), QRect(w->mapTo(m_window.get(), QPoint(0, 0)), w->size()));
        return result;
    };
    QMap<QString, QRect> with = places();
    QVERIFY(with.size() >= 8);
    // The second measurement skips hidden widgets, so the control has to leave the first map for
    // the two to be comparable.
    with.remove(addition);
    added->hide();
    // Hiding a widget only schedules a new layout. Measured without this turn of the event loop,
    // the others would seem to stand still even if they were about to move.
    QCoreApplication::processEvents();
    QCOMPARE(places(), with);
}

void TestWindow::scrollBarsAndMask()
{
    putFile(iniFile(), gbk("[微博]\nApp_Secret=s3cr3t密\n"));
    open();
    for (const char *name : { "Text_R", "Text_Test" }) {
        auto *box = find<QPlainTextEdit>(name);
        QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    }
    auto *text1 = find<QPlainTextEdit>("Text1");
    QCOMPARE(text1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    auto *secret = find<QLineEdit>("Txt_AppSecret");
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    QCOMPARE(secret->text(), QString("s3cr3t密"));
    // The secret has seven characters, 密 being one of them, and the mask shows one sign for each.
    QCOMPARE(secret->displayText().size(), 7);
    // Looks for each character on its own, so a mask that let even one of them through would fail.
    for (const QChar c : QString("s3cr3t密"))
        QVERIFY(!secret->displayText().contains(c));
    QTest::keyClicks(secret, "xy");
    // Typing extends the real text behind the mask, so the box can still be edited while it hides
    // its content.
    QCOMPARE(secret->text(), QString("s3cr3t密xy"));
    QVERIFY(!secret->displayText().contains('x'));
}

void TestWindow::twips_data()
{
    QTest::addColumn<int>("twips");
    QTest::addColumn<int>("pixels"); // at 96 dots per inch
    // A twip is 1/1440 inch, so at 96 dots per inch a pixel is 15 twips. The two rows around half
    // a pixel fix the rounding: 7/15 is 0.47 and gives 0, 8/15 is 0.53 and gives 1.
    QTest::newRow("one inch") << 1440 << 96;
    QTest::newRow("one pixel") << 15 << 1;
    QTest::newRow("below half a pixel") << 7 << 0;
    QTest::newRow("above half a pixel") << 8 << 1;
    QTest::newRow("label left") << 240 << 16;
    QTest::newRow("box width") << 1575 << 105;
    QTest::newRow("frame height") << 2295 << 153;
}

void TestWindow::twips()
{
    QFETCH(int, twips);
    QFETCH(int, pixels);
    open();
    // twipsToPixels() depends on the screen's resolution, so on another one the table's pixel
    // numbers would not hold.
    if (m_window->logicalDpiX() != 96)
        QSKIP("the table is for 96 dots per inch");
    QCOMPARE(m_window->twipsToPixels(twips), pixels);
}

void TestWindow::parameterPairZero()
{
    open();
    auto *frame = find<QGroupBox>("Frame_param");
    auto *label = frame->findChild<QLabel *>("label_ParamName");
    auto *box = frame->findChild<QLineEdit *>("Text_ParamValue");
    QVERIFY(label && box);
    // Label and box of one pair carry the same index, and this pair has index 0.
    QCOMPARE(label->property("index"), QVariant(0));
    QCOMPARE(box->property("index"), QVariant(0));
    QCOMPARE(label->parentWidget(), box->parentWidget());
    // The frame's layout must not manage the label, or it would replace the fixed position checked
    // below.
    QVERIFY(!frame->layout() || frame->layout()->indexOf(label) < 0);

    const auto px = [this](int twips) { return m_window->twipsToPixels(twips); };
    QCOMPARE(label->geometry(), QRect(px(240), px(240), px(855), px(255)));
    QCOMPARE(box->geometry(), QRect(px(1200), px(240), px(1575), px(270)));
    // The checks above convert both sides with the same function. These plain numbers also catch a
    // wrong conversion: 855/15 is 57, 1200/15 is 80 and 270/15 is 18.
    if (m_window->logicalDpiX() == 96) {
        QCOMPARE(label->geometry(), QRect(16, 16, 57, 17));
        QCOMPARE(box->geometry(), QRect(80, 16, 105, 18));
    }

    // Room for rows of three pairs, the third box ending at 7795 twips, and for
    // the designed height of the frame, on a 1280x800 screen.
    QVERIFY(m_window->minimumSizeHint().width() <= 1280);
    QVERIFY(m_window->minimumSizeHint().height() <= 760);
    m_window->setWindowState(Qt::WindowNoState);
    m_window->resize(1280, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    find<QTabWidget>("SSTab1")->setCurrentIndex(2);
    QWidget *pairs = label->parentWidget();
    // The third box starts at 6220 twips and is 1575 wide. The sum of 7795 is converted in one
    // step, 519.67 rounded to 520 at 96 dots per inch, so no second rounding comes in.
    QVERIFY(pairs->width() >= px(6220 + 1575));
    QVERIFY(pairs->height() >= px(2295));
    // contentsRect() is what the group box leaves inside its margins, so the pairs must not reach
    // into its border or title. The long message prints both rectangles when they do.
    QVERIFY2(frame->contentsRect().contains(pairs->geometry()),
        qPrintable(QString("%1 %2 %3 %4 in %5 %6 %7 %8")
                       .arg(pairs->x())
                       .arg(pairs->y())
                       .arg(pairs->width())
                       .arg(pairs->height())
                       .arg(frame->contentsRect().x())
                       .arg(frame->contentsRect().y())
                       .arg(frame->contentsRect().width())
                       .arg(frame->contentsRect().height())));
}

void TestWindow::runHandlerShowsOneMessage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("transport failure") << "http"
                                       << "Connection refused";
    QTest::newRow("duplicate parameter") << "dictionary"
                                         << "参数“a”已经存在。";
    QTest::newRow("other failure") << "std"
                                   << "bad 数据";
    QTest::newRow("out of memory") << "memory"
                                   << "内存不足，操作没有完成。";
    QTest::newRow("no failure") << "none"
                                << "";
}

void TestWindow::runHandlerShowsOneMessage()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    open();
    // Shows that the function really ran. Without it, the row with no failure would also pass if
    // runHandler() did nothing.
    bool ranToThrow = false;
    m_window->runHandler([&] {
        ranToThrow = true;
        if (kind == "http")
            throw HttpError("Connection refused");
        // Adding the key "a" a second time throws, so this row takes its text from the
        // dictionary's own exception and not from a string thrown here.
        if (kind == "dictionary") {
            Dictionary d;
            d.add("a", "1");
            d.add("a", "2");
        }
        if (kind == "std")
            throw std::runtime_error("bad 数据");
        if (kind == "memory")
            throw std::bad_alloc();
    });
    QVERIFY(ranToThrow);
    // An empty expectation stands for no message at all, not for one empty message.
    QCOMPARE(m_ui->messages, expected.isEmpty() ? QStringList() : QStringList { expected });
    // A failing handler costs the user one action and must not end the window.
    QVERIFY(!m_window->isClosed());
}

void TestWindow::busyDropsInput()
{
    open();
    m_window->resize(1280, 800);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *button = find<QPushButton>("Cmd_Clear");
    auto *line = find<QLineEdit>("Text_utf8");
    QSignalSpy clicked(button, &QAbstractButton::clicked);

    // Posts the events instead of sending them, so that they wait in the event loop like real
    // input and are delivered while the request runs. Qt deletes posted events itself, which is
    // why they are made with new. A press and a release at the centre make one click.
    const auto postInput = [&] {
        const QPointF at = QRectF(button->rect()).center();
        const QPointF global = button->mapToGlobal(at);
        QCoreApplication::postEvent(button,
            new QMouseEvent(
                QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button,
            new QMouseEvent(
                QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(line, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    };

    FakeServer server;
    QVERIFY(server.listen());
    QString statusWhileBusy;
    Qt::CursorShape cursorWhileBusy = Qt::ArrowCursor;
    // Runs while send() below is still waiting for its answer. The status text and the cursor are
    // only noted here and compared after the request is over.
    server.setRawHandler([&](QTcpSocket *socket, const RecordedRequest &) {
        statusWhileBusy = m_window->statusBar()->currentMessage();
        // There is no override cursor unless someone has set one, so the pointer is tested first;
        // the arrow then stays as the noted value.
        if (QApplication::overrideCursor())
            cursorWhileBusy = QApplication::overrideCursor()->shape();
        postInput();
        // Answer only after the posted input has been through the event loop.
        QMetaObject::invokeMethod(
            socket,
            [socket] {
                // The declared length of 4 is that of "late", so the client knows the answer is
                // complete.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nlate");
            },
            Qt::QueuedConnection);
    });

    const QString url = server.baseUrl() + "/slow";
    XmlHttp http;
    http.open("GET", url);
    http.send();
    QCOMPARE(http.responseText(), QString("late"));
    // Input that was merely held back would be delivered in this turn and counted below. The zeros
    // therefore mean that it was dropped.
    QCoreApplication::processEvents();

    QCOMPARE(statusWhileBusy, "正在请求 " + url);
    QCOMPARE(cursorWhileBusy, Qt::WaitCursor);
    QCOMPARE(clicked.count(), 0);
    QCOMPARE(line->text(), QString());
    // Cursor and status line must go back to normal once the request ends, or the window would
    // look busy for good.
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(m_window->statusBar()->currentMessage(), QString());

    // The same input when nothing runs reaches its widgets.
    postInput();
    QCoreApplication::processEvents();
    // The counterpart to the zeros above: the same events do arrive when the window is idle, so
    // they were well formed and aimed at the right widgets.
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(line->text(), QString("x"));
}

void TestWindow::closeWhileRequestRuns_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<bool>("inHandler");
    // The second column says whether the request runs inside runHandler(), which catches its
    // exception, or is called by the test directly.
    QTest::newRow("window manager") << "close" << true;
    QTest::newRow("signal") << "signal" << true;
    QTest::newRow("request outside a handler") << "close" << false;
}

void TestWindow::closeWhileRequestRuns()
{
    QFETCH(QString, cause);
    QFETCH(bool, inHandler);
    open();
    XmlHttp::setTimeoutSeconds(30); // a safety net only: the close must not wait for it
    m_window->show();
    // Set before the request starts, so the file shows at the end whether the delayed close still
    // saved the tokens.
    m_window->client().c_accesstoken2_0 = "fresh-token";

    FakeServer server;
    QVERIFY(server.listen());
    bool closeAsked = false;
    server.setRawHandler([&](QTcpSocket *, const RecordedRequest &) {
        // Never answers: the request runs until something ends it.
        closeAsked = true;
        if (cause == "signal")
            m_window->closeFromSignal();
        else
            m_window->close();
        // With the request still on the call stack the window may only note the wish to close.
        // Closing fully has to wait until send() has been left.
        QVERIFY(!m_window->isClosed());
    });

    // Stays false when send() throws, which shows that the close broke the request off and the
    // code after it did not run.
    bool passedSend = false;
    const auto request = [&] {
        XmlHttp http;
        http.open("GET", server.baseUrl() + "/stall");
        http.send();
        passedSend = true;
    };
    if (inHandler) {
        // The broken request throws inside the handler. An HttpError normally gives a message, but
        // here the window is closing, so the check at the end expects none.
        m_window->runHandler(request);
    } else {
        // With no handler around it the exception reaches the test, and the window has to complete
        // its close on its own in a later turn of the event loop.
        QVERIFY_THROWS_EXCEPTION(HttpError, request());
        // The retried close needs one turn of the loop; the long wait only
        // keeps a loaded or sanitized machine from failing it.
        QVERIFY(QTest::qWaitFor([&] { return m_window->isClosed(); }, 20000));
    }

    // Shows that the request did reach the server. A failed connection would throw as well, but
    // without any close during a running request.
    QVERIFY(closeAsked);
    QVERIFY(!passedSend);
    QVERIFY(m_window->isClosed());
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_ui->messages, QStringList());
    // The delayed close must still save: the token set before the request has to be in the file.
    QVERIFY(lines(fileBytes(iniFile())).contains("accesstoken2_0=fresh-token"));
}

QTEST_MAIN(TestWindow)
#include "tst_gui_window.moc"
