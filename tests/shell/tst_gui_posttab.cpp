// SPDX-License-Identifier: MIT
// The post tab driven through its real widgets against a fake platform.
#include "client/PostText.h"
#include "client/clsKivo.h"
#include "client/gui/PostTab.h"
#include "common/FakeServer.h"
#include "common/HttpDoubles.h"
#include "common/MultipartReader.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/SignedIn.h"
#include "common/TestWidgets.h"
#include "common/WindowRig.h"
#include "modules/Module_ini.h"
#include "platform/gui/PictureView.h"
#include "platform/system/Clock.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
using namespace kivotest;

// Drives the post tab of a signed-in main window through its widgets and checks what reaches the
// fake server, the recorded messages, the settings file and the result box. init sets up the rig,
// then the program directory and the server's default answer, and only then builds the window;
// cleanup deletes the window before the rig goes. File dialogs take their answers from a queue, so
// a test enqueues a path before it clicks the choose button, and an empty queue stands for a
// cancelled dialog. The tests fall into groups: the character limit, choosing a picture, the
// bodies of both kinds of post, and posts that fail or are cancelled.
class TestPostTab : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void counterAtOpening();
    void counter_data();
    void counter();
    void typingPastLimit_data();
    void typingPastLimit();
    void pastePastLimit_data();
    void pastePastLimit();

    void choosePicture_data();
    void choosePicture();
    void pictureChoiceNotSaved_data();
    void pictureChoiceNotSaved();
    void dialogOptions();
    void cancelChangesNothing();

    void textPostBody_data();
    void textPostBody();
    void picturePost_data();
    void picturePost();
    void picturePostWithoutFile();
    void pictureThatIsNoFile_data();
    void pictureThatIsNoFile();
    void refusedConnection_data();
    void refusedConnection();
    void cancelMidPost_data();
    void cancelMidPost();

private:
    // Looks the widget up by object name in the current window, so it is usable only between init
    // and cleanup.
    template <typename T> T *find(const char *name) { return kivotest::control<T>(m_window, name); }
    QPlainTextEdit *compose() { return find<QPlainTextEdit>("Text_C"); }
    QPlainTextEdit *result() { return find<QPlainTextEdit>("Text_R"); }
    // Keystrokes as a keyboard sends them: one event per character, a
    // surrogate pair as one; non-Latin text arrives as an input-method commit.
    void typeText(const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Takes two UTF-16 units for a surrogate pair and one otherwise, so an emoji arrives
            // in a single event and is never split.
            const QString unit = text.mid(i, text[i].isHighSurrogate() ? 2 : 1);
            // Adds 0 for a single unit and 1 for a pair; the loop's own step does the rest.
            i += unit.size() - 1;
            if (unit[0].unicode() < 128) {
                QTest::keyClick(compose(), unit[0].toLatin1());
            } else {
                QInputMethodEvent commit;
                commit.setCommitString(unit);
                QApplication::sendEvent(compose(), &commit);
            }
        }
    }
    QString composeText() { return compose()->toPlainText(); }
    // Replaces the text in one go and sends no key or input-method events, unlike typeText.
    void setComposeText(const QString &text) { compose()->setPlainText(text); }
    // The position counts UTF-16 units, not characters: behind one emoji it is 2.
    void moveComposeCursor(int position)
    {
        QTextCursor c = compose()->textCursor();
        c.setPosition(position);
        compose()->setTextCursor(c);
    }
    QString resultText() { return result()->toPlainText(); }
    void setResultText(const QString &text) { result()->setPlainText(text); }
    QString counterText() { return find<QLabel>("Label_remind")->text(); }
    void click(const char *name) { find<QAbstractButton>(name)->click(); }
    // The default "unset" tells a path that was never stored from one stored as empty.
    QString storedPicturePath() { return GetIniValue(settingsSection(), "customPicPATH", "unset"); }

    kivotest::WindowRig m_rig;
    // Owned by this class: created in init, deleted in cleanup.
    Form_Weibo *m_window = nullptr;
};

