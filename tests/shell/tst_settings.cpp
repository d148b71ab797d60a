// SPDX-License-Identifier: MIT
#include "client/SettingsBinding.h"
#include "client/clsKivo.h"
#include "common/FakeServer.h"
#include "common/SeamGuard.h"
#include "common/TestFiles.h"
#include "modules/Module_ini.h"
#include "platform/KivoConfig.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kivo;

namespace {

using kivotest::gbk;

using kivotest::putFile;

using kivotest::fileBytes;

const QStringList kOpeningKeys { "baseUrl", "request_tokenUrl", "authorizeUrl", "tokenUrl", "App_Key",
    "App_Secret", "redirect_uri", "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
    "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" };

const QStringList kTokenKeys { "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
    "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" };

QStringList openingReads()
{
    QStringList values;
    for (const QString &key : kOpeningKeys)
        values << GetIniValue(settingsSection(), key, "");
    return values;
}

// Replaces "@key@" by the value of that token in the template.
QByteArray render(QByteArray text, const QString &tokenPrefix)
{
    for (const QString &key : kTokenKeys)
        text.replace("@" + key.toLatin1() + "@", gbk(tokenPrefix + key));
    return text;
}

} // namespace

class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCreatesSixteenKeys();
    void otherSectionOnly();

    void closingRewritesOnlyTokens_data();
    void closingRewritesOnlyTokens();

    void read_data();
    void read();

    void longValueCut_data();
    void longValueCut();

    void saveTokensReportsWhatIsLeftOut_data();
    void saveTokensReportsWhatIsLeftOut();
    void writeBack_data();
    void writeBack();
    void refusedAnswerWritesNeitherHalf();

    void setIniValueRefusesBreaks();
    void folderAsPath();

    void config_data();
    void config();
    void answerCap_data();
    void answerCap();
    void pictureCap_data();
    void pictureCap();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    std::optional<kivotest::SeamGuard> m_seams;
};

void tst_Settings::init()
{
    m_seams.emplace();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("setting.ini");
    setIniPath(m_path);
}

void tst_Settings::cleanup()
{
    m_seams.reset();
}

void tst_Settings::firstStartCreatesSixteenKeys()
{
    const mode_t old = ::umask(0);
    const QStringList values = openingReads();
    ::umask(old);

    QCOMPARE(values, QStringList(16, QString()));
    QByteArray expected = "\xCE\xA2\xB2\xA9"; // 微博
    expected = "[" + expected + "]\r\n";
    for (const QString &key : kOpeningKeys)
        expected += key.toLatin1() + "=\r\n";
    QCOMPARE(fileBytes(m_path), expected);

    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    // A second start finds every key and changes nothing.
    QCOMPARE(openingReads(), values);
    QCOMPARE(fileBytes(m_path), expected);
}

// Keys under any other section name are not ours: the sixteen are created
// empty in a new section and the old lines stay byte for byte.
void tst_Settings::otherSectionOnly()
{
    QByteArray before = gbk("; kept\r\n[其他平台]\r\n");
    for (const QString &key : kOpeningKeys)
        before += key.toLatin1() + "=old\r\n";
    putFile(m_path, before);

    QCOMPARE(openingReads(), QStringList(16, QString()));
    QByteArray expected = before + gbk("[微博]\r\n");
    for (const QString &key : kOpeningKeys)
        expected += key.toLatin1() + "=\r\n";
    QCOMPARE(fileBytes(m_path), expected);
}

