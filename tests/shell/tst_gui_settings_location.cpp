// SPDX-License-Identifier: MIT
// The window of an installed program: settings in the user's configuration
// folder, the API list from there or from the installed sample list.
#include "client/clsKivo.h"
#include "common/ForeignOwners.h"
#include "common/InstalledTree.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "modules/Module_ini.h"
#include "platform/settings/SettingsLocation.h"
#include "sandbox/SandboxProcess.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

#include <optional>

using kivo::Form_Weibo;
using kivo::SettingsLocation;
using kivotest::RecordingUi;

using kivotest::modeOf;

// Runs the main window against an imitation of an installed program below a temporary root and
// checks which folder supplies the settings and the API list. init() builds the tree and the
// message recorder before there is a window, since the tests plant files first and open() then
// makes the window read them. Closing the window writes the tokens, so most checks on the saved
// file come after close() and after the window is destroyed. cleanup() takes the shared state down
// again, the window first and the folder tree last.
class TestSettingsLocationWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installedKeepsSettingsInConfigFolder();
    void installedApiList_data();
    void installedApiList();
    void settingsBesideInstalledProgramIgnored();
    void folderHoldingSettingsIsPortable();
    void refusedLocation_data();
    void refusedLocation();
    void installedPictureDialogStartsInPictures_data();
    void installedPictureDialogStartsInPictures();
    void sandboxSetsUpUserSettings();

private:
    QString programDir() const { return m_root->programDir(); }
    QString configDir() const { return m_root->home() + "/.config/kivo"; }
    QString sampleList() const { return m_root->shareDir() + "/kivoapi.txt"; }
    // Files the window should find at its start must be planted before this call. When a window
    // already exists, the new one is built before the old one goes, so tests that reopen reset
    // m_window first.
    void open() { m_window = std::make_unique<Form_Weibo>(); }
    // Loads the list the way a user does, through the button, and reads the rows as soon as
    // click() returns. The loading therefore has to finish within the click; a missing list gives
    // an empty result here and a message in m_ui.
    QStringList shownApiList() const
    {
        m_window->findChild<QAbstractButton *>("Cmd_LoadAPI")->click();
        auto *list = m_window->findChild<kivo::ApiListView *>("List_API");
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown << list->rowText(i);
        return shown;
    }

    // Held as optional so that init() can build a fresh one for each test row and cleanup() can
    // end it at a chosen point instead of at the end of the object.
    std::optional<kivotest::SeamGuard> m_seams;
    std::optional<kivotest::InstalledTree> m_root;
    std::unique_ptr<RecordingUi> m_ui;
    std::unique_ptr<Form_Weibo> m_window;
};

void TestSettingsLocationWindow::init()
{
    m_seams.emplace();
    m_root.emplace();
    QVERIFY(m_root->isValid());
    // Has to come before open(): the window takes this as the program's own folder when it decides
    // where its settings lie.
    Form_Weibo::setAppDirForTests(programDir());
    m_ui = std::make_unique<RecordingUi>();
}

void TestSettingsLocationWindow::cleanup()
{
    // The window goes while the recorder and the folders still exist, so anything it does while
    // being destroyed still finds them.
    m_window.reset();
    m_ui.reset();
    m_seams.reset();
    m_root.reset();
}

void TestSettingsLocationWindow::installedKeepsSettingsInConfigFolder()
{
    open();
    const QString ini = configDir() + "/setting.ini";
    QCOMPARE(kivo::iniPath(), ini);
    // Only the owner may enter the folder or read the file, because the file holds tokens and the
    // application secret.
    QCOMPARE(modeOf(configDir()), 0700);
    QCOMPARE(modeOf(ini), 0600);
    // The first start's sixteen empty keys, in the same file format as ever.
    const QByteArray created = kivotest::fileBytes(ini);
    QVERIFY2(created.startsWith(kivotest::gbk("[微博]")), created.constData());
    // Either line ending is accepted after the empty value; the test fixes the key and its
    // emptiness, not the platform's line end.
    QVERIFY(created.contains("baseUrl=\r\n") || created.contains("baseUrl=\n"));
    QVERIFY(created.contains("getTokenTime="));
    QVERIFY(!QFileInfo::exists(programDir() + "/setting.ini"));

    m_window->client().c_access_token = "AT-installed";
    m_window->close();
    // Destroying the first window before the second opens makes sure that the token compared at
    // the end came out of the file and not out of memory.
    m_window.reset();
    QVERIFY(kivotest::fileBytes(ini).contains("access_token=AT-installed"));
    QCOMPARE(modeOf(ini), 0600);
    QVERIFY(m_ui->messages.isEmpty());

    // The next start reads it back from there.
    open();
    QCOMPARE(m_window->client().c_access_token, QString("AT-installed"));
}

void TestSettingsLocationWindow::installedPictureDialogStartsInPictures_data()
{
    QTest::addColumn<bool>("picturesFolder");
    QTest::newRow("the pictures folder") << true;
    QTest::newRow("no pictures folder: home") << false;
}