void TestPostTab::init()
{
    // The rig reports trouble as text, and an empty string means that it is ready.
    const QString failed = m_rig.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Comes before the window is constructed, so that it starts with the rig's directory as its
    // program directory.
    Form_Weibo::setAppDirForTests(m_rig.dir->path());
    m_rig.server->setHandler(
        [](const RecordedRequest &) { return FakeResponse::text("{\"ret\":0,\"msg\":\"ok\"}"); });

    m_window = new Form_Weibo;
    // Points the client at the fake server and signs it in; the key and token the tests expect in
    // request targets are there from here on.
    kivotest::signIn(m_window->client(), m_rig.server->baseUrl());
    find<QTabWidget>("SSTab1")->setCurrentIndex(0);
    m_window->show();
}

void TestPostTab::cleanup()
{
    // The window has to go while the rig it works with is still up. Setting the pointer to null
    // keeps a cleanup without a new window from deleting the old one twice.
    delete m_window;
    m_window = nullptr;
    m_rig.tearDown();
}

void TestPostTab::counterAtOpening()
{
    // The limit is 139 characters, so an empty box shows all of them as left.
    QCOMPARE(counterText(), QString("还可以输入139字"));
}

void TestPostTab::counter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // Ten characters leave 129, and the Chinese row with ten must give the same number.
    QTest::newRow("latin ten") << "abcdefghij"
                               << "还可以输入129字";
    QTest::newRow("chinese ten") << "你好世界你好世界你好"
                                 << "还可以输入129字";
    QTest::newRow("full") << QString(139, 'x') << "还可以输入0字";
    // Every character counts one, whatever its script.
    const QString emoji = QString::fromUtf8("😀");
    QTest::newRow("one emoji") << emoji << "还可以输入138字";
    // 139 emoji take 278 UTF-16 units yet leave exactly 0, so a counter based on the string's
    // length would fail here.
    QTest::newRow("139 emoji fit") << emoji.repeated(139) << "还可以输入0字";
    // Four characters from four scripts or planes: 139 - 4 = 135, though the text has five UTF-16
    // units.
    QTest::newRow("mixed") << "a字" + emoji + "한"
                           << "还可以输入135字";
}

void TestPostTab::counter()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    typeText(typed);
    // Makes sure that no keystroke was lost before the counter is judged.
    QCOMPARE(composeText(), typed);
    QCOMPARE(counterText(), expected);
    // Text changed by the program, not by typing, has to update the counter too.
    setComposeText(QString());
    QCOMPARE(counterText(), QString("还可以输入139字"));
}

void TestPostTab::typingPastLimit_data()
{
    QTest::addColumn<int>("cursor");
    QTest::newRow("at the end") << 139;
    QTest::newRow("at the start") << 0;
    QTest::newRow("in the middle") << 70;
}

void TestPostTab::typingPastLimit()
{
    QFETCH(int, cursor);
    // 69 and 70 letters fill the box to 139. The middle row's cursor, 70, stands just behind the
    // first b.
    const QString full = QString(69, 'a') + QString(70, 'b');
    typeText(full);
    QCOMPARE(composeText(), full);
    moveComposeCursor(cursor);
    // Two keystrokes and two input-method commits, so both ways of entering text meet the full
    // box.
    typeText("xy字😀");
    // A line break is a character as well and must be refused like the others.
    QTest::keyClick(compose(), Qt::Key_Return);
    QCOMPARE(composeText(), full);
    QCOMPARE(counterText(), QString("还可以输入0字"));
}