void tst_Settings::closingRewritesOnlyTokens_data()
{
    QTest::addColumn<QByteArray>("layout");

    const QByteArray section = gbk("[微博]");
    auto tokenLines = [](bool upperCaseKeys) {
        QByteArray lines;
        for (const QString &key : kTokenKeys)
            lines += (upperCaseKeys ? key.toUpper() : key).toLatin1() + "=@" + key.toLatin1() + "@\n";
        return lines;
    };
    const QByteArray tokens = tokenLines(false);
    const QByteArray config = "baseUrl=https://api.example.com/api/{0}\n"
                              "request_tokenUrl=https://api.example.com/cgi-bin/request_token\n"
                              "authorizeUrl=https://api.example.com/cgi-bin/authorize\n"
                              "tokenUrl=  https://api.example.com/cgi-bin/access_token  \n"
                              "App_Key=\"801234567\"\n"
                              "App_Secret=0123456789abcdef\n"
                              "redirect_uri=null\n";
    const QByteArray lf = section + "\n" + config + tokens + "customPicPATH=" + gbk("/home/用户/图片") + "\n";
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");

    QTest::newRow("LF") << lf;
    QTest::newRow("CRLF") << crlf;
    QByteArray mixed = lf;
    mixed.replace("access_token=@access_token@\n", "access_token=@access_token@\r\n");
    mixed.replace("baseUrl", "\r\nbaseUrl");
    QTest::newRow("mixed") << mixed;
    QTest::newRow("BOM") << "\xEF\xBB\xBF" + crlf;
    QTest::newRow("no final break") << lf.chopped(1);
    QTest::newRow("comments, other sections, invalid GBK")
        << "; written by hand\n[other]\nx=\xFF\xFE\x80\noauth_token=other\n\n" + section + "\n" + config
            + "# tokens follow\n;oauth_token=old\n" + tokens + "garbage line \xFF\n\n" + section
            + "\noauth_token=second section\n[last]\ny=1";
    QTest::newRow("keys in other case") << section + "\n" + config + tokenLines(true);
}

void tst_Settings::closingRewritesOnlyTokens()
{
    QFETCH(QByteArray, layout);
    const QByteArray before = render(layout, "old-");
    putFile(m_path, before);

    const QStringList values = openingReads();
    QCOMPARE(
        values.at(kOpeningKeys.indexOf("tokenUrl")), QString("https://api.example.com/cgi-bin/access_token"));
    QCOMPARE(values.at(kOpeningKeys.indexOf("App_Key")), QString("801234567"));
    QCOMPARE(values.at(kOpeningKeys.indexOf("getTokenTime")), QString("old-getTokenTime"));
    QCOMPARE(fileBytes(m_path), before);

    for (const QString &key : kTokenKeys)
        QVERIFY(SetIniValue(settingsSection(), key, "new-" + key));
    QCOMPARE(fileBytes(m_path), render(layout, "new-"));

    // The closing's one write of all nine gives the same bytes.
    putFile(m_path, before);
    clsKivo client;
    loadSettings(client);
    for (const SettingBinding &token : tokenBindings())
        client.*(token.field) = "new-" + token.key;
    QVERIFY(saveTokens(client).isEmpty());
    QCOMPARE(fileBytes(m_path), render(layout, "new-"));
}

void tst_Settings::saveTokensReportsWhatIsLeftOut_data()
{
    QTest::addColumn<QString>("badKey"); // its value holds a line break; empty: none
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QStringList>("unsaved");
    QTest::addColumn<QString>("reason");
    // The token and its secret go together: neither half of the pair is written.
    QTest::newRow("a secret with a line break")
        << "access_token_secret" << false << QStringList { "access_token", "access_token_secret" }
        << "换行符";
    QTest::newRow("a request token with a line break")
        << "oauth_token" << false << QStringList { "oauth_token", "oauth_token_secret" } << "换行符";
    QTest::newRow("unwritable location") << "" << true << kTokenKeys << "无法写入";
    QTest::newRow("both: the refused key first")
        << "oauth_verifier" << true
        << QStringList { "oauth_verifier", "oauth_token", "oauth_token_secret", "access_token",
               "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" }
        << "换行符";
}

