// SPDX-License-Identifier: MIT
// kivo-cli end to end: the real program against the real sandbox process,
// its exit statuses, its answers on standard output byte for byte, its
// records, and its reports read back by tools of their own (Python's json
// and hmac, xmllint with a JUnit schema, the HAR check).
#include "CliProcess.h"

#include "common/RefusingPort.h"
#include "common/TestFiles.h"
#include "sandbox/SandboxProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace kivotest;

namespace {

// Runs kivo-cli as a new process for each command against one sandbox and judges it by exit code,
// output and the files it writes. The tests share state and rely on Qt Test running slots in
// declaration order: authorizationSteps() leaves the tokens in the settings file and the id in
// m_postId, and runReports() writes the values.txt that two later tests read. cli() adds the
// shared settings; tests with settings of their own call runCli(). Where a second opinion is
// wanted, runTool() asks an outside program.
QMap<QString, QString> iniValues(const QString &path)
{
    QMap<QString, QString> values;
    for (const QString &line : textFromGbk(fileBytes(path)).split(QRegularExpression("\r?\n"))) {
        const qsizetype eq = line.indexOf('=');
        // Lines without an equals sign, such as section heads, and lines with nothing before it
        // are skipped. The split is at the first one, so a value may contain more of them.
        if (eq > 0)
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

QJsonObject json(const QByteArray &text)
{
    // Text that does not parse gives an empty object, so a caller sees missing fields and no
    // separate error.
    return QJsonDocument::fromJson(text).object();
}

// Runs a tool of the machine's own; its exit status and what it printed.
CliResult runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.write(input);
    // The Python script of the signing test reads its input to the end, and would wait for more if
    // this channel stayed open.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void authorizationSteps();
    void commands_data();
    void commands();
    void answerBytesUnchanged();
    void signMatchesAnIndependentHmac_data();
    void signMatchesAnIndependentHmac();
    void runReports();
    void verboseRecordsAreMasked();
    void harReadsBack();
    void curlSendsNothing();
    void settingsBesideTheProgram();
    void browserOnlyWhenAsked();
    void timeoutEndsASilentCall();

private:
    QStringList withSettings(QStringList arguments) const
    {
        // Works on a copy of the list, so the caller's arguments stay as they were and can be used
        // for a second command.
        arguments << "--settings" << m_ini;
        return arguments;
    }
    CliResult cli(const QStringList &arguments) const { return runCli(withSettings(arguments)); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // Counts in the whole output the sandbox has written so far, earlier tests included. Compare a
    // count taken before with one taken after; the number alone says little.
    int sandboxSaw(const QByteArray &requestStart) { return int(m_sandbox.output().count(requestStart)); }

    QTemporaryDir m_dir;
    SandboxProcess m_sandbox;
    // The path of the settings file that the sandbox and the commands share. Most tests read it
    // back through iniValues() to learn the current tokens.
    QString m_ini;
    // The id of the post made at the end of authorizationSteps(). It is empty until then, and the
    // tests that ask for this post need that one to have run.
    QString m_postId;
};

void TestCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(cliBinary()).isExecutable(), qPrintable(cliBinary()));
    m_ini = path("setting.ini");
    // Port 0 lets the system pick a free one, which root() and port() then tell. The test writes
    // no settings file itself: the sandbox gets the path, and the commands read the file from
    // there. --verbose matters to sandboxSaw(), which counts requests in the output.
    QVERIFY2(
        m_sandbox.start({ "--port", "0", "--data", path("sandbox-data"), "--settings", m_ini, "--verbose" }),
        m_sandbox.output().constData());
    putFile(path("pic.png"), tinyPng());
    // The list of the test's own: good lines, one the sandbox refuses, one
    // whose picture is missing (nothing is sent), one with no submit method.
    putFile(path("list.txt"),
        gbk("获取一条微博|t/show|format=&id|get|/doc/t/show\n"
            "不存在的接口|no/such|format|get|/doc/no/such\n"
            "发表一条带图片的微博|t/add_pic|format=&content=&pic|postmul|/doc/t/add_pic\n"
            "\n"
            "获取自己的资料|user/info|format|get|/doc/user/info\n"
            "说明|doc/only|format|none|/doc/none\n"));
}

// The four steps of the authorization tab, each a process of its own,
// leave the tokens in setting.ini as the window's buttons do.
void TestCli::authorizationSteps()
{
    // Holding no tokens is a normal state to report, not a failure, so the status is 0.
    CliResult r = cli({ "auth", "status" });
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QStringLiteral("令牌：request token 无，access token 无，OAuth2 令牌 无\n").toUtf8());

