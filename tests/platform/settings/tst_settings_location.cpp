// SPDX-License-Identifier: MIT
#include "platform/settings/SettingsLocation.h"

#include "common/ForeignOwners.h"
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

    void layout_data();
    void layout();
    void underUsrIsInstalled_data();
    void underUsrIsInstalled();
    void apiList_data();
    void apiList();
    void configHome_data();
    void configHome();
    void cacheDir();
    void trust_data();
    void trust();
    void createDirOwnerOnly();
    void createDirTightensExistingFolder_data();
    void createDirTightensExistingFolder();
    void createDirReportsFailure();
    void createCacheDirOwnerOnly();

private:
    // Both helpers dereference m_root, so they work only between init() and cleanup(), and not in
    // a _data function, which Qt Test runs before init().
    QString programDir() const { return m_root->programDir(); }
    QString home() const { return m_root->home(); }

    // Optionals let init() build both objects anew for each data row, so a row may delete folders
    // or change modes without touching the next one.
    std::optional<kivotest::SeamGuard> m_seams;
    std::optional<kivotest::InstalledTree> m_root;
};

// Qt Test calls this before every data row. When the isValid() check fails, the test function is
// not run for that row.
void TestSettingsLocation::init()
{
    m_seams.emplace();
    m_root.emplace();
    QVERIFY(m_root->isValid());
}

// Runs after a failed row too. m_seams goes before m_root here; left to member destruction, which
// runs in reverse order of declaration, m_root would go first.
void TestSettingsLocation::cleanup()
{
    m_seams.reset();
    m_root.reset();
}

// The rows fix a ranking. CMakeCache.txt means portable even with a share folder; after that a
// share folder means installed even with setting.ini; with neither, the program is portable.
void TestSettingsLocation::layout_data()
{
    QTest::addColumn<bool>("share"); // ../share/kivo beside the program's folder
    QTest::addColumn<bool>("settings"); // setting.ini in the program's folder
    QTest::addColumn<bool>("buildTree"); // ../CMakeCache.txt
    QTest::addColumn<bool>("portable");

    QTest::newRow("installed layout") << true << false << false << false;
    // The file an earlier root run left in /usr/bin locks no one out.
    QTest::newRow("installed layout, setting.ini beside ignored") << true << true << false << false;
    QTest::newRow("a folder of its own") << false << false << false << true;
    QTest::newRow("a folder holding setting.ini") << false << true << false << true;
    QTest::newRow("build tree") << false << false << true << true;
    QTest::newRow("build tree with a share folder") << true << false << true << true;
}

void TestSettingsLocation::layout()
{
    QFETCH(bool, share);
    QFETCH(bool, settings);
    QFETCH(bool, buildTree);
    QFETCH(bool, portable);

    // The tree starts out with its share folder, so a row without one has to take it away.
    if (!share)
        QVERIFY(QDir(m_root->shareDir()).removeRecursively());
    if (settings)
        kivotest::putFile(programDir() + "/setting.ini", "[x]\r\n");
    // Seen from programDir(), which is <root>/usr/bin, this is ../CMakeCache.txt.
    if (buildTree)
        kivotest::putFile(m_root->path() + "/usr/CMakeCache.txt", "# cache\n");

    // The static rule and choose() are held to the same flag, so the two cannot drift apart
    // unnoticed.
    QCOMPARE(SettingsLocation::isInstalledLayout(programDir()), !portable);
    const SettingsLocation where = SettingsLocation::choose(programDir());
    QCOMPARE(where.mode(), portable ? Mode::Portable : Mode::UserConfig);
    const QString dir = portable ? programDir() : home() + "/.config/kivo";
    QCOMPARE(where.dir(), dir);
    QCOMPARE(where.iniPath(), dir + "/setting.ini");
    // An empty refusal means the location may be used; trust() covers the filled one.
    QCOMPARE(where.refusal(), QString());
    // Choosing looks only: no folder or file appears anywhere.
    QVERIFY(!QFileInfo::exists(home() + "/.config"));
    // Compared with the flag and not with false, because the row itself may have written the file
    // above.
    QCOMPARE(QFileInfo::exists(programDir() + "/setting.ini"), settings);
}