void TestPostTab::pastePastLimit_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");
    const QString a130(130, 'a');
    // 130 characters leave room for 9 of the 20 pasted ones, and the cursor ends behind the last
    // one that fits, at 139.
    QTest::newRow("at the end") << a130 << 130 << QString(20, 'b') << a130 + QString(9, 'b') << 139;
    // The cut falls on the pasted text, not on the end of the box: the 130 letters behind the
    // cursor all stay.
    QTest::newRow("at the start") << a130 << 0 << QString(20, 'b') << QString(9, 'b') + a130 << 9;
    QTest::newRow("into empty box") << QString() << 0 << QString(300, u'字') << QString(139, u'字') << 139;
    // A pair is one character: it counts one and goes whole or not at all.
    QTest::newRow("surrogate pair at the cut") << QString(138, 'a') << 138 << QString::fromUtf8("😀x")
                                               << QString(138, 'a') + QString::fromUtf8("😀") << 140;
    // 137 letters leave room for two characters, so two of the three emoji go in and the cursor
    // ends at 4 units. In the row before, one place is left: the emoji takes it whole, giving 140
    // units, and the x is dropped.
    QTest::newRow("pairs past the limit") << QString(137, 'a') << 0 << QString::fromUtf8("😀😁😂")
                                          << QString::fromUtf8("😀😁") + QString(137, 'a') << 4;
    // The new pair shares its first half with the one after it: the text that
    // was there stays, the pasted pair goes.
    const QString withPair = QString(138, 'a') + QString::fromUtf8("😀");
    // The box is full before the paste, 138 letters and one pair making 139, so text and cursor
    // must both stay as they were.
    QTest::newRow("pair before a pair") << withPair << 138 << QString::fromUtf8("😁") << withPair << 138;
    QTest::newRow("fits") << QString(100, 'a') << 100 << "bc" << QString(100, 'a') + "bc" << 102;
}

void TestPostTab::pastePastLimit()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    setComposeText(before);
    // Comes after the text is set, since setting it puts the cursor back to the start.
    moveComposeCursor(cursor);
    QApplication::clipboard()->setText(pasted);
    compose()->paste();
    QCOMPARE(composeText(), after);
    // Counts by postLength and not by size(): a text of 138 letters and one emoji has 140 units
    // but 139 characters, which leaves 0.
    QCOMPARE(counterText(), QString("还可以输入%1字").arg(139 - kivo::postLength(after)));
    QCOMPARE(compose()->textCursor().position(), cursorAfter);
}

void TestPostTab::choosePicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    // The type is what follows the last dot, with its case kept.
    QTest::newRow("upper-case extension") << "/data/pics/cat.PNG"
                                          << "PNG";
    // Without a dot the whole path ends up as the type.
    QTest::newRow("no dot") << "/data/pics/cat"
                            << "/data/pics/cat";
    // The folder's dot and the one before "tar" are passed over; only the last one counts.
    QTest::newRow("last dot counts") << "/data/my.pics/cat.tar.gif"
                                     << "gif";
}

void TestPostTab::choosePicture()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    QCOMPARE(find<QLineEdit>("Text_PicLocation")->text(), path);
    QCOMPARE(find<QLineEdit>("Text_PicType")->text(), type);
    QCOMPARE(storedPicturePath(), path);
    QCOMPARE(m_window->findChild<PictureView *>("Web")->address(), path);
    // No row creates the file it names, and the choice must still go through without a message.
    QVERIFY(m_rig.ui->messages.isEmpty());
}

void TestPostTab::pictureChoiceNotSaved_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("settings path is a folder") << "folder";
    QTest::newRow("read-only folder") << "read-only";
}