    r = cli({ "auth", "request-token" });
    QCOMPARE(r.exitCode, 0);
    QMap<QString, QString> ini = iniValues(m_ini);
    // Compared whole, so the answer goes out without a newline added, and its token pair must be
    // the one now stored in the file.
    QCOMPARE(QString::fromUtf8(r.out),
        QString("oauth_token=%1&oauth_token_secret=%2&oauth_callback_confirmed=true")
            .arg(ini["oauth_token"], ini["oauth_token_secret"]));

    r = cli({ "auth", "authorize" });
    QCOMPARE(r.exitCode, 0);
    const QString address = QString::fromUtf8(r.out).trimmed();
    // A separate process builds this address, so the token in it can only have come from the
    // settings file.
    QCOMPARE(address, m_sandbox.root() + "/cgi-bin/authorize?oauth_token=" + ini["oauth_token"]);
    // Takes the place of the user in the browser: it reads the verifier code off the page at the
    // printed address.
    const QString code = codeFromAuthorizationPage(address);
    QCOMPARE(code.size(), 6);

    r = cli({ "auth", "access-token", "--verifier", code });
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("&name=kivo_dev"), r.out.constData());
    // Read again after each step that stores something, since the map is a snapshot and the
    // command wrote the file in another process.
    ini = iniValues(m_ini);
    QCOMPARE(ini["oauth_verifier"], code);
    QVERIFY(!ini["access_token"].isEmpty());
    QVERIFY(!ini["access_token_secret"].isEmpty());

    r = cli({ "auth", "oauth2" });
    QCOMPARE(r.exitCode, 0);
    // The fallback of -1 keeps an answer without an errcode from passing as errcode 0.
    QCOMPARE(json(r.out).value("errcode").toInt(-1), 0);
    ini = iniValues(m_ini);
    QCOMPARE(ini["accesstoken2_0"], json(r.out)["data"].toObject()["accesstoken"].toString());
    QCOMPARE(ini["refreshtoken2_0"], json(r.out)["data"].toObject()["refreshtoken"].toString());
    QCOMPARE(ini["expiretime2_0"], QString("7200"));
    QVERIFY(!ini["getTokenTime"].isEmpty());

    r = cli({ "auth", "status" });
    // Only the start is compared, because the time left follows it and depends on how long the
    // steps took.
    QVERIFY2(
        r.out.startsWith(QStringLiteral("令牌：request token 有，access token 有，OAuth2 令牌 有").toUtf8()),
        r.out.constData());

    r = cli({ "post", "命令行的第一条微博" });
    QCOMPARE(r.exitCode, 0);
    m_postId = json(r.out)["data"].toObject()["id"].toString();
    QVERIFY(!m_postId.isEmpty());
    // The post is looked for on the sandbox's own front page, so the check does not rest on what
    // the command says about itself.
    QVERIFY(QString::fromUtf8(rawGet(m_sandbox.port(), "/").body).contains("命令行的第一条微博"));
    // Nothing but the answer on standard output, nothing at all on standard error.
    QCOMPARE(r.err, QByteArray());
}

void TestCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The rows share one scheme: 0 for success, 1 for a call refused, not sent or not connected, 2
    // for a command line that does not make sense, 3 for missing settings and 4 for another named
    // file that is missing.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // in standard output; empty: nothing there
    QTest::addColumn<QByteArray>("err"); // in standard error; empty: nothing there

    const QByteArray ok = "\"errcode\": 0";
    QTest::newRow("help") << QStringList { "--help" } << 0 << QByteArray("Usage: kivo-cli") << QByteArray();
    QTest::newRow("a command's help")
        << QStringList { "run", "--help" } << 0 << QByteArray("--reporter-junit") << QByteArray();
    QTest::newRow("version") << QStringList { "--version" } << 0 << QByteArray("kivo-cli ") << QByteArray();
    QTest::newRow("no command") << QStringList {} << 2 << QByteArray() << QByteArray("no command");
    QTest::newRow("unknown command") << QStringList { "publish" } << 2 << QByteArray()
                                     << QByteArray("unknown command 'publish'");
    QTest::newRow("unknown option") << QStringList { "post", "x", "--picture", "a" } << 2 << QByteArray()
                                    << QByteArray("unknown option '--picture'");
    QTest::newRow("option without value")
        << QStringList { "post", "x", "--pic" } << 2 << QByteArray() << QByteArray("needs a value");
    QTest::newRow("two texts") << QStringList { "post", "a", "b" } << 2 << QByteArray()
                               << QByteArray("unexpected argument 'b'");
    QTest::newRow("call without line")
        << QStringList { "call" } << 2 << QByteArray() << QByteArray("call needs");
    // Words in braces are filled in by commands(). The refusing port has to wait until then,
    // because it is opened anew for each row.
    QTest::newRow("url without method") << QStringList { "call", "--url", "{root}/api/t/show" } << 2
                                        << QByteArray() << QByteArray("go together");
    QTest::newRow("method not get or post") << QStringList { "call", "--url", "{root}/x", "--method", "PUT" }
                                            << 2 << QByteArray() << QByteArray("GET or POST");
    QTest::newRow("auth without step")
        << QStringList { "auth" } << 2 << QByteArray() << QByteArray("auth needs");
    QTest::newRow("access token without code")
        << QStringList { "auth", "access-token" } << 2 << QByteArray() << QByteArray("--verifier");
    QTest::newRow("timeout not a number") << QStringList { "auth", "status", "--timeout", "soon" } << 2
                                          << QByteArray() << QByteArray("number of seconds");
    QTest::newRow("no such line") << QStringList { "call", "t/nothing", "--list", "{dir}/list.txt" } << 2
                                  << QByteArray() << QByteArray("no line of the list");
    // This row's own --settings has to win over the shared one that commands() puts in front.
    QTest::newRow("settings missing") << QStringList { "auth", "status", "--settings", "{dir}/none.ini" } << 3
                                      << QByteArray() << QByteArray("none.ini");
    QTest::newRow("list missing") << QStringList { "call", "1", "--list", "{dir}/none.txt" } << 4
                                  << QByteArray() << QStringLiteral("API接口列表文件丢失!").toUtf8();
    QTest::newRow("picture missing") << QStringList { "post", "x", "--pic", "{dir}/none.png" } << 4
                                     << QByteArray() << QByteArray("none.png");
    QTest::newRow("values missing") << QStringList { "run", "{dir}/list.txt", "--values", "{dir}/none.txt" }
                                    << 4 << QByteArray() << QByteArray("none.txt");
    // Just the character beyond ASCII is escaped, as its three UTF-8 bytes; the space and the &
    // stay as they are.
    QTest::newRow("encode") << QStringList { "encode", "中 a&b" } << 0 << QByteArray("%E4%B8%AD a&b\n")
                            << QByteArray();
    QTest::newRow("decode") << QStringList { "decode", "%E4%B8%AD" } << 0 << QStringLiteral("中\n").toUtf8()
                            << QByteArray();
    // Without secrets given, the settings' App_Secret and access_token_secret, never shown.
    QTest::newRow("sign with the settings' secrets")
        << QStringList { "sign", "--method", "GET", "--url", "http://platform.example/a" } << 0
        << QStringLiteral("key: ●●●● (32) & ●●●● (32)\n").toUtf8() << QByteArray();
    QTest::newRow("post a picture") << QStringList { "post", "带图的命令行微博", "--pic", "{dir}/pic.png" }
                                    << 0 << ok << QByteArray();
    QTest::newRow("call by path") << QStringList { "call", "t/show", "format=json", "id={id}", "--list",
        "{dir}/list.txt" } << 0 << ok
                                  << QByteArray();
    QTest::newRow("call by title") << QStringList { "call", "获取一条微博", "format=json", "id={id}",
        "--list", "{dir}/list.txt" }
                                   << 0 << ok << QByteArray();
    QTest::newRow("call by number") << QStringList { "call", "5", "format=json", "--list", "{dir}/list.txt" }
                                    << 0 << QByteArray("\"name\": \"kivo_dev\"") << QByteArray();
    QTest::newRow("call signed") << QStringList { "call", "t/show", "format=json", "id={id}", "--signed",
        "--list", "{dir}/list.txt" }
                                 << 0 << ok << QByteArray();
    // The method is given here in lower case and in the next row in capitals; both are accepted.
    QTest::newRow("call an address") << QStringList { "call", "--url", "{root}/api/t/show", "--method", "get",
        "format=json", "id={id}" } << 0
                                     << ok << QByteArray();
    QTest::newRow("call an address signed") << QStringList { "call", "--url", "{root}/api/t/show", "--method",
        "GET", "--signed", "format=json", "id={id}" }
                                            << 0 << ok << QByteArray();
    QTest::newRow("post to an address") << QStringList { "call", "--url", "{root}/api/t/add", "--method",
        "POST", "format=json", "content=an address of its own" }
                                        << 0 << ok << QByteArray();
    QTest::newRow("post to an address signed") << QStringList { "call", "--url", "{root}/api/t/add",
        "--method", "post", "--signed", "format=json", "content=signed" }
                                               << 0 << ok << QByteArray();
    // The answer still goes out whole; the status says it was refused.
    QTest::newRow("call refused by errcode")
        << QStringList { "call", "t/show", "format=json", "id=nothing", "--list", "{dir}/list.txt" } << 1
        << QByteArray("\"errcode\": 16") << QByteArray();
    // Here the HTTP status is the refusal: no/such is in the list, but the sandbox does not know
    // the path. Its answer is printed all the same.
    QTest::newRow("call refused by status") << QStringList { "call", "no/such", "--list", "{dir}/list.txt" }
                                            << 1 << QByteArray("errcode") << QByteArray();
    // The same line that a run reports as skipped is an error when it is called by itself, since
    // nothing could be done.
    QTest::newRow("call with no submit method") << QStringList { "call", "doc/only", "--list",
        "{dir}/list.txt" } << 1 << QByteArray() << QByteArray("nothing sent");
    QTest::newRow("call where nothing listens")
        << QStringList { "call", "--url", "http://127.0.0.1:{refusing}/api/t/show", "--method", "GET" } << 1
        << QByteArray() << QByteArray("127.0.0.1:{refusing}");
    // The explorer's own refusal of a name given twice: nothing is sent.
    QTest::newRow("twice the same name")
        << QStringList { "call", "t/show", "id=1", "id=2", "--list", "{dir}/list.txt", "format=json" } << 1
        << QByteArray() << QStringLiteral("出现了不止一次").toUtf8();
}

void TestCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // Lives as long as the row, so the port is still refusing while the program tries to connect.
    RefusingPort refusing;
    // Takes its text by value, because replace() changes the string in place.
    const auto fill = [&](QString text) {
        return text.replace("{root}", m_sandbox.root())
            .replace("{dir}", m_dir.path())
            .replace("{id}", m_postId)
            .replace("{refusing}", QString::number(refusing.port()));
    };
    for (QString &argument : arguments)
        argument = fill(argument);
    // The expected texts hold placeholders too, for example the refused address with its port.
    out = fill(QString::fromUtf8(out)).toUtf8();
    err = fill(QString::fromUtf8(err)).toUtf8();
    // The settings given last win: a row's own --settings comes after ours.
    arguments.prepend(m_ini);
    // Prepended after the path, so it ends up in front of it, and both stand before the row's own
    // arguments.
    arguments.prepend("--settings");
    const CliResult r = runCli(arguments);
    QVERIFY2(r.exitCode == exitCode, qPrintable(QString("exit %1, stderr: %2").arg(r.exitCode).arg(r.err)));
    if (out.isEmpty())
        QCOMPARE(r.out, QByteArray());
    else
        QVERIFY2(r.out.contains(out), r.out.constData());
    if (err.isEmpty())
        QCOMPARE(r.err, QByteArray());
    else
        QVERIFY2(r.err.contains(err), r.err.constData());
}