void TestSettingsLocation::underUsrIsInstalled_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("installed");

    // Paths that need not exist: the rule reads the name.
    QTest::newRow("/usr/bin") << "/usr/bin" << true;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << true;
    QTest::newRow("/usr/lib/kivo, no share beside") << "/usr/lib/kivo-test-nowhere/bin" << true;
    // The string starts with "/usr" but the folder is not below it, so a prefix test without the
    // following slash would wrongly give true here.
    QTest::newRow("/usrlocal is not /usr") << "/usrlocal-test-nowhere/bin" << false;
    // Outside /usr the name decides nothing, and with no ../share/kivo beside it the folder counts
    // as portable.
    QTest::newRow("/opt without share") << "/opt/kivo-test-nowhere/bin" << false;
}

void TestSettingsLocation::underUsrIsInstalled()
{
    // This local hides the member function programDir() for the rest of the test, so the path
    // checked is the row's and not the temporary tree's.
    QFETCH(QString, programDir);
    QFETCH(bool, installed);
    QCOMPARE(SettingsLocation::isInstalledLayout(programDir), installed);
}

void TestSettingsLocation::apiList_data()
{
    QTest::addColumn<bool>("share");
    QTest::addColumn<bool>("userCopy"); // kivoapi.txt in ~/.config/kivo
    QTest::addColumn<QString>("expected"); // relative to the temporary root

    // The user's copy exists in this row and is still passed over. No list is put in usr/bin
    // either, so the path comes back without the file being there.
    QTest::newRow("portable: next to the program, even when missing")
        << false << true << "usr/bin/kivoapi.txt";
    // Both lists are on offer here and the user's wins; the next row drops the user's copy and
    // falls back to the shared one.
    QTest::newRow("installed: the user's own copy") << true << true << "home/.config/kivo/kivoapi.txt";
    QTest::newRow("installed: the sample list") << true << false << "usr/share/kivo/kivoapi.txt";
}

void TestSettingsLocation::apiList()
{
    QFETCH(bool, share);
    QFETCH(bool, userCopy);
    QFETCH(QString, expected);

    if (!share)
        QVERIFY(QDir(m_root->shareDir()).removeRecursively());
    if (userCopy) {
        QVERIFY(QDir().mkpath(home() + "/.config/kivo"));
        kivotest::putFile(home() + "/.config/kivo/kivoapi.txt", "a|b|c|get|/d\r\n");
    }
    QCOMPARE(SettingsLocation::choose(programDir()).apiListPath(), m_root->path() + "/" + expected);
}

// The expected paths hold a placeholder because the temporary root does not exist yet when Qt Test
// collects the rows; configHome() fills it in.
void TestSettingsLocation::configHome_data()
{
    // A flag of its own is needed because an unset variable and an empty one would both read "" in
    // the next column.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("xdg"); // "@" stands for the temporary root
    QTest::addColumn<QString>("expected");

    QTest::newRow("unset") << false << ""
                           << "@/home/.config";
    QTest::newRow("empty") << true << ""
                           << "@/home/.config";
    QTest::newRow("absolute") << true << "@/xdg"
                              << "@/xdg";
    // The slash has to be dropped, since the test appends "/kivo" and compares the text of the
    // paths.
    QTest::newRow("trailing slash") << true << "@/xdg/"
                                    << "@/xdg";
    // The XDG base directory rules call for absolute paths, so "xdg" counts as if nothing were
    // set.
    QTest::newRow("relative is ignored") << true << "xdg"
                                         << "@/home/.config";
}

void TestSettingsLocation::configHome()
{
    QFETCH(bool, set);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);

    // The unset row writes nothing and so relies on the environment that init() left.
    if (set)
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(QString(xdg).replace("@", m_root->path())));
    expected.replace("@", m_root->path());
    QCOMPARE(SettingsLocation::configHome(), expected);
    QCOMPARE(SettingsLocation::choose(programDir()).dir(), expected + "/kivo");
}

