// SPDX-License-Identifier: MIT
// What the real kivo-sandbox keeps in its data folder: the database, the
// import of an older state file, the tokens the platform forgets, the pages
// of posts, and who may read it all.
#include "SandboxClient.h"
#include "SandboxProcess.h"
#include "common/TestFiles.h"

#include "platform/Dictionary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kivotest;

namespace {

// The modes are compared for equality with these masks, so an extra bit for the group or others
// fails as surely as a missing one for the owner. This is 0600, for files.
constexpr auto kOwnerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// 0700, for folders: without the execute bit the owner could not enter them.
constexpr auto kOwnerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// For a data folder whose state names no app. Where state.json brings the app along, the tests
// pass --data alone.
QStringList keyArguments(const QString &data)
{
    return { QStringLiteral("--data"), data, QStringLiteral("--app-key"), kKey,
        QStringLiteral("--app-secret"), kSecret };
}

// The mode bits, the owner's, group's and other's (Qt repeats the owner's as "user").
QFileDevice::Permissions mode(const QString &path)
{
    // A file of mode 0600 comes back from Qt as 0x6600 when its owner asks: 0x6000 for the owner
    // and 0x0600 for the user. Masking the second part leaves a value that can be compared with
    // the constants above.
    return QFile::permissions(path)
        & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

int errcodeOf(const QString &answer)
{
    // An answer without a numeric errcode gives -1, so it cannot pass for the 0 of a success.
    return json(answer).value(QStringLiteral("errcode")).toInt(-1);
}

// The number in the home page's "微博（N 条）".
int postCountOnHomePage(quint16 port)
{
    // The number is the total of stored posts, not of those on the page. A page without it gives
    // -1, which differs from the 0 of an empty sandbox.
    static const QRegularExpression count(QStringLiteral("微博（(\\d+) 条）"));
    const QRegularExpressionMatch m = count.match(QString::fromUtf8(rawGet(port, "/").body));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList postIdsOf(const QByteArray &page)
{
    // The ids come in page order and repeats are kept, so comparing the list also checks the
    // sorting and the page boundary.
    static const QRegularExpression post(QStringLiteral("id=\"post-(\\d+)\""));
    QStringList ids;
    for (const QRegularExpressionMatch &m : post.globalMatch(QString::fromUtf8(page)))
        ids.append(m.captured(1));
    return ids;
}

// Large enough that the import is still running when a kill or a signal comes.
constexpr int kPosts = 60000;

// A state file of an older sandbox holding posts 1 to count.
QByteArray manyPostsState(int count)
{
    // Each post gets a second of its own, in the order of the ids: of 60000 posts, post 1 is dated
    // now - 59999 and post 60000 now.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonArray posts;
    for (int i = 1; i <= count; ++i)
        posts.append(QJsonObject { { QStringLiteral("id"), QString::number(i) },
            { QStringLiteral("text"), QStringLiteral("post %1").arg(i) },
            { QStringLiteral("time"), now - count + i }, { QStringLiteral("from"), QStringLiteral("kivo") },
            { QStringLiteral("clientIp"), QString() }, { QStringLiteral("picture"), QString() },
            { QStringLiteral("pictureType"), QString() } });
    // The app's key and secret are part of the state, so a sandbox can start on it with --data
    // alone. nextId is one past the last post.
    const QJsonObject state { { QStringLiteral("app"),
                                  QJsonObject { { QStringLiteral("key"), kKey },
                                      { QStringLiteral("secret"), kSecret },
                                      { QStringLiteral("name"), QStringLiteral("kivo") } } },
        { QStringLiteral("posts"), posts }, { QStringLiteral("nextId"), count + 1 } };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace

// Each test runs a real sandbox process on a temporary data folder, talks to it over HTTP through
// the kivo client or raw requests, and checks the answers and the files. What was stored is proved
// by starting a process again on the same folder, after which the client is configured anew with
// the address of that process. The folder object is declared before the process object throughout,
// so the process object is destroyed first and the folder removed after it.
class TestSandboxState : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void importsAnOlderStateFile();
    void killedDuringTheImportLosesNothing();
    void stopSignalEndsItBeforeItsEventLoop_data();
    void stopSignalEndsItBeforeItsEventLoop();
    void craftedImportIsRefusedAndDeletesNothing();
    void postIdsRunOutWithARefusal();
    void fullDataFolderAnswersEveryRequest();
    void requestTokenLifetimes_data();
    void requestTokenLifetimes();
    void homePageShowsPagesOfPosts();
    void damagedDatabaseIsRefusedAndKept_data();
    void damagedDatabaseIsRefusedAndKept();
    void secondSandboxOnTheSameFolderIsRefused();
    void dataFolderByDefaultAndItsModes_data();
    void dataFolderByDefaultAndItsModes();

private:
    // Used by the first two tests, in subfolders of different names. The others make a folder of
    // their own, which data-driven tests need for each row.
    QTemporaryDir m_dir;
};

// Qt Test calls this after every test function and row, also when a failed check has returned
// early. Without it, the clock that requestTokenLifetimes moves ahead would stay moved for the
// client in the tests that follow.
void TestSandboxState::cleanup()
{
    kivo::Clock::reset();
    kivo::setNonceSource(nullptr);
}

// Writes one item or more of each kind into an old state file, then uses them through the running
// sandbox instead of reading its database. That way an item stored but not usable fails too.
void TestSandboxState::importsAnOlderStateFile()
{
    const QString data = m_dir.filePath(QStringLiteral("import"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/pics")));
    // Tokens and nonces age, so their times are counted back from now. The OAuth2 token, issued 10
    // seconds ago for 7200, has 7190 left, and the request token is a minute old.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The entries refer to each other: the OAuth2 token names the access token at0, post 8 names
    // the file 8.png, and nextId follows the highest post id.
    const QJsonObject state {
        { QStringLiteral("app"),
            QJsonObject { { QStringLiteral("key"), kKey }, { QStringLiteral("secret"), kSecret },
                { QStringLiteral("name"), QStringLiteral("imported-app") } } },
        { QStringLiteral("requestTokens"),
            QJsonArray { QJsonObject { { QStringLiteral("token"), QStringLiteral("rt0authorized") },
                { QStringLiteral("secret"), QStringLiteral("rs0") }, { QStringLiteral("consumerKey"), kKey },
                { QStringLiteral("callback"), QStringLiteral("null") },
                { QStringLiteral("verifier"), QStringLiteral("123456") },
                { QStringLiteral("issued"), now - 60 } } } },
        { QStringLiteral("accessTokens"),
            QJsonArray { QJsonObject { { QStringLiteral("token"), QStringLiteral("at0") },
                { QStringLiteral("secret"), QStringLiteral("as0") }, { QStringLiteral("consumerKey"), kKey },
                { QStringLiteral("issued"), now - 100 } } } },
        { QStringLiteral("oauth2Tokens"),
            QJsonArray { QJsonObject { { QStringLiteral("token"), QStringLiteral("o2imported") },
                { QStringLiteral("refreshToken"), QStringLiteral("r0") },
                { QStringLiteral("consumerKey"), kKey },
                { QStringLiteral("accessToken"), QStringLiteral("at0") },
                { QStringLiteral("issued"), now - 10 }, { QStringLiteral("lifetime"), 7200 } } } },
        { QStringLiteral("nonces"),
            QJsonArray { QJsonObject { { QStringLiteral("consumerKey"), kKey },
                { QStringLiteral("nonce"), QStringLiteral("statenonce") },
                { QStringLiteral("timestamp"), now - 5 } } } },
        { QStringLiteral("posts"),
            QJsonArray {
                QJsonObject { { QStringLiteral("id"), QStringLiteral("7") },
                    { QStringLiteral("text"), QStringLiteral("导入的文字") },
                    { QStringLiteral("time"), now - 50 }, { QStringLiteral("from"), QStringLiteral("kivo") },
                    { QStringLiteral("clientIp"), QStringLiteral("127.0.0.1") },
                    { QStringLiteral("picture"), QString() }, { QStringLiteral("pictureType"), QString() } },
                QJsonObject { { QStringLiteral("id"), QStringLiteral("8") },
                    { QStringLiteral("text"), QStringLiteral("imported picture") },
                    { QStringLiteral("time"), now - 40 }, { QStringLiteral("from"), QStringLiteral("kivo") },
                    { QStringLiteral("clientIp"), QString() },
                    { QStringLiteral("picture"), QStringLiteral("8.png") },
                    { QStringLiteral("pictureType"), QStringLiteral("image/png") } } } },
        { QStringLiteral("nextId"), 9 },
    };
    const QByteArray stateBytes = QJsonDocument(state).toJson();
    putFile(data + QStringLiteral("/state.json"), stateBytes);
    putFile(data + QStringLiteral("/pics/8.png"), tinyPng());
    // A journal line of before, and one cut short by a kill.
    putFile(data + QStringLiteral("/nonces.log"),
        QByteArray::number(now - 3) + ' ' + kKey.toUtf8() + "&journalnonce\n" + QByteArray::number(now));

    SandboxProcess sandbox;
    // No key or secret is given, so the app can only come from the state file.
    const QStringList arguments { QStringLiteral("--data"), data };
    QVERIFY2(sandbox.start(arguments), sandbox.output().constData());
    QVERIFY2(sandbox.output().contains("importing " + data.toUtf8() + "/state.json"),
        sandbox.output().constData());
    QVERIFY(!QFile::exists(data + QStringLiteral("/state.json")));
    // The old file is renamed with its bytes unchanged, so nothing of it is lost even after a
    // successful import.
    QCOMPARE(fileBytes(data + QStringLiteral("/state.json.imported")), stateBytes);
    QVERIFY(rawGet(sandbox.port(), "/").body.contains("应用 <b>imported-app</b>"));

    kivo::clsKivo client;
    configure(client, sandbox.root());
    // The tokens are put into the client by hand, without authorizing. A successful call therefore
    // depends on the imported tokens, not on new ones.
    client.c_accesstoken2_0 = QStringLiteral("o2imported");
    client.c_expiretime2_0 = QStringLiteral("7200");
    client.c_access_token = QStringLiteral("at0");
    client.c_access_token_secret = QStringLiteral("as0");
    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
    const QJsonObject info = json(client.httpGet(QStringLiteral("user/info"), &me, true));
    QCOMPARE(info.value(QStringLiteral("errcode")).toInt(-1), 0);
    QCOMPARE(info.value(QStringLiteral("data")).toObject().value(QStringLiteral("tweetnum")).toInt(), 2);
    kivo::Dictionary show { { QStringLiteral("id"), QStringLiteral("7") } };
    const QJsonObject shown = json(client.httpGet(QStringLiteral("t/show"), &show, true));
    QCOMPARE(shown.value(QStringLiteral("data")).toObject().value(QStringLiteral("text")).toString(),
        QStringLiteral("导入的文字"));
    // Post 8 holds only a file name, so this also shows that the picture in the pics folder is
    // still found through the post.
    QCOMPARE(rawGet(sandbox.port(), "/pic/8").body, tinyPng());

    // The nonces of the state file and of the journal are still used; the
    // imported access token signs.
    const auto signedUserInfo = [&] {
        kivo::Dictionary param { { QStringLiteral("format"), QStringLiteral("json") } };
        return client.httpGet1(QStringLiteral("user/info"), &param, true);
    };
    // A used nonce is answered with errcode 6. The last of the three calls differs only in its
    // nonce and gets 0, which shows that the signature was good and the nonce alone caused the
    // refusals.
    QCOMPARE(errcodeWithNonce(QStringLiteral("statenonce"), signedUserInfo), 6);
    // This nonce stands only in nonces.log, in a line of time, key and nonce. The line after it
    // ends within the time, with no newline, and must neither stop the start nor spoil the
    // complete line.
    QCOMPARE(errcodeWithNonce(QStringLiteral("journalnonce"), signedUserInfo), 6);
    QCOMPARE(errcodeWithNonce(QStringLiteral("freshnonce"), signedUserInfo), 0);

    // The authorized request token is exchanged, once.
    client.c_oauth_token = QStringLiteral("rt0authorized");
    client.c_oauth_token_secret = QStringLiteral("rs0");
    client.c_oauth_verifier = QStringLiteral("123456");
    // A successful exchange is recognized by the name field in the answer. Token, secret and
    // verifier have to match the imported entry.
    QVERIFY2(client.Get_access_token().contains(QStringLiteral("&name=")), qPrintable(client.c_access_token));
    QCOMPARE(errcodeOf(client.Get_oAuth2()), 0);

    // New posts are numbered after the imported ones.
    kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("after the import") } };
    // The state file said nextId 9, so the first new post gets exactly that id and cannot collide
    // with posts 7 and 8.
    const QJsonObject added = json(client.httpPost(QStringLiteral("t/add"), &text, true));
    QCOMPARE(added.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString(),
        QStringLiteral("9"));

    // Imported once: a restart takes nothing in again.
    sandbox.stop();
    QVERIFY2(sandbox.start(arguments), sandbox.output().constData());
    QVERIFY(!sandbox.output().contains("importing"));
    // Two imported posts and the one added. A second import would be seen here as well as in the
    // output.
    QCOMPARE(postCountOnHomePage(sandbox.port()), 3);
    QVERIFY(QFile::exists(data + QStringLiteral("/state.json.imported")));
}

// An import has to be all or nothing: a process killed in the middle must leave the old file in
// place and no posts that would disturb the next attempt.
void TestSandboxState::killedDuringTheImportLosesNothing()
{
    // Large enough that the import is still running when the kill comes.
    const QString data = m_dir.filePath(QStringLiteral("killed-import"));
    QVERIFY(QDir().mkpath(data));
    const QByteArray stateBytes = manyPostsState(kPosts);
    putFile(data + QStringLiteral("/state.json"), stateBytes);

    SandboxProcess sandbox;
    QVERIFY2(
        sandbox.startUntil({ QStringLiteral("--data"), data }, "importing"), sandbox.output().constData());
    // The file check that follows also guards the timing. Had the import finished before the kill,
    // state.json would already be renamed and the rest of the test would prove nothing.
    sandbox.kill();
    // The import takes a good part of a second: the kill came in the middle of it.
    QVERIFY(QFile::exists(data + QStringLiteral("/state.json")));

    // Nothing of it is half there: all of it is taken in again.
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), data }), sandbox.output().constData());
    // The exact count catches both sides: posts missing from the second import, and posts left by
    // the first and counted twice.
    QCOMPARE(postCountOnHomePage(sandbox.port()), kPosts);
    QVERIFY(!QFile::exists(data + QStringLiteral("/state.json")));
    QCOMPARE(fileBytes(data + QStringLiteral("/state.json.imported")), stateBytes);
    kivo::clsKivo client;
    configure(client, sandbox.root());
    // The generated state holds no tokens, so the client has to authorize before it can read
    // posts.
    QVERIFY(authorize(client, sandbox.port()));
    // The first, a middle and the last post, 1, 30000 and 60000, show that the texts still belong
    // to their ids, which the count alone would not.
    for (const int id : { 1, kPosts / 2, kPosts }) {
        kivo::Dictionary show { { QStringLiteral("id"), QString::number(id) } };
        const QJsonObject shown = json(client.httpGet(QStringLiteral("t/show"), &show, true));
        QCOMPARE(shown.value(QStringLiteral("data")).toObject().value(QStringLiteral("text")).toString(),
            QStringLiteral("post %1").arg(id));
    }
}