// The bytes the platform sent, unchanged: compared with the same request
// sent by hand.
void TestCli::answerBytesUnchanged()
{
    const CliResult r = cli({ "call", "--url", m_sandbox.root() + "/api/t/show", "--method", "GET",
        "format=json", "id=" + m_postId });
    QCOMPARE(r.exitCode, 0);
    const QMap<QString, QString> ini = iniValues(m_ini);
    // The request is rebuilt by hand from the stored key and token, so the answer comes from the
    // same account without passing through the client's code.
    const RawAnswer raw = rawGet(m_sandbox.port(),
        "/api/t/show?oauth_consumer_key=" + ini["App_Key"].toUtf8() + "&oauth_token="
            + ini["accesstoken2_0"].toUtf8() + "&oauth_version=2.0&format=json&id=" + m_postId.toUtf8());
    QCOMPARE(raw.status, 200);
    // Equality of the raw bytes rules out reformatted JSON, another encoding and an added newline.
    QCOMPARE(r.out, raw.body);
}

void TestCli::signMatchesAnIndependentHmac_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("params");
    QTest::addColumn<QString>("keySecret");
    QTest::addColumn<QString>("tokenSecret");
    QTest::addColumn<bool>("plainAscii"); // Python's quote writes the base string too

    QTest::newRow("get") << "GET"
                         << "http://platform.example/api/t/show"
                         << "format=json&id=12&oauth_consumer_key=801000001&oauth_nonce=abc&oauth_timestamp=1"
                         << "consumer-secret"
                         << "token-secret" << true;
    // The method is written in capitals in the base string whatever the caller typed. The marks in
    // x are ones that percent-encoding leaves alone.
    QTest::newRow("post, lower case") << "post"
                                      << "https://platform.example/api/t/add"
                                      << "content=ab&format=json&x=a_b.c-d~"
                                      << "s"
                                      << "t" << true;
    // Without a token secret the key still ends in &, here the consumer secret followed by a bare
    // &.
    QTest::newRow("no token secret") << "GET"
                                     << "http://platform.example/cgi-bin/request_token"
                                     << "oauth_callback=null"
                                     << "e85f0223cc8e44a32dd72a838de00cc0"
                                     << "" << true;
    QTest::newRow("no parameters") << "GET"
                                   << "http://platform.example/a"
                                   << ""
                                   << "k"
                                   << "" << true;
    // For this row the base string is taken from the command itself and Python checks the HMAC
    // over it, with a key that is not ASCII either.
    QTest::newRow("text beyond ASCII") << "GET"
                                       << "http://platform.example/a"
                                       << "content=微博 *"
                                       << "密钥"
                                       << "t" << false;
}