// Not beside the binary, where only the program's files lie; a picture once
// chosen is where the next dialog starts, as ever.
void TestSettingsLocationWindow::installedPictureDialogStartsInPictures()
{
    QFETCH(bool, picturesFolder);
    const QString pictures = m_root->home() + "/Pictures";
    // In the other row the folder is simply not created, and the dialog has to fall back to the
    // home folder.
    if (picturesFolder)
        QVERIFY(QDir().mkpath(pictures));
    open();
    m_window->findChild<QAbstractButton *>("Cmd_Sel")->click();
    // No answer has been queued yet, so this click only records where the dialog would start and
    // chooses nothing.
    QCOMPARE(m_ui->dialogs.size(), 1);
    QCOMPARE(m_ui->dialogs[0].initialPath, picturesFolder ? pictures : m_root->home());

    const QString chosen = m_root->home() + "/cat.png";
    // One answer serves two clicks: the second dialog returns cat.png and the third gets nothing,
    // so dialogs[2] shows what the window remembered. The file itself is not created; the path
    // alone is kept.
    m_ui->fileAnswers.enqueue(chosen);
    m_window->findChild<QAbstractButton *>("Cmd_Sel")->click();
    m_window->findChild<QAbstractButton *>("Cmd_Sel")->click();
    QCOMPARE(m_ui->dialogs.size(), 3);
    QCOMPARE(m_ui->dialogs[2].initialPath, chosen);
    QVERIFY(m_ui->messages.isEmpty());
}

void TestSettingsLocationWindow::installedApiList_data()
{
    QTest::addColumn<bool>("sample");
    QTest::addColumn<bool>("userCopy");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("messages");

    // The expected rows are the file's lines without their CRLF, and the last column counts the
    // messages.
    QTest::newRow("the installed sample list")
        << true << false << QStringList { "sample|t/add|a|post|/t/add" } << 0;
    QTest::newRow("the user's copy wins") << true << true << QStringList { "mine|user/info|b|get|/u" } << 0;
    // The list beside the program is still planted in this row, so one message and no rows also
    // show that it was passed over.
    QTest::newRow("neither: the missing-list message") << false << false << QStringList() << 1;
}

void TestSettingsLocationWindow::installedApiList()
{
    QFETCH(bool, sample);
    QFETCH(bool, userCopy);
    QFETCH(QStringList, shown);
    QFETCH(int, messages);

    if (sample)
        kivotest::putFile(sampleList(), "sample|t/add|a|post|/t/add\r\n");
    // The user's copy is written only after the window is open, so the choice between the lists
    // has to be made at the click, not at the start.
    open();
    if (userCopy)
        kivotest::putFile(configDir() + "/kivoapi.txt", "mine|user/info|b|get|/u\r\n");
    // A list next to the program is not the installed program's.
    kivotest::putFile(programDir() + "/kivoapi.txt", "stray|x|y|get|/z\r\n");

    QCOMPARE(shownApiList(), shown);
    QCOMPARE(m_ui->messages.size(), messages);
    if (messages)
        QCOMPARE(m_ui->messages.first(), QString("API接口列表文件丢失!"));
}

void TestSettingsLocationWindow::settingsBesideInstalledProgramIgnored()
{
    // What a root run of an earlier version left in /usr/bin.
    const QByteArray stray = kivotest::gbk("[微博]\r\nApp_Key=root-key\r\n");
    // The shared folder stays in place here, which separates this case from the portable one: with
    // it, a setting.ini beside the program does not count.
    kivotest::putFile(programDir() + "/setting.ini", stray);
    open();

    QCOMPARE(kivo::iniPath(), configDir() + "/setting.ini");
    QCOMPARE(m_window->findChild<QLineEdit *>("Txt_AppKey")->text(), QString());
    m_window->client().c_access_token = "AT-mine";
    m_window->close();
    m_window.reset();
    // Compared byte for byte after the window is gone, so neither closing nor destroying it may
    // have touched this file.
    QCOMPARE(kivotest::fileBytes(programDir() + "/setting.ini"), stray);
    QVERIFY(kivotest::fileBytes(configDir() + "/setting.ini").contains("access_token=AT-mine"));
}

void TestSettingsLocationWindow::folderHoldingSettingsIsPortable()
{
    // Without the shared folder the tree no longer looks installed, and the same setting.ini
    // beside the program now decides the location.
    QVERIFY(QDir(m_root->shareDir()).removeRecursively());
    const QString ini = programDir() + "/setting.ini";
    kivotest::putFile(ini, kivotest::gbk("[微博]\r\nApp_Key=portable-key\r\n"));
    kivotest::putFile(programDir() + "/kivoapi.txt", "here|t/add|a|post|/t/add\r\n");
    open();

    QCOMPARE(kivo::iniPath(), ini);
    QCOMPARE(m_window->findChild<QLineEdit *>("Txt_AppKey")->text(), QString("portable-key"));
    QCOMPARE(shownApiList(), QStringList { "here|t/add|a|post|/t/add" });
    // A portable start must not leave a configuration folder in the user's home, not even an empty
    // one.
    QVERIFY(!QFileInfo::exists(m_root->path() + "/home/.config"));
}