void TestSandboxState::stopSignalEndsItBeforeItsEventLoop_data()
{
    QTest::addColumn<int>("signal");
    // SIGTERM is what kill and service managers send by default, SIGINT what Ctrl+C sends. The
    // cast gives the type of the column.
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// During the import no event loop runs yet, so a handler that merely passed the signal on to the
// loop would let the import go on to its end. The test requires the signal to end the process at
// once.
void TestSandboxState::stopSignalEndsItBeforeItsEventLoop()
{
    QFETCH(int, signal);
    // Each row ends with a completed import, so the next one needs a fresh folder with a
    // state.json still to be taken in.
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    putFile(data + QStringLiteral("/state.json"), manyPostsState(kPosts));

    SandboxProcess sandbox;
    QVERIFY2(
        sandbox.startUntil({ QStringLiteral("--data"), data }, "importing"), sandbox.output().constData());
    ::kill(pid_t(sandbox.processId()), signal);
    // waitForFinished returns false after 10 seconds, so a sandbox that swallows the signal fails
    // the test instead of hanging it.
    QVERIFY(sandbox.process().waitForFinished(10000));
    // Ended by the signal in the middle of the import, not after it.
    QCOMPARE(sandbox.process().exitStatus(), QProcess::CrashExit);
    // For a process ended by a signal, Qt on Unix gives the signal's number as the exit code: 15
    // for SIGTERM, 2 for SIGINT. A sandbox that caught it and returned from main would show
    // NormalExit instead.
    QCOMPARE(sandbox.process().exitCode(), signal);
    QVERIFY(QFile::exists(data + QStringLiteral("/state.json")));
    QVERIFY(!sandbox.output().contains("listening"));

    // And nothing of it is half there.
    QVERIFY2(sandbox.start({ QStringLiteral("--data"), data }), sandbox.output().constData());
    // The same process object starts again without a signal and takes in the whole file, which
    // shows that the interrupted run left nothing in the way.
    QCOMPARE(postCountOnHomePage(sandbox.port()), kPosts);
}

// A picture named in a state file must lie in the pics folder. A name that leads out of it makes
// the whole import fail, and the file it points to stays untouched.
void TestSandboxState::craftedImportIsRefusedAndDeletesNothing()
{
    QTemporaryDir dir;
    // The depth of this folder makes the crafted name point at a real file: from data/inner/pics,
    // three steps up lead through inner and data to the temporary folder, and from there to
    // victim/precious.txt.
    const QString data = dir.filePath(QStringLiteral("data/inner"));
    const QString victim = dir.filePath(QStringLiteral("victim/precious.txt"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/pics")));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("victim"))));
    putFile(victim, "precious");
    const QJsonObject state {
        { QStringLiteral("posts"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("5") },
                { QStringLiteral("text"), QStringLiteral("crafted") }, { QStringLiteral("time"), 1 },
                { QStringLiteral("picture"), QStringLiteral("../../../victim/precious.txt") },
                { QStringLiteral("pictureType"), QStringLiteral("image/png") } } } },
        { QStringLiteral("nextId"), 6 }
    };
    const QByteArray stateBytes = QJsonDocument(state).toJson();
    putFile(data + QStringLiteral("/state.json"), stateBytes);

    SandboxProcess sandbox;
    // The state has no app, so the key is given here. The refusal then comes from the picture and
    // not from a missing app.
    QVERIFY(!sandbox.start(keyArguments(data)));
    QCOMPARE(sandbox.exitCode(), 1);
    const QByteArray said = sandbox.output();
    // The message gives the post's place in the array, counted from 1, its id and the rejected
    // name, enough to find the entry in the file.
    QVERIFY2(said.contains("post 1 of posts (id \"5\"): the picture \"../../../victim/precious.txt\""),
        said.constData());
    QCOMPARE(said.count("kivo-sandbox: "), 2); // "importing ...", then the one refusal
    // The file keeps its name and bytes, so it can be corrected and imported by another start.
    QCOMPARE(fileBytes(data + QStringLiteral("/state.json")), stateBytes);
    QCOMPARE(fileBytes(victim), QByteArray("precious"));
}

// Post ids are 64-bit numbers. When they run out, the sandbox has to refuse a new post rather than
// wrap round or reuse an id, and go on serving what it has.
void TestSandboxState::postIdsRunOutWithARefusal()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    // 9223372036854775806, one below the highest qint64, is the last id given out.
    const QString lastId = QString::number(std::numeric_limits<qint64>::max() - 1);
    // The only post has id 7, so the next id can come only from nextId and not from the highest
    // post. The number must also pass through JSON exactly: rounded to a double it would be
    // 9223372036854775808, beyond qint64.
    const QJsonObject state {
        { QStringLiteral("posts"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("7") },
                { QStringLiteral("text"), QStringLiteral("imported") }, { QStringLiteral("time"), 1 } } } },
        { QStringLiteral("nextId"), std::numeric_limits<qint64>::max() - 1 }
    };
    putFile(data + QStringLiteral("/state.json"), QJsonDocument(state).toJson());
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(keyArguments(data)), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(authorize(client, sandbox.port()));
    const auto add = [&](const QString &text) {
        kivo::Dictionary param { { QStringLiteral("content"), text } };
        return json(client.httpPost(QStringLiteral("t/add"), &param, true));
    };
    const QJsonObject last = add(QStringLiteral("the last one"));
    // The last id is still usable: the limit is met by the post after it.
    QCOMPARE(last.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString(), lastId);
    const QJsonObject refused = add(QStringLiteral("one too many"));
    // errcode 17 is also what a failed write gives in fullDataFolderAnswersEveryRequest, so the
    // text of the message is needed to tell the two apart.
    QCOMPARE(refused.value(QStringLiteral("errcode")).toInt(-1), 17);
    QVERIFY2(refused.value(QStringLiteral("msg")).toString().contains(QStringLiteral("every post id")),
        qPrintable(refused.value(QStringLiteral("msg")).toString()));
    // The refusal must not have damaged or replaced the post stored just before it.
    kivo::Dictionary show { { QStringLiteral("id"), lastId } };
    QCOMPARE(json(client.httpGet(QStringLiteral("t/show"), &show, true))
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("text"))
                 .toString(),
        QStringLiteral("the last one"));
    kivo::Dictionary me { { QStringLiteral("format"), QStringLiteral("json") } };
    QCOMPARE(json(client.httpGet(QStringLiteral("user/info"), &me, true))
                 .value(QStringLiteral("data"))
                 .toObject()
                 .value(QStringLiteral("tweetnum"))
                 .toInt(),
        2);
    // The imported post and the last one. The refused post raises neither the user's count above
    // nor the one on the page.
    QCOMPARE(postCountOnHomePage(sandbox.port()), 2);
}