void TestCli::signMatchesAnIndependentHmac()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(QString, params);
    QFETCH(QString, keySecret);
    QFETCH(QString, tokenSecret);
    QFETCH(bool, plainAscii);

    // Both secrets are given here, so the shared settings file plays no part in the result.
    const CliResult r = runCli({ "sign", "--method", method, "--url", url, "--params", params, "--key-secret",
        keySecret, "--token-secret", tokenSecret, "--show-secrets" });
    QCOMPARE(r.exitCode, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    // One line each for the base string, the key and the signature, in that order.
    QCOMPARE(lines.size(), 3);
    // Takes everything after the first ": ", so a later one inside the value would not cut it
    // short.
    const QString base = lines[0].section(": ", 1);
    QCOMPARE(lines[1], "key: " + keySecret + "&" + tokenSecret);
    const QString signature = lines[2].section(": ", 1);

    // Reads five fields parted by NUL characters, a mark that none of the values contains. With a
    // method it builds the base string anew, escaping slashes too because safe is empty; without
    // one it keeps the base it was handed.
    const char *script
        = "import sys, hmac, hashlib, base64, urllib.parse as u\n"
          "method, url, params, key, base = sys.stdin.read().split('\\0')\n"
          "if method: base = method.upper() + '&' + u.quote(url, safe='') + '&' + "
          "u.quote(params, safe='')\n"
          "print(base)\n"
          "print(base64.b64encode(hmac.new(key.encode(), base.encode(), hashlib.sha1).digest())"
          ".decode())\n";
    // An empty method tells the script to use the command's own base string, the last field.
    const QString input
        = QStringList { plainAscii ? method : QString(), url, params, keySecret + "&" + tokenSecret, base }
              .join(QChar(0));
    const CliResult python = runTool("python3", { "-c", script }, input.toUtf8());
    QCOMPARE(python.exitCode, 0);
    const QStringList independent = QString::fromUtf8(python.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(independent.size(), 2);
    // Where the method was left empty this compares the command's base with itself; for that row
    // the signature below is the real check.
    QCOMPARE(base, independent[0]);
    QCOMPARE(signature, independent[1]);

    // Without --show-secrets the key is its shape only.
    const CliResult masked = runCli({ "sign", "--method", method, "--url", url, "--params", params,
        "--key-secret", keySecret, "--token-secret", tokenSecret });
    QVERIFY(masked.out.contains("key: ●●●● ("));
    QVERIFY(!masked.out.contains(("key: " + keySecret).toUtf8()));
    QVERIFY(masked.out.contains(("signature: " + signature).toUtf8()));
}

void TestCli::runReports()
{
    // An entry is found by path, as for t/show, or by title, as for the picture post. That post
    // names a file which does not exist, so it fails before anything is sent. The file stays for
    // the later tests.
    putFile(path("values.txt"),
        ("# values for the run\n"
         "t/show|format=json&id="
            + m_postId
            + "\n"
              "发表一条带图片的微博|format=json&content=run&pic="
            + path("missing.png") + "\nuser/info|format=json\n")
            .toUtf8());
    const CliResult r = cli({ "run", path("list.txt"), "--values", path("values.txt"), "--reporter-junit",
        path("run.xml"), "--reporter-json", path("run.json") });
    // One call refused and one failed are enough for status 1, although two others passed.
    QCOMPARE(r.exitCode, 1);
    // Standard output stays empty because the reports go to their files and the progress lines to
    // standard error.
    QCOMPARE(r.out, QByteArray());
    // A line a call on standard error.
    QVERIFY2(r.err.contains("passed 获取一条微博 (t/show): HTTP 200 · errcode 0"), r.err.constData());
    QVERIFY2(r.err.contains("refused 不存在的接口 (no/such): HTTP 404"), r.err.constData());
    QVERIFY2(r.err.contains("failed 发表一条带图片的微博 (t/add_pic): "), r.err.constData());
    QVERIFY2(r.err.contains("missing.png"), r.err.constData());

    // Prints the parts with foreseeable values to be compared as text. Durations vary, so the
    // script asserts just their type, and a failed assertion shows up as its exit status.
    const char *checkJson = "import json, sys\n"
                            "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                            "calls = r['calls']\n"
                            "print(' '.join(c['path'] + ':' + c['result'] for c in calls))\n"
                            "print(' '.join(str(c['status']) + '/' + str(c['errcode']) for c in calls))\n"
                            "t = r['totals']\n"
                            "print(t['calls'], t['passed'], t['refused'], t['failed'], t['skipped'])\n"
                            "assert all(isinstance(c['durationMs'], (int, float)) for c in calls)\n";
    const CliResult python = runTool("python3", { "-c", checkJson, path("run.json") });
    QVERIFY2(python.exitCode == 0, python.err.constData());
    // The list has six lines but five calls, as the blank one is not counted. The call that was
    // never sent and the skipped one both have status 0 and no errcode.
    QCOMPARE(QString::fromUtf8(python.out),
        QString("t/show:passed no/such:refused t/add_pic:failed user/info:passed doc/only:skipped\n"
                "200/0 404/13 0/None 200/0 0/None\n"
                "5 2 1 1 1\n"));

    const CliResult schema
        = runTool("xmllint", { "--noout", "--schema", QFINDTESTDATA("junit.xsd"), path("run.xml") });
    QVERIFY2(schema.exitCode == 0, schema.err.constData());
    // In the JUnit report a refused call becomes a failure and a call that could not be sent
    // becomes an error. The first child of each testcase tells which; one without children passed.
    const char *checkXml = "import sys, xml.etree.ElementTree as E\n"
                           "s = E.parse(sys.argv[1]).getroot().find('testsuite')\n"
                           "print(s.get('tests'), s.get('failures'), s.get('errors'), s.get('skipped'))\n"
                           "print(' '.join(c.get('classname') + ':' + (c[0].tag if len(c) else 'ok') "
                           "for c in s.findall('testcase')))\n";
    const CliResult xml = runTool("python3", { "-c", checkXml, path("run.xml") });
    QVERIFY2(xml.exitCode == 0, xml.err.constData());
    QCOMPARE(QString::fromUtf8(xml.out),
        QString("5 1 1 1\nt/show:ok no/such:failure t/add_pic:error user/info:ok doc/only:skipped\n"));

    // Only the lines whose title or path holds the text; all good: exit 0.
    const CliResult only
        = cli({ "run", path("list.txt"), "--only", "user/", "--reporter-json", path("only.json") });
    QCOMPARE(only.exitCode, 0);
    // The lines left out by --only are absent from the total and not counted as skipped.
    QCOMPARE(QJsonDocument::fromJson(fileBytes(path("only.json")))["totals"]["calls"].toInt(), 1);
}

void TestCli::verboseRecordsAreMasked()
{
    const QMap<QString, QString> ini = iniValues(m_ini);
    const QStringList call { "call", "t/show", "format=json", "id=" + m_postId, "--list", path("list.txt"),
        "-v" };
    CliResult r = cli(call);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("GET " + m_sandbox.root().toUtf8() + "/api/t/show?"), r.err.constData());
    // The parameter stays recognizable in the record while its value is replaced.
    QVERIFY(r.err.contains("oauth_token=●●●● (32)"));
    QVERIFY(r.err.contains("HTTP 200"));
    QVERIFY(!r.err.contains(ini["accesstoken2_0"].toUtf8()));
    QVERIFY(!json(r.out).isEmpty()); // the answer itself still goes to standard output alone

    // Appended to a copy, so the shared argument list stays without the option.
    r = cli(QStringList(call) << "--show-tokens");
    QVERIFY(r.err.contains(ini["accesstoken2_0"].toUtf8()));

    // A signed call refused: the secrets never, the diagnosis beside it.
    QString wrong = textFromGbk(fileBytes(m_ini));
    // Only this one entry changes, so the wrong signature has a single cause. Had the replacement
    // found nothing, the call would succeed and the check for status 1 below would fail.
    wrong.replace("App_Secret=" + ini["App_Secret"], "App_Secret=0123456789abcdef0123456789abcdef");
    putFile(path("wrong-secret.ini"), gbk(wrong));
    r = runCli({ "call", "--url", m_sandbox.root() + "/api/t/show", "--method", "GET", "--signed",
        "format=json", "id=" + m_postId, "-v", "--show-tokens", "--settings", path("wrong-secret.ini") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!r.err.contains("0123456789abcdef0123456789abcdef"));
    // This secret is still the right one in the changed file, and it has to stay out of the record
    // too, even though --show-tokens is given.
    QVERIFY(!r.err.contains(ini["access_token_secret"].toUtf8()));
    QVERIFY2(r.err.contains("oauth_signature"), r.err.constData());
    const QByteArray hint = QStringLiteral("签名密钥不同").toUtf8();
    QVERIFY2(r.err.contains(hint), r.err.constData());

    // A run's line for the refusal carries the same diagnosis, and so does its report.
    r = runCli({ "run", path("list.txt"), "--only", "t/show", "--values", path("values.txt"), "--signed",
        "--reporter-json", path("refused.json"), "--settings", path("wrong-secret.ini") });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("refused 获取一条微博 (t/show): HTTP 401"), r.err.constData());
    QVERIFY2(r.err.contains(hint), r.err.constData());
    // --only leaves a single call in this run, so the first entry is the refused one.
    const QJsonObject refused
        = QJsonDocument::fromJson(fileBytes(path("refused.json")))["calls"][0].toObject();
    QCOMPARE(refused["result"].toString(), QString("refused"));
    QVERIFY(refused["hint"].toString().contains(QString::fromUtf8(hint)));
}