void TestSettingsLocationWindow::refusedLocation_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("named"); // relative to the temporary root

    // The second column is the path the message has to name. For the symlink rows that is the
    // link's own path, not the place it points to.
    QTest::newRow("folder of another user") << "foreign"
                                            << "home/.config/kivo";
    QTest::newRow("world-writable folder") << "0777"
                                           << "home/.config/kivo";
    QTest::newRow("group-writable file") << "file-0660"
                                         << "home/.config/kivo/setting.ini";
    QTest::newRow("symlinked file") << "file-link"
                                    << "home/.config/kivo/setting.ini";
    QTest::newRow("symlinked folder") << "folder-link"
                                      << "home/.config/kivo";
}

// Nothing read (the planted platform and key stay out of the window),
// nothing written (tokens obtained are not kept), one message.
void TestSettingsLocationWindow::refusedLocation()
{
    QFETCH(QString, setup);
    QFETCH(QString, named);

    const QByteArray planted
        = kivotest::gbk("[微博]\r\nbaseUrl=http://planted.test/{0}\r\nApp_Key=planted\r\n");
    const QString elsewhere = m_root->path() + "/elsewhere";
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(QDir().mkpath(configDir()));
    // mkpath() leaves the mode to the process's umask. Setting owner-only access here means that
    // each row differs from an acceptable folder just by what it plants.
    QVERIFY(QFile::setPermissions(configDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    kivotest::ForeignOwners foreign;
    QString plantedFile = configDir() + "/setting.ini";
    // In the link rows the real file lies in another folder, and only a link stands where the
    // window looks.
    if (setup == "file-link" || setup == "folder-link") {
        plantedFile = elsewhere + "/setting.ini";
        kivotest::putFile(plantedFile, planted);
        if (setup == "file-link")
            QVERIFY(QFile::link(plantedFile, configDir() + "/setting.ini"));
        else
            QVERIFY(QDir(configDir()).removeRecursively() && QFile::link(elsewhere, configDir()));
        QVERIFY(foreign.giveAway(plantedFile));
        QVERIFY(foreign.giveAway(elsewhere));
    } else {
        kivotest::putFile(plantedFile, planted);
        if (setup == "foreign")
            QVERIFY(foreign.giveAway(configDir()));
        // Qt keeps one hex digit each for owner, user, group and other, so 0x7777 grants read,
        // write and enter to all of them, which is mode 0777.
        if (setup == "0777")
            QVERIFY(QFile::setPermissions(configDir(), QFileDevice::Permissions(0x7777)));
        if (setup == "file-0660")
            QVERIFY(QFile::setPermissions(
                plantedFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup));
    }
    // Taken after planting and before the window opens. Hidden entries are included so that a
    // temporary or lock file left behind would show as a difference.
    const QStringList before
        = QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QStringList beforeConfig = QDir(configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    open();
    QCOMPARE(m_ui->messages.size(), 1);
    // The full-width colon has to follow the path directly. For a folder row, a message naming
    // setting.ini inside that folder would therefore not match.
    QVERIFY2(m_ui->messages.first().contains(m_root->path() + "/" + named + "："),
        qPrintable(m_ui->messages.first()));
    QCOMPARE(m_window->client().c_baseUrl, QString());
    QCOMPARE(m_window->findChild<QLineEdit *>("Txt_AppKey")->text(), QString());
    m_window->client().c_access_token = "AT-not-theirs";
    m_window->close();
    m_window.reset();

    // Still one message after closing: the refusal is reported at the start and not repeated when
    // the token cannot be kept.
    QCOMPARE(m_ui->messages.size(), 1);
    QCOMPARE(kivotest::fileBytes(plantedFile), planted);
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(QDir(configDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), beforeConfig);
    QVERIFY(!QFileInfo::exists(programDir() + "/setting.ini"));
}

void TestSettingsLocationWindow::sandboxSetsUpUserSettings()
{
    if (qEnvironmentVariableIsEmpty("KIVO_BIN_DIR"))
        QSKIP("KIVO_BIN_DIR names the folder of kivo-sandbox (ctest sets it)");
    const QString ini = configDir() + "/setting.ini";
    kivotest::SandboxProcess sandbox;
    // Port 0 lets the system pick a free one, so the addresses below are built from
    // sandbox.port().
    QVERIFY2(sandbox.start({ "--port", "0", "--settings", ini, "--data", m_root->path() + "/sandbox-data" }),
        sandbox.output().constData());
    // Checked before the window opens, so these modes are the sandbox's own work.
    QCOMPARE(modeOf(configDir()), 0700);
    QCOMPARE(modeOf(ini), 0600);

    open();
    const QString root = QString("http://127.0.0.1:%1").arg(sandbox.port());
    QCOMPARE(m_window->client().c_baseUrl, root + "/api/{0}");
    QCOMPARE(m_window->client().c_tokenUrl, root + "/cgi-bin/access_token");
    QVERIFY(!m_window->client().c_App_Secret.isEmpty());
}

QTEST_MAIN(TestSettingsLocationWindow)
#include "tst_gui_settings_location.moc"