// When storage runs out, each post must still get an answer, a success or a clear refusal, and a
// success must mean that the post survives a restart.
void TestSandboxState::fullDataFolderAnswersEveryRequest()
{
    // A file-size limit of the sandbox's own stands for a full disk: its
    // database cannot grow past it, and a commit fails the way it would there.
    constexpr rlim_t kFileLimit = 256 * 1024;
    // An upper bound, so the loop ends even if nothing is refused. 3000 posts carry more than
    // 300000 bytes of text, over the 262144 that a file may reach, so the limit comes first.
    constexpr int kMostPosts = 3000;
    // More than one, to show that the sandbox keeps answering after its first failed write.
    constexpr int kRefusalsSeen = 5;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    SandboxProcess sandbox;
    // The modifier runs in the child between fork and exec, so the limit binds the sandbox and not
    // the test. A write past it raises SIGXFSZ, whose default action ends the process. The sandbox
    // can answer only if that signal does not kill it and the write fails with an error instead.
    sandbox.process().setChildProcessModifier([] {
        const rlimit limit { kFileLimit, kFileLimit };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    QVERIFY2(sandbox.start(keyArguments(data)), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(authorize(client, sandbox.port()));
    // Raw requests with the OAuth2 token in the query let the test see the HTTP status and tell a
    // missing answer from a refusal.
    const QByteArray target = "/api/t/add?oauth_consumer_key=" + kKey.toUtf8()
        + "&oauth_token=" + client.c_accesstoken2_0.toUtf8() + "&oauth_version=2.0";

    QStringList acknowledged;
    int refusals = 0;
    for (int i = 0; i < kMostPosts && refusals < kRefusalsSeen; ++i) {
        const RawAnswer answer = rawPost(sandbox.port(), target, "application/x-www-form-urlencoded",
            "content=" + QByteArray(100, 'x') + QByteArray::number(i));
        QVERIFY2(answer.answered, qPrintable(QStringLiteral("post %1 got no answer").arg(i)));
        const QJsonObject o = json(answer.body);
        const int errcode = o.value(QStringLiteral("errcode")).toInt(-1);
        if (errcode == 0) {
            // Only ids confirmed with errcode 0 are kept, as these are the posts the sandbox has
            // promised to hold.
            acknowledged.append(
                o.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString());
            continue;
        }
        QCOMPARE(errcode, 17);
        // HTTP 507 is Insufficient Storage. Status and errcode both have to tell the client that
        // the post was not kept.
        QCOMPARE(answer.status, 507);
        const QString msg = o.value(QStringLiteral("msg")).toString();
        QVERIFY2(msg.startsWith(QStringLiteral("存储失败：")) && msg.contains(QStringLiteral("state.db")),
            qPrintable(msg));
        ++refusals;
    }
    // Fails if the loop ended by its upper bound, in which case the limit was never really tested.
    QCOMPARE(refusals, kRefusalsSeen);
    // first() and last() below need at least one entry.
    QVERIFY(!acknowledged.isEmpty());
    sandbox.stop();

    // Room again: everything acknowledged is there.
    sandbox.process().setChildProcessModifier({});
    QVERIFY2(sandbox.start(keyArguments(data)), sandbox.output().constData());
    configure(client, sandbox.root());
    // Equality works both ways: no confirmed post is missing, and no refused one was stored after
    // all.
    QCOMPARE(postCountOnHomePage(sandbox.port()), acknowledged.size());
    for (const QString &id : { acknowledged.first(), acknowledged.last() }) {
        kivo::Dictionary show { { QStringLiteral("id"), id } };
        QCOMPARE(errcodeOf(client.httpGet(QStringLiteral("t/show"), &show, true)), 0);
    }
}

void TestSandboxState::requestTokenLifetimes_data()
{
    QTest::addColumn<bool>("authorized"); // before the clock moves on
    QTest::addColumn<int>("later"); // seconds after the token was issued
    QTest::addColumn<bool>("live");

    // The rows lie on both sides of two limits, 900 seconds before the user authorizes the token
    // and 3600 after. The real time the test takes is added to the offset, so the 10 seconds of
    // room at 890 must cover the restart and the request.
    QTest::newRow("not authorized, 14 minutes 50 seconds") << false << 890 << true;
    QTest::newRow("not authorized, 15 minutes 10 seconds") << false << 910 << false;
    QTest::newRow("authorized, 59 minutes") << true << 3540 << true;
    QTest::newRow("authorized, 61 minutes") << true << 3660 << false;
}

// Lets a request token age by restarting the sandbox with its clock moved ahead. The token stays
// in the data folder with its time of issue, so it is older by the offset when it is next used.
void TestSandboxState::requestTokenLifetimes()
{
    QFETCH(bool, authorized);
    QFETCH(int, later);
    QFETCH(bool, live);

    QTemporaryDir dir;
    const QStringList arguments = keyArguments(dir.filePath(QStringLiteral("data")));
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(arguments), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(client.Get_oauth_token().endsWith(QStringLiteral("oauth_callback_confirmed=true")));
    if (authorized) {
        // The user's consent is given before the clock moves, which puts the token under the
        // longer limit.
        client.c_oauth_verifier = grant(sandbox.port(), client.c_oauth_token);
        QVERIFY(!client.c_oauth_verifier.isEmpty());
    }

    // The sandbox's clock and the client's both move on: no waiting.
    sandbox.stop();
    QVERIFY2(
        sandbox.start(arguments + QStringList { QStringLiteral("--now-offset"), QString::number(later) }),
        sandbox.output().constData());
    configure(client, sandbox.root());
    // The client signs with a timestamp of its own. Were it left in the present, a refusal could
    // come from that difference instead of from the token's age.
    kivo::Clock::setFixed(QDateTime::currentDateTime().addSecs(later));

    // A token not yet authorized has no verifier to exchange, so its life is checked on the
    // consent page. An authorized one is tested further down by the exchange itself.
    if (!authorized) {
        const RawAnswer consent
            = rawGet(sandbox.port(), "/cgi-bin/authorize?oauth_token=" + client.c_oauth_token.toUtf8());
        if (live) {
            QCOMPARE(consent.status, 200);
            QVERIFY(consent.body.contains("id=\"allow\""));
            return;
        }
        // Met expired, or swept before it was met: gone either way.
        const int errcode = json(consent.body).value(QStringLiteral("errcode")).toInt(-1);
        QVERIFY2(errcode == 10 || errcode == 7, consent.body.constData());
        // A second visit gets 404, so an expired token does not come back once it has been
        // refused.
        QCOMPARE(
            rawGet(sandbox.port(), "/cgi-bin/authorize?oauth_token=" + client.c_oauth_token.toUtf8()).status,
            404);
        return;
    }
    const QString answer = client.Get_access_token();
    if (live) {
        QVERIFY2(answer.contains(QStringLiteral("&name=")), qPrintable(answer));
        return;
    }
    // The same two codes as on the consent page, for the same two ways an expired token can go.
    const int errcode = errcodeOf(answer);
    QVERIFY2(errcode == 10 || errcode == 7, qPrintable(answer));
}

// A page holds 50 posts, newest first. With 60 posts the first page shows 60 to 11 and the second
// 10 to 1, with links between them.
void TestSandboxState::homePageShowsPagesOfPosts()
{
    QTemporaryDir dir;
    SandboxProcess sandbox;
    QVERIFY2(sandbox.start(keyArguments(dir.filePath(QStringLiteral("data")))), sandbox.output().constData());
    kivo::clsKivo client;
    configure(client, sandbox.root());
    QVERIFY(authorize(client, sandbox.port()));
    // In a fresh folder the ids start at 1, so each post's id equals the number in its text.
    for (int i = 1; i <= 60; ++i) {
        kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("post number %1").arg(i) } };
        QCOMPARE(errcodeOf(client.httpPost(QStringLiteral("t/add"), &text, true)), 0);
    }

    QStringList newest, older;
    for (int i = 60; i > 10; --i)
        newest.append(QString::number(i));
    for (int i = 10; i > 0; --i)
        older.append(QString::number(i));
    const RawAnswer first = rawGet(sandbox.port(), "/");
    QCOMPARE(postIdsOf(first.body), newest);
    QVERIFY(first.body.contains("微博（60 条）"));
    // The closing tag is part of the match, so a number cannot be found as the beginning of a
    // longer one.
    QVERIFY(first.body.contains("post number 11</div>"));
    QVERIFY(!first.body.contains("post number 10</div>"));
    static const QRegularExpression link(QStringLiteral("<a id=\"older\" href=\"([^\"]+)\""));
    // captured(1) is empty when the link is missing, which the next check reports together with
    // the page.
    const QString next = link.match(QString::fromUtf8(first.body)).captured(1);
    QVERIFY2(!next.isEmpty(), first.body.constData());
    // The link back to the newest posts appears only on a page that is not the first, and the one
    // to older posts only while there are some.
    QVERIFY(!first.body.contains("id=\"newest\""));

    // The part after # is for the browser and is not sent to a server, so it is cut off before the
    // raw request.
    const RawAnswer second = rawGet(sandbox.port(), next.section(u'#', 0, 0).toUtf8());
    QCOMPARE(second.status, 200);
    QCOMPARE(postIdsOf(second.body), older);
    QVERIFY(second.body.contains("微博（60 条）"));
    QVERIFY(!second.body.contains("id=\"older\""));
    QVERIFY(second.body.contains("<a id=\"newest\" href=\"/#posts\""));

    // The timeline reads pages too: the oldest page, then up from it.
    kivo::Dictionary oldest { { QStringLiteral("format"), QStringLiteral("json") },
        { QStringLiteral("pageflag"), QStringLiteral("0") },
        { QStringLiteral("reqnum"), QStringLiteral("70") } };
    // 70 are asked for and 60 exist, so the answer has to hold all of them, more than the 50 of
    // one home page.
    const QJsonObject all = json(client.httpGet(QStringLiteral("statuses/home_timeline"), &oldest, true));
    QCOMPARE(all.value(QStringLiteral("data")).toObject().value(QStringLiteral("info")).toArray().size(), 60);
}

void TestSandboxState::damagedDatabaseIsRefusedAndKept_data()
{
    QTest::addColumn<bool>("garbage"); // no database at all, or one with a page overwritten

    QTest::newRow("not a database") << true;
    QTest::newRow("a damaged page") << false;
}

// A database that cannot be read must be neither repaired nor replaced by an empty one: the start
// fails and the file keeps every byte.
void TestSandboxState::damagedDatabaseIsRefusedAndKept()
{
    QFETCH(bool, garbage);

    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString database = data + QStringLiteral("/state.db");
    SandboxProcess sandbox;
    // No sandbox has run on this folder yet, so the test makes it itself. In the other case the
    // sandbox creates it.
    if (garbage) {
        QVERIFY(QDir().mkpath(data));
        // A SQLite file starts with a fixed header string, so the leading x's already rule it out
        // as a database.
        putFile(database, QByteArray(4096, 'x') + "not SQLite at all");
    } else {
        QVERIFY2(sandbox.start(keyArguments(data)), sandbox.output().constData());
        kivo::clsKivo client;
        configure(client, sandbox.root());
        QVERIFY(authorize(client, sandbox.port()));
        // Enough posts to spread the tables over more than the few pages that are left intact
        // below.
        for (int i = 0; i < 300; ++i) {
            kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("post %1 of many").arg(i) } };
            QCOMPARE(errcodeOf(client.httpPost(QStringLiteral("t/add"), &text, true)), 0);
        }
        sandbox.stop();
        // Stopped, it has written everything into the file itself.
        QVERIFY(!QFile::exists(database + QStringLiteral("-wal")));
        // The file is read only once the -wal file is gone. Pages still in that log would take the
        // place of the damaged ones on opening and hide the damage.
        QByteArray bytes = fileBytes(database);
        // Makes sure that pages remain to be overwritten after the first two. The replacement has
        // the same length as what it replaces: of 40960 bytes, the last 32768 become 0x55 and the
        // size stays.
        QVERIFY(bytes.size() > 8 * 4096);
        // The header and the schema stay; the tables' pages are overwritten.
        bytes.replace(2 * 4096, bytes.size() - 2 * 4096, QByteArray(bytes.size() - 2 * 4096, '\x55'));
        putFile(database, bytes);
    }
    // Taken after the damage, as this is the state that the refused start has to preserve.
    const QByteArray before = fileBytes(database);

    QVERIFY(!sandbox.start(keyArguments(data)));
    QCOMPARE(sandbox.exitCode(), 1);
    const QByteArray said = sandbox.output();
    QVERIFY2(said.contains(database.toUtf8()), said.constData());
    QVERIFY2(said.contains("left as it is"), said.constData());
    // One line break means one message, with no further errors following from the first.
    QCOMPARE(said.count('\n'), 1);
    QCOMPARE(fileBytes(database), before);
}