// The choice stands; that it could not be remembered is said once, as closing says it.
void TestPostTab::pictureChoiceNotSaved()
{
    QFETCH(QString, fault);
    // Root may write in a read-only folder, so the fault would not occur and the test would fail
    // for the wrong reason.
    if (fault == "read-only" && ::geteuid() == 0)
        QSKIP("permissions do not bind root");
    const QString ini = iniPath();
    if (fault == "folder") {
        // The settings file must already exist for the removal to succeed; a folder under its name
        // then makes opening it for writing fail.
        QVERIFY(QFile::remove(ini));
        QVERIFY(QDir().mkdir(ini));
    } else {
        // Without write permission on the folder, no file in it can be created, replaced or
        // renamed.
        QVERIFY(QFile::setPermissions(m_rig.dir->path(), QFile::ReadOwner | QFile::ExeOwner));
    }
    // Runs on early returns too, so even after a failed check the rig gets back a folder whose
    // contents can be deleted.
    const auto restore = qScopeGuard([this] {
        QFile::setPermissions(m_rig.dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    const QString path = "/data/pics/cat.png";
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");

    QCOMPARE(m_rig.ui->messages.size(), 1);
    // Only the beginning is compared; it must name the file and the one key that was not saved.
    const QString message = m_rig.ui->messages.first();
    QVERIFY2(message.startsWith(
                 "设置文件" + QDir::toNativeSeparators(ini) + "无法写入，以下项目未保存：customPicPATH"),
        qPrintable(message));
    QCOMPARE(find<QLineEdit>("Text_PicLocation")->text(), path);
    QCOMPARE(find<QLineEdit>("Text_PicType")->text(), QString("png"));
    QCOMPARE(m_window->findChild<PictureView *>("Web")->address(), path);
}

void TestPostTab::dialogOptions()
{
    const QString first = m_rig.dir->filePath("one.png");
    m_rig.ui->fileAnswers.enqueue(first);
    click("Cmd_Sel");
    click("Cmd_Sel"); // cancelled
    QCOMPARE(m_rig.ui->dialogs.size(), 2);
    // Both clicks have to pass the same options; only the starting path differs, as checked below.
    for (const FileDialogOptions &o : m_rig.ui->dialogs) {
        QCOMPARE(o.title, QString("选择图片"));
        QCOMPARE(o.filter, QString("gif文件(*.gif)|*.gif|jpg文件(*.jpg)|*.jpg|png文件(*.png)|*.png"));
        QCOMPARE(o.filterIndex, 1);
        QCOMPARE(o.fileName, QString());
        QCOMPARE(o.fileMustExist, false);
    }
    QCOMPARE(m_rig.ui->dialogs[0].initialPath, m_rig.dir->path()); // the program directory before any choice
    QCOMPARE(m_rig.ui->dialogs[1].initialPath, first); // read again from the settings at each click
}

void TestPostTab::cancelChangesNothing()
{
    const QString path = m_rig.dir->filePath("cat.png");
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    // Differs from the "png" the path would give, so a cancelled dialog that still refreshed the
    // type would be noticed.
    find<QLineEdit>("Text_PicType")->setText("typed by hand");
    click("Cmd_Sel"); // no answer queued: the user cancels
    // Shows that the second click did open a dialog, and that the unchanged fields come from
    // cancelling it.
    QCOMPARE(m_rig.ui->dialogs.size(), 2);
    QCOMPARE(find<QLineEdit>("Text_PicLocation")->text(), path);
    QCOMPARE(find<QLineEdit>("Text_PicType")->text(), QString("typed by hand"));
    QCOMPARE(storedPicturePath(), path);
    QCOMPARE(m_window->findChild<PictureView *>("Web")->address(), path);
}

void TestPostTab::textPostBody_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("body");
    // The fields stand in alphabetical order, empty ones included, and the Chinese text goes out
    // as plain UTF-8 without escapes.
    QTest::newRow("chinese unchanged")
        << "你好" << QString("clientip=&content=你好&format=json&jing=&syncflag=1&wei=").toUtf8();
    // Here "&", "+" and "%" are escaped and spaces are not. A typed "%26" becomes "%2526", so
    // decoding once gives back what was typed.
    QTest::newRow("form characters escaped")
        << "Tom & Jerry+1 100% %26"
        << QByteArray("clientip=&content=Tom %26 Jerry%2B1 100%25 %2526&format=json&jing=&syncflag=1&wei=");
    QTest::newRow("empty") << "" << QByteArray("clientip=&content=&format=json&jing=&syncflag=1&wei=");
}

void TestPostTab::textPostBody()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, body);
    setComposeText(text);
    click("Cmd_Publish");
    // Checked first because a message, if there is one, tells why the checks below would fail.
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(m_rig.ui->messages.join('\n')));
    QCOMPARE(m_rig.server->requests().size(), 1);
    const RecordedRequest r = m_rig.server->lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    // The credentials travel in the query, so the body compared below holds nothing but the post's
    // fields.
    QCOMPARE(r.target, QByteArray("/api/t/add?oauth_consumer_key=KEY&oauth_token=TOKEN2&oauth_version=2.0"));
    QCOMPARE(r.body, body);
    QCOMPARE(resultText(), QString("{\"ret\":0,\"msg\":\"ok\"}"));
}

