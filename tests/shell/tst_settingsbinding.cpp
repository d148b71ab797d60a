// SPDX-License-Identifier: MIT
// The sixteen settings keys and the client fields they fill: opening, closing,
// and the picture path of the post tab.
#include "client/SettingsBinding.h"
#include "client/clsKivo.h"
#include "common/ClientFields.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "modules/Module_ini.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace kivo;
using namespace kivotest;

namespace {

// Pairs of a settings key and a pointer to the client member it fills, so a test can write
// client.*field for every key in turn. The order matters: table() compares it index by index, and
// saveWritesOnlyTheTokens() takes position 7 and later for the tokens.
QList<std::pair<QString, QString clsKivo::*>> expectedBindings()
{
    return clientFieldsByKey();
}

} // namespace

class TestSettingsBinding : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void table();
    void loadFillsEveryField();
    void saveWritesOnlyTheTokens();
    void saveFailureNamesTheKeys();
    void customPicPath();

private:
    QString ini() const { return m_dir->filePath("setting.ini"); }

    // Optional, like the pointer below, so that init() and cleanup() decide when it is built and
    // dropped, anew for each test.
    std::optional<SeamGuard> m_seams;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each test, which so gets an empty folder and no settings file yet.
void TestSettingsBinding::init()
{
    m_seams.emplace();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    setAppDirForTests(m_dir->path());
    setIniPath(ini());
}

void TestSettingsBinding::cleanup()
{
    // Reverse order of init(): the folder goes first, the guard last.
    m_dir.reset();
    m_seams.reset();
}

void TestSettingsBinding::table()
{
    const QList<std::pair<QString, QString clsKivo::*>> expected = expectedBindings();
    QCOMPARE(settingBindings().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(settingBindings()[i].key, expected[i].first);
        // Compares the member pointers themselves, so two keys with swapped fields fail here even
        // though no client object exists.
        QVERIFY2(settingBindings()[i].field == expected[i].second, qPrintable(expected[i].first));
    }
    QStringList tokens;
    for (const SettingBinding &b : tokenBindings())
        tokens << b.key;
    QCOMPARE(tokens,
        QStringList({ "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
            "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" }));
}

// Every field from the key of its name; missing keys come in empty and are
// created empty, in reading order after the ones present.
void TestSettingsBinding::loadFillsEveryField()
{
    putFile(ini(),
        gbk("[微博]\r\nApp_Secret=秘密\r\nbaseUrl=http://h/{0}\r\ngetTokenTime=2012-05-06 07:08:09\r\n"));
    clsKivo client;
    // A key missing from the file must overwrite this with an empty string, not leave it as it
    // was.
    client.c_oauth_token = "stale";
    loadSettings(client);
    for (const auto &[key, field] : expectedBindings()) {
        const QString expected = key == "App_Secret" ? "秘密"
            : key == "baseUrl"                       ? "http://h/{0}"
            : key == "getTokenTime"                  ? "2012-05-06 07:08:09"
                                                     : "";
        QCOMPARE(client.*field, expected);
    }
    for (const auto &binding : expectedBindings())
        QVERIFY2(fileBytes(ini()).contains("\n" + binding.first.toLatin1() + "="), qPrintable(binding.first));
}

void TestSettingsBinding::saveWritesOnlyTheTokens()
{
    clsKivo client;
    // A different value for each field, so a value saved under the wrong key shows up.
    for (const auto &[key, field] : expectedBindings())
        client.*field = "new-" + key;
    const UnsavedSettings unsaved = saveTokens(client);
    QVERIFY(unsaved.isEmpty());
    QCOMPARE(unsaved.reason, QString());

    // A second client, so that what is compared came through the file and not from memory.
    clsKivo back;
    loadSettings(back);
    for (const auto &[key, field] : expectedBindings()) {
        // Sixteen keys less nine tokens leaves 7 before the first token: oauth_token at index 7
        // must come back, the key at index 6 must read empty, since no file existed before the
        // save.
        const bool token = expectedBindings().indexOf({ key, field }) >= 7;
        QCOMPARE(back.*field, token ? "new-" + key : QString());
    }
}

void TestSettingsBinding::saveFailureNamesTheKeys()
{
    // A folder under the file's name makes the write fail for every user, root included, which
    // file permissions would not.
    QVERIFY(QDir().mkdir(ini()));
    clsKivo client;
    client.c_oauth_token = "t";
    const UnsavedSettings unsaved = saveTokens(client);
    // All nine are reported though only one field was set: empty tokens are written too, and so
    // can fail too.
    QCOMPARE(unsaved.keys.size(), 9);
    QCOMPARE(unsaved.keys.first(), QString("oauth_token"));
    QVERIFY(!unsaved.reason.isEmpty());
    const QString message = unsavedSettingsMessage(unsaved);
    QCOMPARE(message,
        "设置文件" + QDir::toNativeSeparators(ini()) + "无法写入，以下项目未保存：" + unsaved.keys.join(", ")
            + "\n" + unsaved.reason);
}

void TestSettingsBinding::customPicPath()
{
    QCOMPARE(kivo::customPicPath(), m_dir->path()); // the program's folder until a choice
    QVERIFY(setCustomPicPath("/data/pics/猫.PNG").isEmpty());
    QCOMPARE(kivo::customPicPath(), QString("/data/pics/猫.PNG"));
    QVERIFY(fileBytes(ini()).contains(gbk("customPicPATH=/data/pics/猫.PNG")));

    // The file has to go first, because mkdir fails on a name that is taken.
    QVERIFY(QFile::remove(ini()));
    QVERIFY(QDir().mkdir(ini()));
    const UnsavedSettings unsaved = setCustomPicPath("/x.gif");
    QCOMPARE(unsaved.keys, QStringList { "customPicPATH" });
}

QTEST_MAIN(TestSettingsBinding)
#include "tst_settingsbinding.moc"