void TestSettingsLocation::cacheDir()
{
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_root->path() + "/cache"));
    // A failing QCOMPARE returns from the function at once, so the variable is removed by a guard.
    // Removing it a second time after the explicit call below does no harm.
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
    QCOMPARE(SettingsLocation::choose(programDir()).cacheDir(), m_root->path() + "/cache/kivo");
    qunsetenv("XDG_CACHE_HOME");
    QCOMPARE(SettingsLocation::cacheHome(), home() + "/.cache");
    // Portable: beside the settings, as before.
    QVERIFY(QDir(m_root->shareDir()).removeRecursively());
    // The portable cache folder is the program's folder itself, with no "/kivo" added.
    QCOMPARE(SettingsLocation::choose(programDir()).cacheDir(), programDir());
}

// Each setup names one change that trust() makes to an otherwise acceptable tree. Foreign
// ownership or write access for others is refused, and the refusal names the path as the program
// reaches it: the link, not its target.
void TestSettingsLocation::trust_data()
{
    QTest::addColumn<bool>("portable");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("named"); // the path the refusal names, relative to the root; "" none

    const QString config = "home/.config";
    const QString kivo = config + "/kivo";
    const QString ini = kivo + "/setting.ini";
    QTest::newRow("own folder and file") << false << ""
                                         << "";
    // Others may read and enter this folder but not write to it, which is no ground for refusal.
    QTest::newRow("own 0755 folder") << false << "folder-0755"
                                     << "";
    QTest::newRow("folder of another user") << false << "folder-foreign" << kivo;
    QTest::newRow("group-writable folder") << false << "folder-0770" << kivo;
    QTest::newRow("world-writable folder") << false << "folder-0757" << kivo;
    // The kivo folder is in order here, but whoever can write to its parent could rename it and
    // put another in its place, so the parent is named.
    QTest::newRow("world-writable XDG_CONFIG_HOME") << false << "config-0777" << config;
    QTest::newRow("file of another user") << false << "file-foreign" << ini;
    QTest::newRow("group-writable file") << false << "file-0620" << ini;
    QTest::newRow("symlinked file, target of another user") << false << "file-link-foreign" << ini;
    QTest::newRow("symlinked file, world-writable target") << false << "file-link-0606" << ini;
    QTest::newRow("symlinked file pointing nowhere") << false << "file-link-dangling" << ini;
    // The target file itself is in order; write access to the folder around it is enough to
    // replace the file.
    QTest::newRow("symlinked file into a folder others can write") << false << "file-link-folder-0777" << ini;
    QTest::newRow("symlinked file into a folder of another user")
        << false << "file-link-folder-foreign" << ini;
    // Shows that a link as such is not refused, only what it leads to.
    QTest::newRow("symlinked file, own target") << false << "file-link-own"
                                                << "";
    QTest::newRow("symlinked folder, target of another user") << false << "folder-link-foreign" << kivo;
    QTest::newRow("symlinked folder, world-writable target") << false << "folder-link-0777" << kivo;
    QTest::newRow("symlinked folder, own target") << false << "folder-link-own"
                                                  << "";
    QTest::newRow("portable: own folder") << true << ""
                                          << "";
    QTest::newRow("portable: program folder others can write") << true << "program-0777"
                                                               << "usr/bin";
    QTest::newRow("portable: program folder of another user") << true << "program-foreign"
                                                              << "usr/bin";
    QTest::newRow("portable: setting.ini of another user") << true << "program-file-foreign"
                                                           << "usr/bin/setting.ini";
}