void TestCli::harReadsBack()
{
    const QMap<QString, QString> ini = iniValues(m_ini);
    const CliResult r = cli({ "run", path("list.txt"), "--only", "t/show", "--values", path("values.txt"),
        "--har", path("run.har") });
    QCOMPARE(r.exitCode, 0);
    // The script gets the current token and both secrets along with the file. Its exit status
    // decides, and what it printed is shown on failure.
    const CliResult check = runTool("python3",
        { QString(qEnvironmentVariable("KIVO_SOURCE_DIR") + "/tests/scripts/har_check.py"), path("run.har"),
            "1", ini["accesstoken2_0"], ini["App_Secret"], ini["access_token_secret"] });
    QVERIFY2(check.exitCode == 0, check.out.constData());
    // The mask keeps the read bits of the group and of others, and the result must be empty: the
    // recorded traffic is readable by neither.
    QCOMPARE(QFileInfo(path("run.har")).permissions() & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());
}

// --curl sends nothing: the platform sees no request, and the command
// printed sends the very request the call sends.
void TestCli::curlSendsNothing()
{
    const QStringList call { "call", "--url", m_sandbox.root() + "/api/t/show", "--method", "GET",
        "format=json", "id=" + m_postId };
    // Earlier tests have already sent requests that start like this, so the count is taken first
    // and compared afterwards.
    const int before = sandboxSaw("GET /api/t/show?");
    const CliResult printed = cli(QStringList(call) << "--curl");
    QCOMPARE(printed.exitCode, 0);
    QVERIFY2(printed.out.startsWith("curl "), printed.out.constData());
    // A single newline means the whole command is on one line and can be pasted into a shell.
    QCOMPARE(printed.out.count('\n'), 1);
    QCOMPARE(printed.err, QByteArray());
    QCOMPARE(sandboxSaw("GET /api/t/show?"), before);

    const CliResult sent = cli(call);
    QCOMPARE(sent.exitCode, 0);
    // Trimmed first, because the newline at the end would close the command and the shell would
    // take --silent for another one.
    const CliResult curl = runTool("sh", { "-c", QString::fromUtf8(printed.out).trimmed() + " --silent" });
    QCOMPARE(curl.exitCode, 0);
    QCOMPARE(curl.out, sent.out);
}

