// SPDX-License-Identifier: MIT
// setting.ini swapped, again and again while the program starts and closes,
// between the user's own file and a link to another user's: no start ever
// reads the other file, and none writes it.
#include "client/SettingsBinding.h"
#include "client/clsKivo.h"
#include "common/ForeignOwners.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "modules/Module_ini.h"
#include "platform/KivoConfig.h"
#include "platform/SettingsLocation.h"

#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;

namespace {

// A start counts toward kStarts when it gets past the location check. kMaxAttempts ends the loop
// if the check keeps refusing, and the comparison of start with kStarts then fails the test
// instead of letting it run on.
constexpr int kStarts = 200;
constexpr int kMaxAttempts = 100000;

using kivotest::fileBytes;
using kivotest::gbk;
using kivotest::putFile;

// Each value is the prefix followed by its own key, so a loaded value tells which file it came
// from and whether it reached the right field: key "k" with prefix "own-" gives the line
// "k=own-k".
QByteArray settingsWith(const QString &prefix)
{
    QString text = u"[微博]\r\n"_qs;
    for (const SettingBinding &s : settingBindings())
        text += s.key + "=" + prefix + s.key + "\r\n";
    return gbk(text);
}

struct FileState
{
    QByteArray bytes;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    friend bool operator==(const FileState &, const FileState &) = default;
};

// lstat describes the path itself and does not follow a link put in its place. A path that is gone
// gives a default FileState, so comparing two states also catches a deletion, and the inode
// catches a replacement with the same bytes.
FileState stateOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return { fileBytes(path), st.st_ino, st.st_uid, mode_t(st.st_mode & 07777) };
}

} // namespace

// One thread keeps renaming links over setting.ini while the test's own thread goes through
// complete starts: choose the location, load, check, save. Values marked THEIRS in what was loaded
// show a read of the other file, and a changed FileState shows a write to it.
class TestSettingsSwap : public QObject
{
    Q_OBJECT

private slots:
    void swappedWhileStarting();
};

void TestSettingsSwap::swappedWhileStarting()
{
    kivotest::SeamGuard seams;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString program = root.filePath("prog");
    const QString other = root.filePath("other");
    QVERIFY(QDir().mkdir(program) && QDir().mkdir(other));
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0700), 0);
    QCOMPARE(::chmod(QFile::encodeName(other).constData(), 0755), 0);

    const QString own = program + "/own.ini";
    putFile(own, settingsWith("own-"));
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0600), 0);
    const QString theirs = other + "/their.ini";
    putFile(theirs, settingsWith("THEIRS-"));
    QCOMPARE(::chmod(QFile::encodeName(theirs).constData(), 0640), 0);
    kivotest::ForeignOwners foreign;
    QVERIFY(foreign.giveAway(theirs));
    // Recorded after giveAway, so that whatever that call does to the file belongs to the
    // baseline.
    const FileState theirsBefore = stateOf(theirs);
    const QStringList otherFolderBefore = QDir(other).entryList(QDir::AllEntries | QDir::Hidden);

    const QString ini = program + "/setting.ini";
    const QByteArray iniName = QFile::encodeName(ini);
    // Both links are made beside setting.ini under names of their own and then renamed over it. A
    // rename within one file system replaces the name in a single step, so the swapper itself
    // leaves no moment without a setting.ini.
    const QByteArray hard = QFile::encodeName(program + "/.own-link");
    const QByteArray soft = QFile::encodeName(program + "/.their-link");
    const QByteArray ownName = QFile::encodeName(own);
    const QByteArray theirName = QFile::encodeName(theirs);
    QCOMPARE(::link(ownName.constData(), iniName.constData()), 0);

    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    // Each state is held for a random few microseconds, so that the swaps
    // fall on every step of a start: the check, the reads, the lock, the rename.
    std::thread swapper([&] {
        QRandomGenerator random(QRandomGenerator::global()->generate());
        auto hold = [&] {
            const auto end
                = std::chrono::steady_clock::now() + std::chrono::microseconds(random.bounded(200));
            // A sleep could last far longer than the 0 to 199 microseconds wanted, so this spins.
            // It also watches stop, to let the join come at once.
            while (std::chrono::steady_clock::now() < end && !stop) { }
        };
        while (!stop) {
            ::unlink(hard.constData());
            // Renaming one hard link over another link to the same file succeeds and leaves both
            // names, as in the first round, where setting.ini already links to own.ini. The unlink
            // above clears such a leftover, since link fails on a name that exists.
            if (::link(ownName.constData(), hard.constData()) == 0
                && ::rename(hard.constData(), iniName.constData()) == 0)
                ++swaps;
            hold();
            ::unlink(soft.constData());
            if (::symlink(theirName.constData(), soft.constData()) == 0
                && ::rename(soft.constData(), iniName.constData()) == 0)
                ++swaps;
            hold();
        }
    });
    // Runs twice on a passing test, once by the direct call and once by the scope guard; after the
    // first join the thread is no longer joinable and the second run does nothing.
    auto endSwaps = [&] {
        stop = true;
        if (swapper.joinable())
            swapper.join();
    };
    // A failing QVERIFY returns from the function, and destroying a std::thread that was not
    // joined ends the program. The guard is declared after root, so the thread is joined before
    // the folder is removed.
    const auto joinSwapper = qScopeGuard(endSwaps);

    // Starts the check turns away read and write nothing: count the others.
    int refusedStarts = 0;
    int ownLoads = 0;
    int partLoads = 0;
    int start = 0;
    for (int attempt = 0; start < kStarts && attempt < kMaxAttempts; ++attempt) {
        // What the window does when it opens and closes.
        const SettingsLocation where = SettingsLocation::choose(program);
        if (!where.refusal().isEmpty()) {
            ++refusedStarts;
            continue;
        }
        ++start;
        setIniPath(where.iniPath());
        clsKivo client;
        loadSettings(client);
        const KivoConfig config = KivoConfig::load(iniPath(), settingsSection());
        // A start that misses some of its own values still passes and is counted in partLoads;
        // what fails the test is a value from the other file.
        bool allOwn = true;
        for (const SettingBinding &s : settingBindings()) {
            const QString &value = client.*(s.field);
            QVERIFY2(!value.contains("THEIRS"), qPrintable(QString("start %1: %2").arg(start).arg(value)));
            allOwn = allOwn && value == "own-" + s.key;
        }
        QVERIFY(!config.docRoot.contains("THEIRS"));
        ++(allOwn ? ownLoads : partLoads);
        client.c_oauth_verifier = QString("start-%1").arg(start); // a change to write at closing
        saveTokens(client);
        QVERIFY2(stateOf(theirs) == theirsBefore, qPrintable(QString("start %1").arg(start)));
    }
    // The thread is joined before the closing checks, so they look at files and a counter that no
    // longer move.
    endSwaps();

    QCOMPARE(start, kStarts);
    QVERIFY(stateOf(theirs) == theirsBefore);
    // The listing would show a lock or temporary file left beside the other user's file, which the
    // file's own state cannot.
    QCOMPARE(QDir(other).entryList(QDir::AllEntries | QDir::Hidden), otherFolderBefore);
    qInfo("%d starts past the check (%d more turned away): %d read the own file whole, %d in part; %d swaps",
        kStarts, refusedStarts, ownLoads, partLoads, int(swaps));
    // The swaps ran all through the starts.
    QVERIFY(swaps > kStarts);
}

// No widget is used here, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestSettingsSwap)
#include "tst_settings_swap.moc"
