#include "platform/SettingsLocation.h"

#include "common/InstalledTree.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <optional>

#include <unistd.h>

using kivo::SettingsLocation;
using Mode = kivo::SettingsLocation::Mode;

using kivotest::modeOf;

// A program folder <root>/usr/bin next to <root>/usr/share/kivo, and a home
// of its own, so nothing here touches the real ~/.config.
class TestSettingsLocation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choice_data();
    void choice();
    void apiList_data();
    void apiList();
    void configHome_data();
    void configHome();
    void createDirOwnerOnly();
    void createDirKeepsExistingFolder();
    void createDirReportsFailure();
    void realCheckOnReadOnlyFolder();

private:
    QString programDir() const { return m_root->programDir(); }
    QString home() const { return m_root->home(); }

    // Both members are optionals so that init can build them and cleanup can destroy them around
    // each row; between rows they are empty.
    std::optional<kivotest::SeamGuard> m_seams;
    std::optional<kivotest::InstalledTree> m_root;
};

// Runs before every row, but after the data function, which therefore must not use m_root,
// programDir or home.
void TestSettingsLocation::init()
{
    m_seams.emplace();
    m_root.emplace();
    QVERIFY(m_root->isValid());
}

void TestSettingsLocation::cleanup()
{
    m_seams.reset();
    m_root.reset();
}

// The program folder is used if it can be written or already holds setting.ini; otherwise the
// user's folder is. inFolder also takes "list", which puts a kivoapi.txt there.
void TestSettingsLocation::choice_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("inFolder"); // "" nothing, "file" setting.ini, "folder" a folder of that name
    QTest::addColumn<bool>("portable");

    QTest::newRow("writable folder") << true << "" << true;
    QTest::newRow("writable folder holding setting.ini") << true << "file" << true;
    QTest::newRow("read-only folder") << false << "" << false;
    QTest::newRow("read-only folder holding setting.ini") << false << "file" << true;
    // Only a settings file keeps a read-only folder portable.
    QTest::newRow("read-only folder holding a kivoapi.txt") << false << "list" << false;
}

void TestSettingsLocation::choice()
{
    QFETCH(bool, writable);
    QFETCH(QString, inFolder);
    QFETCH(bool, portable);

    if (inFolder == "file")
        kivotest::putFile(programDir() + "/setting.ini", "[x]\r\n");
    if (inFolder == "list")
        kivotest::putFile(programDir() + "/kivoapi.txt", "a|b|c|get|/d\r\n");
    // Collects the folders the check is asked about. The lambda refers to locals of this function,
    // so it must not be called after the function has returned.
    QStringList asked;
    SettingsLocation::setWritableCheck([&](const QString &dir) {
        asked << dir;
        return writable;
    });

    const SettingsLocation where = SettingsLocation::choose(programDir());
    QCOMPARE(where.mode(), portable ? Mode::Portable : Mode::UserConfig);
    const QString dir = portable ? programDir() : home() + "/.config/kivo";
    QCOMPARE(where.dir(), dir);
    QCOMPARE(where.iniPath(), dir + "/setting.ini");
    // Without a settings file the check is asked exactly once, about the program folder itself.
    // When setting.ini exists the test leaves open whether it is asked at all.
    if (inFolder != "file")
        QCOMPARE(asked, QStringList { programDir() });
    // Choosing looks only: no folder or file appears anywhere.
    QVERIFY(!QFileInfo::exists(home() + "/.config"));
    // The file may be there only if this test put it there.
    QCOMPARE(QFileInfo::exists(programDir() + "/setting.ini"), inFolder == "file");
}

void TestSettingsLocation::apiList_data()
{
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("userCopy"); // kivoapi.txt in ~/.config/kivo
    QTest::addColumn<QString>("expected"); // relative to the temporary root

    // A copy in the user's folder exists in this row and is still passed over, because a portable
    // program looks only beside itself.
    QTest::newRow("portable: next to the program, even when missing")
        << true << true << "usr/bin/kivoapi.txt";
    QTest::newRow("installed: the user's own copy") << false << true << "home/.config/kivo/kivoapi.txt";
    // The sample is the fallback for when the user's folder has no list.
    QTest::newRow("installed: the sample list") << false << false << "usr/share/kivo/kivoapi.txt";
}

void TestSettingsLocation::apiList()
{
    QFETCH(bool, writable);
    QFETCH(bool, userCopy);
    QFETCH(QString, expected);

    if (userCopy) {
        QVERIFY(QDir().mkpath(home() + "/.config/kivo"));
        kivotest::putFile(home() + "/.config/kivo/kivoapi.txt", "a|b|c|get|/d\r\n");
    }
    SettingsLocation::setWritableCheck([&](const QString &) { return writable; });
    QCOMPARE(SettingsLocation::choose(programDir()).apiListPath(), m_root->path() + "/" + expected);
}