void TestSettingsLocation::trust()
{
    QFETCH(bool, portable);
    // A name that no branch below knows fails at the end of the chain, so a misspelled row cannot
    // pass as an untouched tree.
    QFETCH(QString, setup);
    // The message check puts a full-width colon right after this path, so a refusal of
    // home/.config/kivo cannot pass for one of home/.config.
    QFETCH(QString, named);

    const QString root = m_root->path();
    const QString config = home() + "/.config";
    const QString kivo = config + "/kivo";
    const QString ini = kivo + "/setting.ini";
    const QString elsewhere = root + "/elsewhere";
    const QByteArray planted = "[x]\r\nbaseUrl=http://planted.test/{0}\r\n";
    kivotest::ForeignOwners foreign;
    // chmod() sets the bits exactly as given, whatever the umask is, and the result is returned so
    // that the caller can verify it.
    auto mode = [](const QString &path, int bits) {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(bits)) == 0;
    };
    if (portable) {
        QVERIFY(QDir(m_root->shareDir()).removeRecursively());
        kivotest::putFile(programDir() + "/setting.ini", planted);
    } else {
        QVERIFY(QDir().mkpath(kivo));
        // mkpath() leaves the mode to the umask. Pinning both folders to 0700 makes the row's own
        // change the one thing that can cause a refusal.
        QVERIFY(mode(kivo, 0700));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(mode(elsewhere, 0700));
        // QFile::link() fails when the link's name is taken, so the link rows start without a
        // setting.ini.
        if (!setup.startsWith("file-link") && !setup.startsWith("folder-link"))
            kivotest::putFile(ini, planted);
    }

    if (setup == "folder-0755")
        QVERIFY(mode(kivo, 0755));
    else if (setup == "folder-foreign")
        QVERIFY(foreign.giveAway(kivo));
    else if (setup == "folder-0770")
        QVERIFY(mode(kivo, 0770));
    else if (setup == "folder-0757")
        QVERIFY(mode(kivo, 0757));
    else if (setup == "config-0777")
        QVERIFY(mode(config, 0777));
    else if (setup == "file-foreign")
        QVERIFY(foreign.giveAway(ini));
    else if (setup == "file-0620")
        QVERIFY(mode(ini, 0620));
    else if (setup.startsWith("file-link")) {
        const QString target = elsewhere + "/planted.ini";
        // In the dangling row the link is still made, but nothing exists at its target.
        if (setup != "file-link-dangling")
            kivotest::putFile(target, planted);
        QVERIFY(QFile::link(target, ini));
        if (setup == "file-link-foreign")
            QVERIFY(foreign.giveAway(target));
        if (setup == "file-link-0606")
            QVERIFY(mode(target, 0606));
        if (setup == "file-link-folder-0777")
            QVERIFY(mode(elsewhere, 0777));
        if (setup == "file-link-folder-foreign")
            QVERIFY(foreign.giveAway(elsewhere));
    } else if (setup.startsWith("folder-link")) {
        // The real folder has to go first, since the link takes over its name.
        QVERIFY(QDir(kivo).removeRecursively());
        kivotest::putFile(elsewhere + "/setting.ini", planted);
        QVERIFY(QFile::link(elsewhere, kivo));
        if (setup == "folder-link-foreign")
            QVERIFY(foreign.giveAway(elsewhere));
        if (setup == "folder-link-0777")
            QVERIFY(mode(elsewhere, 0777));
    } else if (setup == "program-0777")
        QVERIFY(mode(programDir(), 0777));
    else if (setup == "program-foreign")
        QVERIFY(foreign.giveAway(programDir()));
    else if (setup == "program-file-foreign")
        QVERIFY(foreign.giveAway(programDir() + "/setting.ini"));
    else
        QVERIFY2(setup.isEmpty(), qPrintable(setup));

    const SettingsLocation where = SettingsLocation::choose(programDir());
    // A refusal does not change the mode: a program folder that others can write stays portable
    // and does not fall back to the user's configuration.
    QCOMPARE(where.mode(), portable ? Mode::Portable : Mode::UserConfig);
    if (named.isEmpty()) {
        QCOMPARE(where.refusal(), QString());
        QVERIFY(where.createDir());
        return;
    }
    // One message, naming the refused path.
    QVERIFY2(where.refusal().contains(root + "/" + named + "："), qPrintable(where.refusal()));
    QString error;
    QVERIFY(!where.createDir(&error));
    // createDir() passes on the refusal found by choose() word for word, so the user reads the
    // same text at either point.
    QCOMPARE(error, where.refusal());
    // A refused folder's own kivoapi.txt is not taken either.
    if (!portable)
        QCOMPARE(where.apiListPath(), m_root->shareDir() + "/kivoapi.txt");
}