// Two processes writing to one folder would disturb each other's state, so the second has to give
// up at its start while the first keeps serving.
void TestSandboxState::secondSandboxOnTheSameFolderIsRefused()
{
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    SandboxProcess first, second;
    QVERIFY2(first.start(keyArguments(data)), first.output().constData());
    QVERIFY(!second.start(keyArguments(data)));
    QCOMPARE(second.exitCode(), 1);
    // The message names the database by its full path, so the user can see which folder is taken.
    QVERIFY2(second.output().contains(data.toUtf8() + "/state.db is in use by another kivo-sandbox"),
        second.output().constData());
    // The first goes on as before.
    QCOMPARE(rawGet(first.port(), "/").status, 200);
}

void TestSandboxState::dataFolderByDefaultAndItsModes_data()
{
    QTest::addColumn<bool>("xdg"); // XDG_DATA_HOME set, or only HOME

    QTest::newRow("XDG_DATA_HOME") << true;
    QTest::newRow("HOME") << false;
}

// With no --data, the folder follows XDG_DATA_HOME, or HOME/.local/share where that is not set.
// The test also checks that what is kept there is open to its owner alone.
void TestSandboxState::dataFolderByDefaultAndItsModes()
{
    QFETCH(bool, xdg);

    QTemporaryDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable is removed first because the environment is inherited: a value set on the
    // developer's machine would win in the HOME row and put the data into the real folder. HOME is
    // redirected in both rows.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    QString expected = dir.filePath(QStringLiteral("home/.local/share/kivo-sandbox"));
    if (xdg) {
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg")));
        expected = dir.filePath(QStringLiteral("xdg/kivo-sandbox"));
    }
    SandboxProcess sandbox;
    sandbox.process().setProcessEnvironment(environment);
    // Started from / with no --data: a folder there would not do.
    sandbox.process().setWorkingDirectory(QStringLiteral("/"));
    // The usual umask: the modes come from the sandbox, not from it.
    sandbox.process().setChildProcessModifier([] { ::umask(022); });
    QVERIFY2(sandbox.start({ QStringLiteral("--app-key"), kKey, QStringLiteral("--app-secret"), kSecret }),
        sandbox.output().constData());
    const QByteArray banner = "data folder: " + expected.toUtf8() + '\n';
    // The line may arrive after start() has returned. waitForReadyRead returns false after 10
    // seconds without output or when the process has ended, so the loop cannot run forever.
    while (!sandbox.output().contains(banner) && sandbox.process().waitForReadyRead(10000)) { }
    QVERIFY2(sandbox.output().contains(banner), sandbox.output().constData());

    kivo::clsKivo client;
    configure(client, sandbox.root());
    // Authorizing and posting come before the modes are read, so that the database and the nonce
    // log have been written to.
    QVERIFY(authorize(client, sandbox.port()));
    kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("kept in the folder of the user") } };
    QCOMPARE(errcodeOf(client.httpPost(QStringLiteral("t/add"), &text, true)), 0);

    // Under umask 022 a plain creation would give 0755 for folders and 0644 for files, which these
    // comparisons reject.
    QCOMPARE(mode(expected), kOwnerAll);
    QCOMPARE(mode(expected + QStringLiteral("/pics")), kOwnerAll);
    QCOMPARE(mode(expected + QStringLiteral("/state.db")), kOwnerReadWrite);
    // Checked while the sandbox is still running, since the -wal file is gone once it has stopped.
    // Both files can hold user data or keys, so they need the same mode as the database.
    for (const QString &name : { QStringLiteral("state.db-wal"), QStringLiteral("nonces.log") }) {
        QVERIFY2(QFile::exists(expected + u'/' + name), qPrintable(name));
        QCOMPARE(mode(expected + u'/' + name), kOwnerReadWrite);
    }
    sandbox.stop();

    // Started again from elsewhere, it finds the same state.
    sandbox.process().setWorkingDirectory(dir.path());
    // No arguments at all: the key and the secret come from the stored state, and the environment
    // set on the process object still leads to the same folder.
    QVERIFY2(sandbox.start({}), sandbox.output().constData());
    QVERIFY(rawGet(sandbox.port(), "/").body.contains("kept in the folder of the user"));
}

QTEST_GUILESS_MAIN(TestSandboxState)
#include "tst_sandbox_state.moc"