// What could not be saved is named, the rest of the tokens reach the file.
void tst_Settings::saveTokensReportsWhatIsLeftOut()
{
    QFETCH(QString, badKey);
    QFETCH(bool, unwritable);
    QFETCH(QStringList, unsaved);
    QFETCH(QString, reason);
    const QByteArray before = gbk("[微博]\r\noauth_token=old\r\n");
    putFile(m_path, before);
    if (unwritable) {
        // A regular file where the folder should be: nothing can be created below it.
        putFile(m_dir->filePath("blocker"), "x");
        setIniPath(m_dir->filePath("blocker/setting.ini"));
    }
    clsKivo client;
    for (const SettingBinding &token : tokenBindings())
        client.*(token.field) = token.key == badKey ? QString("x\r\ny") : "new-" + token.key;

    const UnsavedSettings left = saveTokens(client);
    QCOMPARE(left.keys, unsaved);
    QVERIFY2(left.reason.contains(reason), qPrintable(left.reason));
    const QString message = unsavedSettingsMessage(left);
    QVERIFY2(message.contains("无法写入，以下项目未保存：" + unsaved.join(", ")), qPrintable(message));
    QVERIFY(!message.contains("new-"));
    if (unwritable) {
        QCOMPARE(fileBytes(m_path), before);
        return;
    }
    for (const QString &key : kTokenKeys) {
        const QString kept = key == "oauth_token" ? QString("old") : QString("unset");
        QCOMPARE(GetIniValue(settingsSection(), key, "unset"), unsaved.contains(key) ? kept : "new-" + key);
    }
}

void tst_Settings::writeBack_data()
{
    QTest::addColumn<QByteArray>("stored"); // after "access_token=" in the file
    QTest::addColumn<QString>("read"); // what the field gets at opening; null: not compared
    QTest::addColumn<bool>("whole");

    const QByteArray long2000(2000, 'x');
    QTest::newRow("plain") << QByteArray("tok") << "tok" << true;
    QTest::newRow("1,439 bytes") << long2000.left(1439) << QString(long2000.left(1439)) << true;
    QTest::newRow("2,000 bytes") << long2000 << QString(long2000.left(1439)) << false;
    QTest::newRow("a NUL inside") << QByteArray("head\0tail", 9) << "head" << false;
    QTest::newRow("not GBK") << QByteArray("ab\x81") << "ab" << false;
    QTest::newRow("not GBK inside") << QByteArray("a\x81\x20"
                                                  "b")
                                    << QString() << false;
    // Bytes the code page reads one way and writes back the same are whole.
    QTest::newRow("GBK's user-defined area") << QByteArray("a\xFF\xFF"
                                                           "b")
                                             << QString() << true;
    QTest::newRow("GBK") << gbk("中文") << "中文" << true;
}

// A value the opening could not read whole is never written back unless its
// field changed: a close without a change leaves its line byte for byte (and
// a whole value written back gives the same bytes), a change writes the new
// value; the other tokens are written either way.
void tst_Settings::writeBack()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, read);
    QFETCH(bool, whole);
    const QByteArray head = gbk("[微博]\r\n");
    const QByteArray before = head + "access_token=" + stored + "\r\noauth_verifier=v1\r\n";

    for (const bool changed : { false, true }) {
        putFile(m_path, before);
        clsKivo client;
        loadSettings(client);
        if (!read.isNull())
            QCOMPARE(client.c_access_token, read);
        QCOMPARE(client.m_partlyRead.contains("access_token"), !whole);
        if (changed)
            client.c_access_token = "new";
        client.c_oauth_verifier = "v2";
        QVERIFY(saveTokens(client).isEmpty());

        const QByteArray now = fileBytes(m_path);
        const QByteArray line = "access_token=" + (changed ? QByteArray("new") : stored) + "\r\n";
        QVERIFY2(now.startsWith(head + line), now.left(200).constData());
        QVERIFY(now.contains("\r\noauth_verifier=v2\r\n"));
    }
}