// The rows are built before init has made the tree, so its path is not known yet. They write @ for
// it, and configHome puts the path in.
void TestSettingsLocation::configHome_data()
{
    // Tells a variable that is absent from one set to an empty text; both must lead to ~/.config.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("xdg"); // "@" stands for the temporary root
    QTest::addColumn<QString>("expected");

    QTest::newRow("unset") << false << ""
                           << "@/home/.config";
    QTest::newRow("empty") << true << ""
                           << "@/home/.config";
    QTest::newRow("absolute") << true << "@/xdg"
                              << "@/xdg";
    QTest::newRow("trailing slash") << true << "@/xdg/"
                                    << "@/xdg";
    QTest::newRow("relative is ignored") << true << "xdg"
                                         << "@/home/.config";
}

void TestSettingsLocation::configHome()
{
    QFETCH(bool, set);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);

    // Nothing is done for the "unset" row, which needs XDG_CONFIG_HOME to be absent when the test
    // starts.
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString(xdg).replace("@", m_root->path())));
    expected.replace("@", m_root->path());
    QCOMPARE(SettingsLocation::configHome(), expected);
    // Reporting the folder as read-only forces the user's folder, so the same base path is also
    // seen through choose, with /kivo added.
    SettingsLocation::setWritableCheck([](const QString &) { return false; });
    QCOMPARE(SettingsLocation::choose(programDir()).dir(), expected + "/kivo");
}

void TestSettingsLocation::createDirOwnerOnly()
{
    // Two missing levels: $XDG_CONFIG_HOME itself and kivo below it.
    const QString xdg = m_root->path() + "/fresh/config";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
    // No umask to hide permissions that are too wide.
    const mode_t savedUmask = ::umask(0);
    // Restores the umask on every way out, including the early return of a failing QVERIFY.
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });
    SettingsLocation::setWritableCheck([](const QString &) { return false; });

    const SettingsLocation where = SettingsLocation::choose(programDir());
    QString error;
    QVERIFY2(where.createDir(&error), qPrintable(error));
    QCOMPARE(modeOf(xdg + "/kivo"), 0700);
    // The parent was missing too and must be made just as narrow, not with default permissions.
    QCOMPARE(modeOf(xdg), 0700);
    // createDir makes folders only; the settings file is not begun here.
    QVERIFY(!QFileInfo::exists(where.iniPath()));

    // Portable: nothing to create, nothing changed.
    SettingsLocation::setWritableCheck(nullptr);
    const int before = modeOf(programDir());
    // In portable mode this succeeds without doing anything, and without an error argument.
    QVERIFY(SettingsLocation::choose(programDir()).createDir());
    QCOMPARE(modeOf(programDir()), before);
}

void TestSettingsLocation::createDirKeepsExistingFolder()
{
    const QString dir = home() + "/.config/kivo";
    QVERIFY(QDir().mkpath(dir));
    // 0750 is set explicitly because it differs from the 0700 of a new folder: an existing folder
    // that gets tightened would show.
    QVERIFY(QFile::setPermissions(
        dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
    kivotest::putFile(dir + "/setting.ini", "[x]\r\n");
    SettingsLocation::setWritableCheck([](const QString &) { return false; });

    QVERIFY(SettingsLocation::choose(programDir()).createDir());
    QCOMPARE(modeOf(dir), 0750); // the user's own choice stays
    QCOMPARE(kivotest::fileBytes(dir + "/setting.ini"), QByteArray("[x]\r\n"));
}

void TestSettingsLocation::createDirReportsFailure()
{
    // A file where the configuration folder should be.
    kivotest::putFile(home() + "/.config", "not a folder");
    SettingsLocation::setWritableCheck([](const QString &) { return false; });

    QString error;
    QVERIFY(!SettingsLocation::choose(programDir()).createDir(&error));
    // The message must name the path that is in the way, so the user can find it.
    QVERIFY2(error.contains(home() + "/.config"), qPrintable(error));
}

void TestSettingsLocation::realCheckOnReadOnlyFolder()
{
    QCOMPARE(SettingsLocation::choose(programDir()).mode(), Mode::Portable);
    if (::geteuid() == 0)
        QSKIP("permissions do not bind root");
    QVERIFY(QFile::setPermissions(programDir(), QFile::ReadOwner | QFile::ExeOwner));
    // Gives write permission back at the end, since a folder's entries cannot be removed without
    // it.
    const auto restore = qScopeGuard([this] {
        QFile::setPermissions(programDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });
    QCOMPARE(SettingsLocation::choose(programDir()).mode(), Mode::UserConfig);
}

QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settings_location.moc"