void TestPostTab::picturePost_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "看这只猫 & co";
    // Bars also separate the parts of the picture argument, so a text with bars shows whether it
    // is kept apart from it.
    QTest::newRow("with bars") << "a|b|c";
    QTest::newRow("empty") << "";
}

void TestPostTab::picturePost()
{
    QFETCH(QString, text);
    const QString path = m_rig.dir->filePath("small.png");
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    // A real image on disk, read back below so that the uploaded bytes can be compared one for
    // one.
    QVERIFY(image.save(path, "PNG"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    // This box decides between the two kinds of post; a chosen picture alone does not make it a
    // picture post.
    find<QAbstractButton>("Check_pic")->setChecked(true);
    setComposeText(text);
    click("Cmd_Publish");

    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(m_rig.ui->messages.join('\n')));
    QCOMPARE(m_rig.server->requests().size(), 1);
    const RecordedRequest r = m_rig.server->lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(
        r.target, QByteArray("/api/t/add_pic?oauth_consumer_key=KEY&oauth_token=TOKEN2&oauth_version=2.0"));
    const QList<FormPart> parts = parseMultipart(r);
    QStringList names;
    for (const FormPart &p : parts)
        names << QString::fromLatin1(p.name());
    // Fixes the order as well as the names, and stops the test before the indexes below could run
    // past the end of the list.
    QCOMPARE(names, QStringList({ "pic", "format", "content", "clientip", "jing", "wei", "syncflag" }));
    // The file name sent is the full path as chosen, in UTF-8, not just its last part.
    QVERIFY2(parts[0].disposition.contains("filename=\"" + path.toUtf8() + "\""), parts[0].disposition);
    QCOMPARE(parts[0].contentType, QByteArray("image/x-png"));
    QCOMPARE(parts[0].data, bytes);
    QCOMPARE(parts[1].data, QByteArray("json"));
    QCOMPARE(QString::fromUtf8(parts[2].data), text); // unescaped, bars kept
    // An empty field still gets a part of its own with no data.
    QCOMPARE(parts[3].data, QByteArray());
    QCOMPARE(parts[6].data, QByteArray("1"));
    QCOMPARE(resultText(), QString("{\"ret\":0,\"msg\":\"ok\"}"));
}

// "pic||" names no file: the upload cannot be built, the user is told once and
// nothing goes out.
void TestPostTab::picturePostWithoutFile()
{
    // A known text in the result box makes it visible if a failed post overwrites or clears it.
    setResultText("earlier answer");
    find<QAbstractButton>("Check_pic")->setChecked(true);
    setComposeText("hello");
    click("Cmd_Publish");
    QCOMPARE(m_rig.ui->messages.size(), 1);
    QCOMPARE(m_rig.server->requests().size(), 0);
    QCOMPARE(resultText(), QString("earlier answer"));
}

void TestPostTab::pictureThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    // Opening a FIFO for reading blocks until someone opens it for writing, and nobody does here.
    QTest::newRow("FIFO without a writer") << "fifo";
    // Reading it never reaches an end, so code that reads the whole file would not return.
    QTest::newRow("/dev/zero") << "zero";
    QTest::newRow("a folder") << "folder";
}