// An access-token answer with a line break in its token is not written at
// all: neither the token nor the secret beside the old token.
void tst_Settings::refusedAnswerWritesNeitherHalf()
{
    kivotest::FakeServer server;
    QVERIFY(server.listen());
    server.setHandler([](const kivotest::RecordedRequest &) {
        return kivotest::FakeResponse::text("oauth_token=to\rken&oauth_token_secret=newsecret&name=n");
    });
    const QByteArray before = gbk("[微博]\r\naccess_token=old\r\naccess_token_secret=oldsecret\r\n");
    putFile(m_path, before);
    clsKivo client;
    loadSettings(client);
    const QByteArray opened = fileBytes(m_path);
    client.c_tokenUrl = server.baseUrl() + "/access_token";
    client.c_oauth_verifier = "v";
    client.Get_access_token();
    QCOMPARE(client.c_access_token, QString("to\rken"));
    QCOMPARE(client.c_access_token_secret, QString("newsecret"));
    const UnsavedSettings unsaved = saveTokens(client);
    QCOMPARE(unsaved.keys, (QStringList { "access_token", "access_token_secret" }));
    QVERIFY2(unsaved.reason.contains("access_token"), qPrintable(unsaved.reason));
    const QByteArray now = fileBytes(m_path);
    QVERIFY(now.contains("\r\naccess_token=old\r\naccess_token_secret=oldsecret\r\n"));
    QVERIFY(now.contains("\r\noauth_verifier=v\r\n"));
    QVERIFY(!now.contains("newsecret"));
    QVERIFY(opened != now);
}

void tst_Settings::read_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("defaultValue");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QByteArray>("after");

    const QByteArray section = gbk("[微博]\r\n");
    QTest::newRow("blanks trimmed") << section + "tokenUrl=  T/x  \r\n"
                                    << "tokenUrl"
                                    << ""
                                    << "T/x" << section + "tokenUrl=  T/x  \r\n";
    QTest::newRow("key case") << section + "APP_KEY=k\r\n"
                              << "App_Key"
                              << ""
                              << "k" << section + "APP_KEY=k\r\n";
    QTest::newRow("empty value, empty default") << section + "App_Key=\r\n"
                                                << "App_Key"
                                                << ""
                                                << "" << section + "App_Key=\r\n";
    QTest::newRow("blank value rewritten") << section + "App_Key=   \r\n"
                                           << "App_Key"
                                           << ""
                                           << "" << section + "App_Key=\r\n";
    QTest::newRow("empty value, default written") << section + "customPicPATH=\r\n"
                                                  << "customPicPATH"
                                                  << "/opt/kivo"
                                                  << "/opt/kivo" << section + "customPicPATH=/opt/kivo\r\n";
    QTest::newRow("missing key appended")
        << section + "a=1\r\n\r\n[x]\r\n"
        << "customPicPATH"
        << "/opt/kivo"
        << "/opt/kivo" << section + "a=1\r\ncustomPicPATH=/opt/kivo\r\n\r\n[x]\r\n";
    QTest::newRow("missing section appended") << QByteArray("[x]\nb=2\n") << "App_Key"
                                              << ""
                                              << ""
                                              << "[x]\nb=2\n" + gbk("[微博]") + "\nApp_Key=\n";
    QTest::newRow("GBK value") << section + gbk("customPicPATH=/home/用户/图.png\r\n") << "customPicPATH"
                               << "/opt"
                               << "/home/用户/图.png" << section + gbk("customPicPATH=/home/用户/图.png\r\n");
}

void tst_Settings::read()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, key);
    QFETCH(QString, defaultValue);
    putFile(m_path, before);

    QTEST(GetIniValue(settingsSection(), key, defaultValue), "result");
    QTEST(fileBytes(m_path), "after");
}

void tst_Settings::longValueCut_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");

    const QString ascii(1500, 'a');
    const QString wide(800, QChar(0x4E2D)); // 中, two bytes in GBK
    QTest::newRow("1500 ASCII") << ascii << ascii.left(1439);
    QTest::newRow("1439 ASCII") << ascii.left(1439) << ascii.left(1439);
    QTest::newRow("double-byte, even cut") << "a" + wide << "a" + wide.left(719);
    QTest::newRow("double-byte, no half character") << wide << wide.left(719);
}