void TestSettingsLocation::createDirOwnerOnly()
{
    // Two missing levels: $XDG_CONFIG_HOME itself and kivo below it.
    const QString xdg = m_root->path() + "/fresh/config";
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg));
    // No umask to hide permissions that are too wide.
    const mode_t savedUmask = ::umask(0);
    // The umask belongs to the whole process. Without the guard a failed check would leave it at 0
    // for the tests that follow.
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });

    const SettingsLocation where = SettingsLocation::choose(programDir());
    QString error;
    QVERIFY2(where.createDir(&error), qPrintable(error));
    QCOMPARE(modeOf(xdg + "/kivo"), 0700);
    // The parent made on the way must be as closed as the kivo folder itself; with the umask at 0,
    // a plain mkdir with mode 0777 would show up here.
    QCOMPARE(modeOf(xdg), 0700);
    // createDir() makes folders only; the settings file is not created with them.
    QVERIFY(!QFileInfo::exists(where.iniPath()));

    // Portable: nothing to create, nothing changed.
    QVERIFY(QDir(m_root->shareDir()).removeRecursively());
    const int before = modeOf(programDir());
    QVERIFY(SettingsLocation::choose(programDir()).createDir());
    QCOMPARE(modeOf(programDir()), before);
}

// None of these modes lets group or others write, so choose() accepts the folder and createDir()
// narrows it. Modes such as 0770 are refused instead, as the trust rows show.
void TestSettingsLocation::createDirTightensExistingFolder_data()
{
    QTest::addColumn<int>("before");
    QTest::newRow("0755") << 0755;
    QTest::newRow("0750") << 0750;
    QTest::newRow("0711") << 0711;
    QTest::newRow("0700") << 0700;
}

void TestSettingsLocation::createDirTightensExistingFolder()
{
    QFETCH(int, before);
    const QString dir = home() + "/.config/kivo";
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(before)), 0);
    kivotest::putFile(dir + "/setting.ini", "[x]\r\n");

    QVERIFY(SettingsLocation::choose(programDir()).createDir());
    QCOMPARE(modeOf(dir), 0700);
    // Tightening the folder must leave the settings in it byte for byte as they were.
    QCOMPARE(kivotest::fileBytes(dir + "/setting.ini"), QByteArray("[x]\r\n"));
}

void TestSettingsLocation::createDirReportsFailure()
{
    // A file where the configuration folder should be.
    kivotest::putFile(home() + "/.config", "not a folder");

    QString error;
    // No folder can be made below a plain file, so creating .config/kivo has to fail.
    QVERIFY(!SettingsLocation::choose(programDir()).createDir(&error));
    QVERIFY2(error.contains(home() + "/.config"), qPrintable(error));
}

void TestSettingsLocation::createCacheDirOwnerOnly()
{
    const QString cache = m_root->path() + "/cache";
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const auto restore = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
    const mode_t savedUmask = ::umask(0);
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });

    // Success is told by the returned path, failure by an empty string, as the second call below
    // checks.
    QCOMPARE(SettingsLocation::choose(programDir()).createCacheDir(), cache + "/kivo");
    QCOMPARE(modeOf(cache + "/kivo"), 0700);
    // A cache folder others can write gets no body files.
    QCOMPARE(::chmod(QFile::encodeName(cache + "/kivo").constData(), 0777), 0);
    QString error;
    // Unlike a configuration folder at 0755, a cache folder at 0777 is not tightened but turned
    // down, because others may already have put files in it.
    QCOMPARE(SettingsLocation::choose(programDir()).createCacheDir(&error), QString());
    QVERIFY2(error.contains(cache + "/kivo："), qPrintable(error));
}

// Needs no display: this main sets up a QCoreApplication, which is enough for paths and files.
QTEST_GUILESS_MAIN(TestSettingsLocation)
#include "tst_settings_location.moc"