// Chosen and posted, something that is not a regular file holds the window
// neither in the preview nor in the post: one message, nothing sent, and the
// window goes on to close with its tokens saved.
void TestPostTab::pictureThatIsNoFile()
{
    QFETCH(QString, kind);
    QString path = "/dev/zero";
    if (kind == "fifo") {
        path = m_rig.dir->filePath("pipe.gif");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        path = m_rig.dir->filePath("folder.png");
        QVERIFY(QDir().mkdir(path));
    }
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    QCOMPARE(find<QLineEdit>("Text_PicLocation")->text(), path);
    // The path is accepted as the choice, but the preview must hold no picture.
    QVERIFY(!m_window->web()->hasPicture());

    setResultText("earlier answer");
    find<QAbstractButton>("Check_pic")->setChecked(true);
    setComposeText("hello");
    click("Cmd_Publish");
    QCOMPARE(m_rig.ui->messages.size(), 1);
    // The message has to name the path the user chose, and the next check requires that the access
    // token does not appear in it.
    QVERIFY2(m_rig.ui->messages.first().contains(path), qPrintable(m_rig.ui->messages.first()));
    QVERIFY2(!m_rig.ui->messages.first().contains("TOKEN2"), qPrintable(m_rig.ui->messages.first()));
    QCOMPARE(m_rig.server->requests().size(), 0);
    QCOMPARE(resultText(), QString("earlier answer"));

    // A text post right after goes through.
    find<QAbstractButton>("Check_pic")->setChecked(false);
    click("Cmd_Publish");
    QCOMPARE(m_rig.server->requests().size(), 1);
    QCOMPARE(resultText(), QString("{\"ret\":0,\"msg\":\"ok\"}"));

    // A value of its own, so that finding it in the settings later proves that closing saved the
    // client's current token.
    m_window->client().c_oauth_token = "kept";
    m_window->close();
    QVERIFY(m_window->isClosed());
    QCOMPARE(GetIniValue(settingsSection(), "oauth_token", ""), QString("kept"));
    // Still the one message from the refused picture: closing added none.
    QCOMPARE(m_rig.ui->messages.size(), 1);
}

void TestPostTab::refusedConnection_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("text post") << false;
    QTest::newRow("picture post") << true;
}

void TestPostTab::refusedConnection()
{
    QFETCH(bool, withPicture);
    quint16 closedPort;
    {
        QTcpServer probe;
        // Port 0 lets the system pick a free one. The probe closes at the end of the block, so
        // nothing listens there when the post tries to connect.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    m_window->client().c_baseUrl = QString("http://127.0.0.1:%1/api/{0}").arg(closedPort);
    const QString path = m_rig.dir->filePath("small.gif");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A few bytes are enough for the upload to be built, so that the failure comes from the
    // connection and not from the file.
    file.write("GIF89a");
    file.close();
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    // The picture is chosen in both rows, and this box alone tells them apart.
    find<QAbstractButton>("Check_pic")->setChecked(withPicture);
    setResultText("earlier answer");
    setComposeText("hello");
    click("Cmd_Publish");
    QCOMPARE(m_rig.ui->messages.size(), 1);
    QVERIFY2(m_rig.ui->messages[0].contains(QString::number(closedPort)),
        qPrintable(m_rig.ui->messages[0])); // names the address
    QCOMPARE(resultText(), QString("earlier answer"));
}

void TestPostTab::cancelMidPost_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("large"); // the upload form, else a small body
    QTest::newRow("取消, upload connection") << "button" << true;
    QTest::newRow("Esc, upload connection") << "Esc" << true;
    QTest::newRow("取消, small body") << "button" << false;
}