// Without --settings: the window's own file beside the program when it is a
// portable copy, and a folder others may write is refused.
void TestCli::settingsBesideTheProgram()
{
    const QString folder = path("portable");
    QVERIFY(QDir().mkpath(folder));
    // Set explicitly, so that the result does not depend on the umask the tests run under.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
    const QString program = folder + "/kivo-cli";
    // A copy, because the settings are looked up beside the program being run and the built one
    // has to keep its own folder unchanged.
    QVERIFY(QFile::copy(cliBinary(), program));
    QVERIFY(QFile::copy(m_ini, folder + "/setting.ini"));
    CliResult r = runCli({ "auth", "status" }, program);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(QStringLiteral("OAuth2 令牌 有").toUtf8()), r.out.constData());

    // Adds write permission for the group, which is enough for the refusal; status 3 is the one a
    // missing settings file gives as well.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0770) == 0);
    r = runCli({ "auth", "status" }, program);
    QCOMPARE(r.exitCode, 3);
    QVERIFY2(r.err.contains(QStringLiteral("组或其他用户可以写入").toUtf8()), r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
}

// The desktop's opener is called with the address only for --open.
void TestCli::browserOnlyWhenAsked()
{
    const QString bin = path("opener");
    QVERIFY(QDir().mkpath(bin));
    putFile(bin + "/xdg-open", ("#!/bin/sh\nprintf '%s\\n' \"$@\" >>" + path("opened.txt") + "\n").toUtf8());
    QVERIFY(QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put in front of the existing PATH, so this xdg-open is found first while the other programs
    // stay reachable. The change applies to the child process alone.
    environment.insert("PATH", bin + ":" + environment.value("PATH"));

    CliResult r = runCli(withSettings({ "auth", "authorize" }), cliBinary(), environment);
    QCOMPARE(r.exitCode, 0);
    const QByteArray address = r.out;
    QVERIFY(address.startsWith(m_sandbox.root().toUtf8() + "/cgi-bin/authorize?oauth_token="));
    QVERIFY(!QFile::exists(path("opened.txt")));

    r = runCli(withSettings({ "auth", "authorize", "--open" }), cliBinary(), environment);
    QCOMPARE(r.exitCode, 0);
    // The address is printed with --open just as it is without it.
    QCOMPARE(r.out, address);
    // Started, not waited for: it has written by the time it is gone.
    QTRY_COMPARE(fileBytes(path("opened.txt")), address);
}

void TestCli::timeoutEndsASilentCall()
{
    // The system completes the connection for a listening socket even though the test never
    // accepts it, so the call gets through and then waits for an answer.
    QTcpServer silent; // takes the connection and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const CliResult r
        = cli({ "call", "--url", QString("http://127.0.0.1:%1/api/t/show").arg(silent.serverPort()),
            "--method", "GET", "--timeout", "1" });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    // Some message has to appear, but its wording is left open here.
    QVERIFY(!r.err.isEmpty());
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