void tst_Settings::longValueCut()
{
    QFETCH(QString, value);
    const QByteArray before = gbk("[微博]\r\nv=" + value + "\r\n");
    putFile(m_path, before);

    QTEST(GetIniValue(settingsSection(), "v", ""), "result");
    QCOMPARE(fileBytes(m_path), before);
}

void tst_Settings::setIniValueRefusesBreaks()
{
    const QByteArray before = gbk("[微博]\r\naccess_token=a\r\n");
    putFile(m_path, before);
    QString error;
    QVERIFY(!SetIniValue(settingsSection(), "access_token", "b\r\nApp_Key=evil", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(fileBytes(m_path), before);
    QVERIFY(SetIniValue(settingsSection(), "access_token", "b", &error));
    QCOMPARE(fileBytes(m_path), gbk("[微博]\r\naccess_token=b\r\n"));
}

void tst_Settings::folderAsPath()
{
    QVERIFY(QDir().mkdir(m_path));
    QCOMPARE(GetIniValue(settingsSection(), "customPicPATH", "/opt/kivo"), QString("/opt/kivo"));
    QString error;
    QVERIFY(!SetIniValue(settingsSection(), "oauth_token", "t", &error));
    QVERIFY(error.contains(m_path));
    QVERIFY(QDir(m_path).isEmpty());
}

void tst_Settings::config_data()
{
    QTest::addColumn<bool>("hasFile");
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("oauth2Host");
    QTest::addColumn<QString>("docRoot");
    QTest::addColumn<QString>("codePage");

    // Nothing is built in: without baseUrl both stay empty.
    const QString none;
    QTest::newRow("no file") << false << QByteArray() << 60 << none << none << "GBK";
    QTest::newRow("empty section") << true << QByteArray("") << 60 << none << none << "GBK";
    QTest::newRow("all set") << true
                             << QByteArray("timeoutSeconds=30\noauth2Host=http://127.0.0.1:8080/\n"
                                           "docRoot=http://docs.example/wiki//\ncodePage=GB18030\n"
                                           "baseUrl=https://api.example/api/{0}\n")
                             << 30 << "http://127.0.0.1:8080"
                             << "http://docs.example/wiki"
                             << "GB18030";
    QTest::newRow("host from baseUrl")
        << true << QByteArray("baseUrl=https://api.example/api/{0}\n") << 60 << "https://api.example"
        << "https://api.example"
        << "GBK";
    QTest::newRow("host and port from baseUrl")
        << true << QByteArray("baseUrl=http://127.0.0.1:9000/api/{0}?x=1\n") << 60 << "http://127.0.0.1:9000"
        << "http://127.0.0.1:9000"
        << "GBK";
    QTest::newRow("IPv6 baseUrl") << true << QByteArray("baseUrl=http://[::1]:9000/{0}\n") << 60
                                  << "http://[::1]:9000"
                                  << "http://[::1]:9000"
                                  << "GBK";
    QTest::newRow("user info dropped")
        << true << QByteArray("baseUrl=https://u:SECRET1@api.example/{0}\n") << 60 << "https://api.example"
        << "https://api.example"
        << "GBK";
    QTest::newRow("baseUrl without scheme")
        << true << QByteArray("baseUrl=open.example/api/{0}\n") << 60 << none << none << "GBK";
    QTest::newRow("empty baseUrl") << true << QByteArray("baseUrl=\n") << 60 << none << none << "GBK";
    QTest::newRow("oauth2Host beats baseUrl")
        << true << QByteArray("baseUrl=https://api.example/api/{0}\noauth2Host=https://auth.example\n") << 60
        << "https://auth.example"
        << "https://api.example"
        << "GBK";
    QTest::newRow("docRoot beats baseUrl")
        << true << QByteArray("baseUrl=https://api.example/api/{0}\ndocRoot=http://docs.example/\n") << 60
        << "https://api.example"
        << "http://docs.example"
        << "GBK";
    QTest::newRow("zero timeout") << true << QByteArray("timeoutSeconds=0\n") << 60 << none << none << "GBK";
    QTest::newRow("negative timeout")
        << true << QByteArray("timeoutSeconds=-5\n") << 60 << none << none << "GBK";
    QTest::newRow("unreadable timeout")
        << true << QByteArray("timeoutSeconds=soon\n") << 60 << none << none << "GBK";
    QTest::newRow("huge timeout capped")
        << true << QByteArray("timeoutSeconds=999999999\n") << 86400 << none << none << "GBK";
    QTest::newRow("unknown code page")
        << true << QByteArray("codePage=no-such-page\n") << 60 << none << none << "GBK";
    QTest::newRow("key case, quotes")
        << true << QByteArray("TIMEOUTSECONDS=\"15\"\nDocRoot=' http://d.example/ '\n") << 15 << none
        << "http://d.example"
        << "GBK";
}

void tst_Settings::config()
{
    QFETCH(bool, hasFile);
    QFETCH(QByteArray, entries);
    QByteArray before;
    if (hasFile) {
        before = gbk("[微博]\n") + entries;
        putFile(m_path, before);
    }

    const KivoConfig config = KivoConfig::load(m_path, settingsSection());
    QTEST(config.timeoutSeconds, "timeout");
    QTEST(config.oauth2Host, "oauth2Host");
    QTEST(config.docRoot, "docRoot");
    QTEST(config.codePage, "codePage");
    // Loading creates nothing: a first start still holds only the sixteen keys.
    QCOMPARE(fileBytes(m_path), hasFile ? before : QByteArray("<missing>"));
}

void tst_Settings::answerCap_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<int>("megabytes");
    QTest::newRow("default") << QByteArray("timeoutSeconds=30\n") << 256;
    QTest::newRow("set") << QByteArray("maxAnswerMB=64\n") << 64;
    QTest::newRow("zero") << QByteArray("maxAnswerMB=0\n") << 256;
    QTest::newRow("negative") << QByteArray("maxAnswerMB=-1\n") << 256;
    QTest::newRow("unreadable") << QByteArray("maxAnswerMB=lots\n") << 256;
    QTest::newRow("huge capped") << QByteArray("maxAnswerMB=999999999\n") << (1 << 20);
}

void tst_Settings::answerCap()
{
    QFETCH(QByteArray, entries);
    QFETCH(int, megabytes);
    putFile(m_path, gbk("[微博]\n") + entries);
    const KivoConfig config = KivoConfig::load(m_path, settingsSection());
    QCOMPARE(config.maxAnswerMB, megabytes);
    QCOMPARE(config.maxAnswerBytes(), qint64(megabytes) << 20);
}

void tst_Settings::pictureCap_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<int>("megabytes"); // 0: no cap
    QTest::newRow("default: none") << QByteArray("maxAnswerMB=64\n") << 0;
    QTest::newRow("set") << QByteArray("maxPictureMB=20\n") << 20;
    QTest::newRow("set apart from the answer cap")
        << QByteArray("maxAnswerMB=1\nmaxPictureMB=4096\n") << 4096;
    QTest::newRow("zero") << QByteArray("maxPictureMB=0\n") << 0;
    QTest::newRow("negative") << QByteArray("maxPictureMB=-3\n") << 0;
    QTest::newRow("unreadable") << QByteArray("maxPictureMB=big\n") << 0;
    QTest::newRow("huge capped") << QByteArray("maxPictureMB=999999999\n") << (1 << 20);
}

void tst_Settings::pictureCap()
{
    QFETCH(QByteArray, entries);
    QFETCH(int, megabytes);
    putFile(m_path, gbk("[微博]\n") + entries);
    const KivoConfig config = KivoConfig::load(m_path, settingsSection());
    QCOMPARE(config.maxPictureMB, megabytes);
    QCOMPARE(config.maxPictureBytes(), qint64(megabytes) << 20);
}

QTEST_GUILESS_MAIN(tst_Settings)
#include "tst_settings.moc"