// A post that takes more than a second shows its progress and can be stopped:
// nothing counts as an answer, one note in the status bar, the next post goes.
void TestPostTab::cancelMidPost()
{
    QFETCH(QString, how);
    QFETCH(bool, large);
    const QString path = m_rig.dir->filePath("big.jpg");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Sets only the length. (9 << 20) + 5 is 9437189 bytes, shown as 9.0 MB, and 3 << 20 is
        // 3145728 bytes, shown as 3.0 MB.
        QVERIFY(file.resize(large ? (9 << 20) + 5 : (3 << 20)));
    }
    m_rig.ui->fileAnswers.enqueue(path);
    click("Cmd_Sel");
    find<QAbstractButton>("Check_pic")->setChecked(true);
    setComposeText("hello");
    setResultText("earlier answer");
    // Read after the picture is chosen, since the choice itself writes to the settings; from here
    // on the cancelled post must not change a byte.
    QFile ini(iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray settingsBefore = ini.readAll();
    ini.close();

    auto *progress = find<QWidget>("uploadProgress");
    auto *cancel = find<QAbstractButton>("uploadCancel");
    QCOMPARE(cancel->text(), QString("取消"));
    QVERIFY(progress->isHidden());
    const QDateTime start(QDate(2013, 4, 21), QTime(2, 45, 7));
    // With the clock fixed, the second that has to pass before progress shows goes by only when
    // the test moves the time.
    Clock::setFixed(start);
    RecordingObserver observer;
    QString shown;
    int calls = 0;
    // Called while the click on the publish button is still running, so the test can look at the
    // window and cancel from inside the post.
    observer.onProgress = [&](qint64) {
        // The first report comes at the start time, so nothing shows yet. It moves the clock on by
        // 1.5 seconds, and the second report finds the progress visible and cancels; later ones do
        // nothing.
        if (++calls == 1) {
            QVERIFY(progress->isHidden()); // not within the first second
            Clock::setFixed(start.addMSecs(1500));
        } else if (calls == 2) {
            QVERIFY(!progress->isHidden());
            shown = find<QLabel>("uploadProgressText")->text();
            if (how == "Esc")
                QTest::keyClick(compose(), Qt::Key_Escape);
            else // as a real click arrives: at the window, not at the button
                QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    cancel->mapTo(m_window, cancel->rect().center()));
        }
    };
    XmlHttp::addObserver(&observer);
    click("Cmd_Publish");
    // The observer lives on the stack and has to be taken off before it goes out of scope.
    XmlHttp::removeObserver(&observer);

    // With fewer than two reports the cancel would never have been sent, and the checks below
    // would say nothing about it.
    QVERIFY2(calls >= 2, qPrintable(QString::number(calls)));
    QVERIFY2(shown.contains(large ? " / 9.0 MB · " : " / 3.0 MB · "), qPrintable(shown));
    QVERIFY2(shown.endsWith("/s"), qPrintable(shown));
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(m_rig.ui->messages.join('\n')));
    QCOMPARE(m_window->statusBar()->currentMessage(), QString("已取消发送"));
    QCOMPARE(resultText(), QString("earlier answer"));
    // A small body may have gone on the wire whole before it stopped; a large
    // one stops going.
    const qsizetype arrived = m_rig.server->requests().size();
    // Only the large row demands a number, none at all; the small one accepts whatever has
    // arrived.
    QCOMPARE(arrived, large ? 0 : arrived);
    QVERIFY(progress->isHidden());
    QVERIFY(!XmlHttp::busy());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), settingsBefore);
    ini.close();
    // Copied now, because the observer is registered again for the next post.
    const QStringList failures = observer.failures;
    QCOMPARE(failures.size(), 1);
    QVERIFY(!failures.first().isEmpty());

    // The next post goes, and a quick one shows no progress.
    bool shownAgain = false;
    // The clock still stands at 1.5 seconds and is not moved again, so no time passes during this
    // post and the progress must stay hidden.
    observer.onProgress = [&](qint64) { shownAgain = shownAgain || !progress->isHidden(); };
    XmlHttp::addObserver(&observer);
    click("Cmd_Publish");
    XmlHttp::removeObserver(&observer);
    QVERIFY(!shownAgain);
    QVERIFY2(m_rig.ui->messages.isEmpty(), qPrintable(m_rig.ui->messages.join('\n')));
    // The server may read a small body that was whole in the kernel before
    // the cancel only now, beside the next post.
    const qsizetype after = m_rig.server->requests().size();
    // The large upload left nothing behind, so exactly one request is there now. With the small
    // body there are one or two, depending on whether the cancelled one was read.
    if (large)
        QCOMPARE(after, arrived + 1);
    else
        QVERIFY2(after >= 1 && after <= 2, qPrintable(QString::number(after)));
    QCOMPARE(resultText(), QString("{\"ret\":0,\"msg\":\"ok\"}"));
}

// Creates the QApplication that the widgets need, then runs the private slots with init and
// cleanup around each test row.
QTEST_MAIN(TestPostTab)
#include "tst_gui_posttab.moc"
