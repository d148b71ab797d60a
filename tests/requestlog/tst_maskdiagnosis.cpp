// SPDX-License-Identifier: MIT
#include "requestlog/HarExport.h"
#include "requestlog/RecordCompare.h"
#include "requestlog/RecordText.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestMask.h"
#include "requestlog/SignatureDiagnosis.h"

#include <QtTest>

using namespace kivo;
using namespace Qt::StringLiterals;

namespace {

// Our base string for a request-token call, as the program writes it.
const QString kOurBase
    = u"GET&http%3A%2F%2F127.0.0.1%3A8080%2Fcgi-bin%2Frequest_token&"
      u"oauth_callback%3Dnull%26oauth_consumer_key%3Dkey%26oauth_nonce%3Dd123456789%26"
      u"oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1766395801%26oauth_version%3D1.0"_s;

QString replaced(QString text, const QString &from, const QString &to)
{
    return text.replace(from, to);
}

RequestRecord refusal(const QByteArray &answer, int status, const QString &sent, const QByteArray &date = {})
{
    RequestRecord r;
    r.finished = true;
    r.status = status;
    r.responseBody = answer;
    r.responseSize = answer.size();
    if (!date.isEmpty())
        r.responseHeaders.append({ "Date", date });
    if (!sent.isNull()) {
        SigningDetails s;
        s.baseString = sent;
        s.consumerSecretLength = 32;
        r.signing = s;
    }
    return r;
}

} // namespace

class TestMaskDiagnosis : public QObject
{
    Q_OBJECT
private slots:
    void decode();
    void compare_data();
    void compare();
    void expectedFromAnswer_data();
    void expectedFromAnswer();
    void diagnose_data();
    void diagnose();
    void refusalStyles_data();
    void refusalStyles();
    void evidenceOrder_data();
    void evidenceOrder();
    void noClockHintWithoutEvidence_data();
    void noClockHintWithoutEvidence();
    void problemHints_data();
    void problemHints();
    void mask_data();
    void mask();
    void maskCatchesLearnedValuesEverywhere();
    void maskEveryWrittenForm_data();
    void maskEveryWrittenForm();
    void userInfoMasked();
    void compareRecordsHintAndMarksAgree_data();
    void compareRecordsHintAndMarksAgree();
    void maskHoldsValuesAcrossChanges_data();
    void maskHoldsValuesAcrossChanges();
    void shortTokensMasked();
};

void TestMaskDiagnosis::decode()
{
    const DecodedBaseString d = decodeBaseString(kOurBase);
    QVERIFY(d.valid);
    QCOMPARE(d.method, u"GET"_s);
    QCOMPARE(d.scheme, u"http"_s);
    QCOMPARE(d.host, u"127.0.0.1"_s);
    QCOMPARE(d.port, u"8080"_s);
    QCOMPARE(d.path, u"/cgi-bin/request_token"_s);
    QCOMPARE(d.parameters.size(), 6);
    QCOMPARE(d.parameters.first(), qMakePair(u"oauth_callback"_s, u"null"_s));
    QCOMPARE(d.parameter(u"oauth_timestamp"_s), u"1766395801"_s);
    QVERIFY(d.parameter(u"oauth_token"_s).isNull());

    QVERIFY(!decodeBaseString(u"GET&only-two"_s).valid);
    QVERIFY(!decodeBaseString(u"GET&no-scheme&a%3D1"_s).valid);
    const DecodedBaseString ipv6 = decodeBaseString(u"POST&http%3A%2F%2F%5B%3A%3A1%5D%3A81%2Fx&"_s);
    QVERIFY(ipv6.valid);
    QCOMPARE(ipv6.host, u"[::1]"_s);
    QCOMPARE(ipv6.port, u"81"_s);
    QVERIFY(ipv6.parameters.isEmpty());
}

void TestMaskDiagnosis::compare_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");

    QTest::newRow("equal: the key differs")
        << kOurBase << kOurBase << int(BaseDifference::None) << QString()
        << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    QTest::newRow("method") << replaced(kOurBase, u"GET&"_s, u"POST&"_s) << kOurBase
                            << int(BaseDifference::Method) << u"method"_s
                            << u"请求方法不同：平台按 POST 签名，本程序按 GET 签名"_s;
    QTest::newRow("scheme") << replaced(kOurBase, u"http%3A"_s, u"https%3A"_s) << kOurBase
                            << int(BaseDifference::Scheme) << u"scheme"_s
                            << u"地址的协议不同：平台为 https，本程序为 http"_s;
    QTest::newRow("host") << replaced(kOurBase, u"127.0.0.1"_s, u"localhost"_s) << kOurBase
                          << int(BaseDifference::Host) << u"host"_s
                          << u"地址的主机不同：平台为 localhost，本程序为 127.0.0.1"_s;
    QTest::newRow("default port left out by the platform, kept by us")
        << replaced(kOurBase, u"%3A8080"_s, QString()) << replaced(kOurBase, u"%3A8080"_s, u"%3A80"_s)
        << int(BaseDifference::Port) << u"port"_s
        << u"本程序的签名基串保留了默认端口 :80，签名规则要去掉默认端口（平台已去掉）"_s;
    QTest::newRow("default port kept by the platform, dropped by us")
        << replaced(kOurBase, u"%3A8080"_s, u"%3A80"_s) << replaced(kOurBase, u"%3A8080"_s, QString())
        << int(BaseDifference::Port) << u"port"_s
        << u"平台的签名基串保留了默认端口 :80，签名规则要去掉默认端口（本程序已去掉）"_s;
    QTest::newRow("https: default port 443 kept by the platform")
        << replaced(replaced(kOurBase, u"%3A8080"_s, u"%3A443"_s), u"http%3A"_s, u"https%3A"_s)
        << replaced(replaced(kOurBase, u"%3A8080"_s, QString()), u"http%3A"_s, u"https%3A"_s)
        << int(BaseDifference::Port) << u"port"_s
        << u"平台的签名基串保留了默认端口 :443，签名规则要去掉默认端口（本程序已去掉）"_s;
    QTest::newRow("another port on each side")
        << replaced(kOurBase, u"%3A8080"_s, u"%3A8081"_s) << kOurBase << int(BaseDifference::Port)
        << u"port"_s << u"地址的端口不同：平台为 8081，本程序为 8080"_s;
    QTest::newRow("a blank: + against %20")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2Bb"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2520b"_s)
        << int(BaseDifference::ValueEncoding) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值编码不同：平台写作 a+b，本程序写作 a%20b"
           u"（同一个值：“+” 是表单里空格的写法，签名基串里空格写作 %20）"_s;
    QTest::newRow("a blank: + against %2520")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%252520b"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2Bb"_s)
        << int(BaseDifference::ValueEncoding) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值编码不同：平台写作 a%2520b，本程序写作 a+b"
           u"（同一个值：“+” 是表单里空格的写法，签名基串里空格写作 %20）"_s;
    QTest::newRow("a literal plus on both sides: no blank hint")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%252Bb"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da+b"_s)
        << int(BaseDifference::ValueEncoding) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值编码不同：平台写作 a%2Bb，本程序写作 a+b"_s;
    QTest::newRow("the platform's base string encoded once more")
        << QString::fromLatin1(QUrl::toPercentEncoding(replaced(kOurBase, u"null"_s, u"oob"_s))) << kOurBase
        << int(BaseDifference::Value) << u"oauth_callback"_s
        << u"平台的签名基串多编码了 1 层，解开后比较：参数 oauth_callback 的值不同：平台为 oob，本程序为 null"_s;
    QTest::newRow("a plus that is no blank is another value")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2Bc"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2520b"_s)
        << int(BaseDifference::Value) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值不同：平台为 a+c，本程序为 a%20b"_s;
    QTest::newRow("path")
        << replaced(kOurBase, u"request_token"_s, u"request_token%2F"_s) << kOurBase
        << int(BaseDifference::Path) << u"path"_s
        << u"地址的路径不同：平台为 /cgi-bin/request_token/，本程序为 /cgi-bin/request_token"_s;
    QTest::newRow("parameter missing")
        << replaced(kOurBase, u"%26oauth_version"_s, u"%26oauth_token%3Dt%26oauth_version"_s) << kOurBase
        << int(BaseDifference::MissingParameter) << u"oauth_token"_s
        << u"缺少参数 oauth_token：平台签名时有它，本程序签名时没有"_s;
    QTest::newRow("parameter extra") << kOurBase
                                     << replaced(kOurBase, u"oauth_callback%3Dnull%26"_s,
                                            u"oauth_callback%3Dnull%26x%3D1%26"_s)
                                     << int(BaseDifference::ExtraParameter) << u"x"_s
                                     << u"多出参数 x：本程序签名时有它，平台签名时没有"_s;
    QTest::newRow("value encoded differently")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Dhttp%253A%252F%252Fa%252Fcb"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Dhttp%3A%2F%2Fa%2Fcb"_s)
        << int(BaseDifference::ValueEncoding) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值编码不同：平台写作 http%3A%2F%2Fa%2Fcb，本程序写作 http://a/cb"_s;
    QTest::newRow("a blank: %20 against a raw blank")
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da%2520b"_s)
        << replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Da b"_s)
        << int(BaseDifference::ValueEncoding) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值编码不同：平台写作 a%20b，本程序写作 a b"_s;
    QTest::newRow("value differs") << replaced(kOurBase, u"d123456789"_s, u"d999999999"_s) << kOurBase
                                   << int(BaseDifference::Value) << u"oauth_nonce"_s
                                   << u"参数 oauth_nonce 的值不同：平台为 d999999999，本程序为 d123456789"_s;
    QTest::newRow("first difference wins")
        << replaced(replaced(kOurBase, u"d123456789"_s, u"d9"_s), u"null"_s, u"x"_s) << kOurBase
        << int(BaseDifference::Value) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值不同：平台为 x，本程序为 null"_s;
    QTest::newRow("order")
        << replaced(kOurBase, u"oauth_callback%3Dnull%26oauth_consumer_key%3Dkey"_s,
               u"oauth_consumer_key%3Dkey%26oauth_callback%3Dnull"_s)
        << kOurBase << int(BaseDifference::Order) << u"oauth_consumer_key"_s
        << u"参数顺序不同：第 1 个参数平台为 oauth_consumer_key，本程序为 oauth_callback"_s;
    const QString twice = replaced(kOurBase, u"%26oauth_version"_s, u"%26x%3D1%26x%3D2%26oauth_version"_s);
    QTest::newRow("a name twice, the same on both sides")
        << twice << twice << int(BaseDifference::None) << QString()
        << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    QTest::newRow("a name twice, once on our side")
        << twice << replaced(kOurBase, u"%26oauth_version"_s, u"%26x%3D2%26oauth_version"_s)
        << int(BaseDifference::MissingParameter) << u"x"_s
        << u"缺少参数 x：平台签名时有它，本程序签名时没有"_s;
    QTest::newRow("pasted text is no base string")
        << u"hello"_s << kOurBase << int(BaseDifference::Malformed) << QString()
        << u"平台期望的签名基串不是“方法&地址&参数”的形式，无法比较"_s;
}

void TestMaskDiagnosis::compare()
{
    QFETCH(QString, expected);
    QFETCH(QString, sent);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, hint);
    const BaseComparison c = compareBaseStrings(expected, sent);
    QCOMPARE(int(c.kind), kind);
    QCOMPARE(c.name, name);
    QCOMPARE(c.hint, hint);
}

void TestMaskDiagnosis::expectedFromAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");
    const QByteArray base = kOurBase.toUtf8();
    QTest::newRow("JSON, top level") << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}")
                                     << kOurBase;
    QTest::newRow("JSON, nested") << QByteArray("{\"errcode\":4,\"data\":[{\"x\":1},{\"base_string\":\""
        + base + "\"}]}") << kOurBase;
    QTest::newRow("form, encoded") << QByteArray("errcode=4&base_string=" + QUrl::toPercentEncoding(kOurBase)
        + "&msg=x") << kOurBase;
    QTest::newRow("form, written as it is") << QByteArray("errcode=4&base_string=" + base + "\n") << kOurBase;
    QTest::newRow("a longer name is not it") << QByteArray("my_base_string=GET&a&b") << QString();
    QTest::newRow("none") << QByteArray("{\"errcode\":4,\"msg\":\"bad signature\"}") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestMaskDiagnosis::expectedFromAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    const QString found = expectedBaseString(answer);
    QCOMPARE(found.isNull(), expected.isNull());
    QCOMPARE(found, expected);
}

void TestMaskDiagnosis::diagnose_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<QString>("hint");

    const QByteArray base = kOurBase.toUtf8();
    QTest::newRow("accepted") << QByteArray("oauth_token=a&oauth_token_secret=b") << 200 << QByteArray()
                              << false << false << QString();
    QTest::newRow("errcode refuses with status 200")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 200 << QByteArray() << true
        << false << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    QTest::newRow("timestamp named in the refusal")
        << QByteArray("{\"errcode\":5,\"msg\":\"oauth_timestamp 1766395801 is 3600 seconds behind\"}") << 401
        << QByteArray() << true << true << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟"_s;
    QTest::newRow("platform clock from the Date header")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 401
        << QByteArray("Mon, 22 Dec 2025 10:30:02 GMT") << true << true
        << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟（平台的 Date 与本程序的时间戳相差 3601 秒）"_s;
    QTest::newRow("Date header within the window")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 401
        << QByteArray("Mon, 22 Dec 2025 09:40:00 GMT") << true << false
        << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    QTest::newRow("a missing timestamp is not a stale one")
        << QByteArray("{\"errcode\":1,\"msg\":\"the parameter oauth_timestamp is missing\"}") << 400
        << QByteArray() << true << false
        << u"平台的说明：the parameter oauth_timestamp is missing——涉及这个接口的参数"_s;
    QTest::newRow("signature refused without a base string")
        << QByteArray("errcode=4&msg=bad signature") << 401 << QByteArray() << true << false
        << u"平台没有给出期望的基串。还可以核对：应答没有 Date，无法核对本机时钟；"
           u"签名密钥为 ●●●● (32) & (空)，请确认 App_Secret 和令牌密钥（secret）；平台的说明：bad signature"_s;
    QTest::newRow("no base string, no problem, a Date within the window")
        << QByteArray("<html><body>Unauthorized</body></html>") << 401
        << QByteArray("Mon, 22 Dec 2025 09:30:31 GMT") << true << false
        << u"平台没有给出期望的基串。还可以核对：本机时钟与平台的 Date 相差 30 秒，在允许范围内；"
           u"签名密钥为 ●●●● (32) & (空)，请确认 App_Secret 和令牌密钥（secret）"_s;
}

void TestMaskDiagnosis::diagnose()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, date);
    QFETCH(bool, refused);
    QFETCH(bool, timestamp);
    QFETCH(QString, hint);
    const SignatureDiagnosis d = diagnoseSignature(refusal(answer, status, kOurBase, date));
    QCOMPARE(d.refused, refused);
    QCOMPARE(d.timestampOutOfRange, timestamp);
    QCOMPARE(d.hint, hint);
    QCOMPARE(d.sent, kOurBase);
}

namespace {

// The platform's base string of the refusal tables: ours with another
// callback, so the comparison has a difference to name.
const QString kTheirBase = replaced(kOurBase, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Doob"_s);
const QString kTheirHint = u"参数 oauth_callback 的值不同：平台为 oob，本程序为 null"_s;

QByteArray encoded(const QString &text)
{
    return QUrl::toPercentEncoding(text);
}

} // namespace

// Each way providers return the base string they signed, at each refusing
// status, in the body or in the WWW-Authenticate header; every one echoes our
// timestamp, and none of them is a clock problem.
void TestMaskDiagnosis::refusalStyles_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("challenge"); // WWW-Authenticate; empty: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("problem");

    const QByteArray their = kTheirBase.toUtf8();
    QByteArray html = their;
    html.replace("&", "&amp;");
    const struct
    {
        const char *name;
        QByteArray body;
        QByteArray challenge;
        QString problem;
    } styles[] = {
        { "form, problem reporting",
            "oauth_problem=signature_invalid&oauth_signature_base_string=" + encoded(kTheirBase), {},
            u"signature_invalid"_s },
        { "form, base string first",
            "oauth_signature_base_string=" + encoded(kTheirBase) + "&oauth_problem=signature_invalid", {},
            u"signature_invalid"_s },
        { "header, quoted", {},
            "OAuth realm=\"http://api.example.com/\", oauth_problem=\"signature_invalid\", "
            "oauth_signature_base_string=\""
                + encoded(kTheirBase) + "\"",
            u"signature_invalid"_s },
        { "header, other order, scheme in lower case", {},
            "oauth oauth_signature_base_string=\"" + encoded(kTheirBase)
                + "\",oauth_problem=\"signature_invalid\"",
            u"signature_invalid"_s },
        { "header, after another challenge", {},
            "Basic realm=\"x\", OAUTH oauth_problem=\"signature_invalid\", oauth_signature_base_string=\""
                + encoded(kTheirBase) + "\"",
            u"signature_invalid"_s },
        { "plain text", "Invalid signature. Expected signature base string: " + their + "\n", {}, QString() },
        { "plain text, sentence ends after it",
            "Invalid signature. Expected signature base string: " + their + ".", {}, QString() },
        { "HTML",
            "<html><body><h1>401</h1><p>Invalid signature.</p><p>Expected signature base string: <code>"
                + html + "</code></p></body></html>",
            {}, QString() },
        { "JSON, base_string", "{\"errcode\":4,\"base_string\":\"" + their + "\"}", {}, QString() },
        { "JSON, expected_base deep",
            "{\"error\":{\"code\":401,\"detail\":[{\"expected_base\":\"" + their + "\"}]}}", {}, QString() },
        { "JSON, signature_base_string with a problem",
            "{\"oauth_problem\":\"signature_invalid\",\"debug\":{\"signature_base_string\":\"" + their
                + "\"}}",
            {}, u"signature_invalid"_s },
        { "JSON, in a message",
            "{\"message\":\"Invalid signature. Expected signature base string: " + their + "\"}", {},
            QString() },
    };
    for (const auto &style : styles) {
        for (int status : { 400, 401, 403 })
            QTest::addRow("%s, %d", style.name, status)
                << style.body << style.challenge << status << style.problem;
    }
}

void TestMaskDiagnosis::refusalStyles()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, challenge);
    QFETCH(int, status);
    QFETCH(QString, problem);
    RequestRecord record = refusal(body, status, kOurBase);
    if (!challenge.isEmpty())
        record.responseHeaders.append({ "WWW-Authenticate", challenge });
    const SignatureDiagnosis d = diagnoseSignature(record);
    QVERIFY(d.refused);
    QCOMPARE(d.expected, kTheirBase);
    QCOMPARE(d.problem, problem);
    QVERIFY(!d.timestampOutOfRange);
    QCOMPARE(d.hint, kTheirHint);
}

// Which evidence decides the hint: the explicit problem and the comparison
// before the words, the words before the clock; a far Date beside another
// cause is a side note. Each row gives the hint and fragments it must not hold.
void TestMaskDiagnosis::evidenceOrder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<bool>("clock");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QStringList>("never");

    const QByteArray their = kTheirBase.toUtf8();
    const QByteArray farDate = "Mon, 22 Dec 2025 11:30:01 GMT"; // our timestamp + 7200 s
    const HeaderList far { { "Date", farDate } };
    const QString clockAdvice = u"请校准本机的时钟"_s;
    const QString secretAdvice = u"请确认 App_Secret"_s;
    const QString sideNote = u"；本机时钟与平台的 Date 相差 7200 秒"_s;

    QTest::newRow("signature_invalid, a base string and a far Date")
        << QByteArray("oauth_problem=signature_invalid&oauth_signature_base_string=" + encoded(kTheirBase))
        << 401 << far << false << kTheirHint + sideNote << QStringList { clockAdvice };
    QTest::newRow("signature_invalid as JSON, no base string, a far Date")
        << QByteArray("{\"oauth_problem\":\"signature_invalid\"}") << 401 << far << false
        << u"签名无效（signature_invalid）：请核对 App_Secret、令牌密钥（secret）和参数的编码"_s + sideNote
        << QStringList { clockAdvice };
    QTest::newRow("a base string differing, a far Date, JSON")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + their + "\"}") << 401 << far << false
        << kTheirHint + sideNote << QStringList { clockAdvice };
    QTest::newRow("words clear the timestamp: accepted")
        << QByteArray(
               "{\"errcode\":3,\"msg\":\"timestamp and nonce were accepted, the signature was rejected\"}")
        << 401 << HeaderList() << false
        << u"平台没有给出期望的基串。还可以核对：应答没有 Date，无法核对本机时钟；签名密钥为 ●●●● (32) & "
           u"(空)，"
           u"请确认 App_Secret 和令牌密钥（secret）；平台的说明：timestamp and nonce were accepted, the "
           u"signature was rejected"_s
        << QStringList { clockAdvice };
    QTest::newRow("words clear the timestamp: within the window")
        << QByteArray("Unauthorized: timestamp is within the allowed window") << 401 << HeaderList() << false
        << u"平台没有给出期望的基串。还可以核对：应答没有 Date，无法核对本机时钟；"
           u"签名密钥为 ●●●● (32) & (空)，请确认 App_Secret 和令牌密钥（secret）"_s
        << QStringList { clockAdvice };
    QTest::newRow("words negate the clearing: not within")
        << QByteArray("Unauthorized: timestamp is not within the allowed window") << 401 << HeaderList()
        << true << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟"_s
        << QStringList { secretAdvice };
    QTest::newRow("ret at 200 with a deep base string")
        << QByteArray("{\"ret\":4,\"msg\":\"check sign error\",\"data\":{\"detail\":[{\"base_string\":\""
               + their + "\"}]}}")
        << 200 << HeaderList() << false << kTheirHint << QStringList { clockAdvice, secretAdvice };
    QTest::newRow("oauth_problem at 200")
        << QByteArray("{\"ret\":0,\"oauth_problem\":\"token_expired\"}") << 200 << HeaderList() << false
        << u"令牌已过期（token_expired）：请重新授权，取得新的令牌"_s << QStringList { secretAdvice };
    QTest::newRow("429 without oauth_problem, Retry-After")
        << QByteArray("Too Many Requests") << 429 << HeaderList { { "Retry-After", "120" } } << false
        << u"请求太频繁（HTTP 429）：平台限制了调用频率，请稍后再试；平台要求 120 秒后再试（Retry-After）"_s
        << QStringList { secretAdvice, clockAdvice };
    QTest::newRow("429 with oauth_problem and Retry-After")
        << QByteArray("oauth_problem=rate_limited") << 429 << HeaderList { { "Retry-After", "30" } } << false
        << u"平台报告的问题：rate_limited；平台要求 30 秒后再试（Retry-After）"_s
        << QStringList { secretAdvice };
    QTest::newRow("429 with the platform's msg")
        << QByteArray("{\"errcode\":9,\"msg\":\"too many requests this hour\"}") << 429 << HeaderList()
        << false << u"平台的说明：too many requests this hour——涉及调用频率：请稍后再试"_s
        << QStringList { secretAdvice };
    QTest::newRow("the platform's msg: not authorized yet")
        << QByteArray("{\"errcode\":12,\"msg\":\"the request token has not been authorized yet; open the "
                      "authorization page (step 2) first\"}")
        << 401 << HeaderList() << false
        << u"平台的说明：the request token has not been authorized yet; open the authorization page (step 2) "
           u"first——涉及第 2 步：请先在授权页面授权，再做第 3 步"_s
        << QStringList { secretAdvice };
    QTest::newRow("the platform's msg: the verifier is not the code, a far Date")
        << QByteArray("{\"errcode\":13,\"msg\":\"oauth_verifier \\\"1\\\" is not the verification code\"}")
        << 401 << far << false
        << u"平台的说明：oauth_verifier \"1\" is not the verification code——涉及授权码（oauth_verifier）："
           u"请填入授权页面上的验证码，再做第 3 步"_s
            + sideNote
        << QStringList { secretAdvice, clockAdvice };
    QTest::newRow("error_description in a form answer")
        << QByteArray("error=invalid_request&error_description=consumer+key+missing") << 400 << HeaderList()
        << false << u"平台的说明：consumer key missing——涉及App_Key"_s << QStringList { secretAdvice };
    QTest::newRow("a base string encoded twice")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + encoded(kTheirBase) + "\"}") << 401
        << HeaderList() << false << u"平台的签名基串多编码了 1 层，解开后比较："_s + kTheirHint
        << QStringList { u"无法比较"_s, secretAdvice };
    QTest::newRow("version_rejected with the acceptable versions")
        << QByteArray("oauth_problem=version_rejected&oauth_acceptable_versions=1.0-1.0a") << 401
        << HeaderList() << false
        << u"OAuth 版本被拒绝（version_rejected）：平台不接受这个 oauth_version；平台接受的版本：1.0-1.0a"_s
        << QStringList { secretAdvice };
    QTest::newRow("a far Date and nothing more specific")
        << QByteArray("denied") << 401 << far << true
        << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟（平台的 Date 与本程序的时间戳相差 7200 秒）"_s
        << QStringList { secretAdvice };
    QTest::newRow("an accepted answer at 200 says nothing")
        << QByteArray("{\"ret\":0,\"msg\":\"ok\"}") << 200 << far << false << QString() << QStringList();
}

void TestMaskDiagnosis::evidenceOrder()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(HeaderList, headers);
    QFETCH(bool, clock);
    QFETCH(QString, hint);
    QFETCH(QStringList, never);
    RequestRecord record = refusal(body, status, kOurBase);
    record.responseHeaders = headers;
    const SignatureDiagnosis d = diagnoseSignature(record);
    QCOMPARE(d.hint, hint);
    QCOMPARE(d.timestampOutOfRange, clock);
    QCOMPARE(d.refused, !hint.isEmpty());
    QCOMPARE(failedOrRefused(record), !hint.isEmpty());
    for (const QString &fragment : never)
        QVERIFY2(!d.hint.contains(fragment), qPrintable(fragment));
    // The 签名 page shows the platform's base string whenever one came, at any status.
    const SignaturePage page = signaturePage(record, RequestMask());
    QCOMPARE(page.expected.isEmpty(), d.expected.isNull());
    QCOMPARE(page.hint, d.hint);
}

// Our timestamp stands in the answer, or the word does, or a Date header is
// there: none of it says the clock is wrong.
void TestMaskDiagnosis::noClockHintWithoutEvidence_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<bool>("clock");

    QTest::newRow("timestamp and its value echoed as fields") << QByteArray(
        "{\"errcode\":3,\"msg\":\"signature mismatch\",\"request\":{\"oauth_timestamp\":\"1766395801\"}}")
                                                              << HeaderList() << false;
    QTest::newRow("an echoed address with the timestamp")
        << QByteArray("bad request: http://api.example.com/x?oauth_timestamp=1766395801&oauth_nonce=a")
        << HeaderList() << false;
    QTest::newRow("a Date within the window among unreadable ones")
        << QByteArray("denied")
        << HeaderList { { "Date", "yesterday" }, { "Date", "Mon, 22 Dec 2025 09:31:01 GMT" } } << false;
    QTest::newRow("one Date of two far, the other near")
        << QByteArray("denied")
        << HeaderList { { "Date", "Mon, 22 Dec 2025 09:30:05 GMT" },
               { "Date", "Sun, 21 Dec 2025 09:30:05 GMT" } }
        << false;
    QTest::newRow("every Date read: the first unreadable, the second far")
        << QByteArray("denied") << HeaderList { { "Date", "-" }, { "Date", "Mon, 22 Dec 2025 11:30:01 GMT" } }
        << true;
    QTest::newRow("two Dates joined into one value, both far")
        << QByteArray("denied")
        << HeaderList { { "Date", "Mon, 22 Dec 2025 11:30:01 GMT, Mon, 22 Dec 2025 11:30:02 GMT" } } << true;
    QTest::newRow("the refusal's own words")
        << QByteArray("<p>Request expired: timestamp is too old</p>") << HeaderList() << true;
    QTest::newRow("the refusal's own words, in Chinese")
        << QByteArray("{\"errcode\":6,\"msg\":\"时间戳已过期\"}") << HeaderList() << true;
}

void TestMaskDiagnosis::noClockHintWithoutEvidence()
{
    QFETCH(QByteArray, body);
    QFETCH(HeaderList, headers);
    QFETCH(bool, clock);
    RequestRecord record = refusal(body, 401, kOurBase);
    record.responseHeaders = headers;
    const SignatureDiagnosis d = diagnoseSignature(record);
    QCOMPARE(d.timestampOutOfRange, clock);
    QCOMPARE(d.hint.contains(u"请校准本机的时钟"_s), clock);
}

void TestMaskDiagnosis::problemHints_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("hint");

    const struct
    {
        const char *problem;
        const char *hint;
    } known[] = {
        { "signature_invalid",
            "签名无效（signature_invalid）：请核对 App_Secret、令牌密钥（secret）和参数的编码" },
        { "nonce_used",
            "随机串已用过（nonce_used）：每个请求都要新的 oauth_nonce，原样重发签过名的请求会被拒绝" },
        { "token_expired", "令牌已过期（token_expired）：请重新授权，取得新的令牌" },
        { "token_rejected", "令牌被拒绝（token_rejected）：令牌不对，或不属于这个 App_Key；请重新授权" },
        { "token_revoked", "令牌已被撤销（token_revoked）：用户取消了授权；请重新授权" },
        { "consumer_key_unknown", "平台不认识这个 App_Key（consumer_key_unknown）：请核对 App_Key" },
        { "consumer_key_rejected",
            "App_Key 被拒绝（consumer_key_rejected）：应用可能被停用，或不能使用这个接口" },
        { "parameter_absent", "缺少参数（parameter_absent）：平台没有说明是哪些" },
        { "parameter_rejected", "参数被拒绝（parameter_rejected）：平台没有说明是哪些" },
        { "signature_method_rejected", "签名方法被拒绝（signature_method_rejected）：平台不接受 HMAC-SHA1" },
        { "version_rejected", "OAuth 版本被拒绝（version_rejected）：平台不接受这个 oauth_version" },
        { "permission_denied", "没有权限（permission_denied）：令牌没有这个接口的权限，或用户拒绝了授权" },
        { "verifier_invalid", "授权码无效（verifier_invalid）：请重新授权，填入新的授权码（verifier）" },
        { "timestamp_refused", "时间戳被拒绝（timestamp_refused）：请校准本机的时钟" },
    };
    for (const auto &k : known)
        QTest::newRow(k.problem) << QByteArray("oauth_problem=") + k.problem << QString::fromUtf8(k.hint);
    QTest::newRow("timestamp refused with the platform's window")
        << QByteArray("oauth_problem=timestamp_refused&oauth_acceptable_timestamps=1766399000-1766399600")
        << u"时间戳被拒绝（timestamp_refused）：平台接受 1766399000 到 1766399600，本程序的时间戳为 "
           u"1766395801，"
           u"相差 3199 秒；请校准本机的时钟"_s;
    QTest::newRow("parameters named")
        << QByteArray("oauth_problem=parameter_absent&oauth_parameters_absent=oauth_nonce%26oauth_timestamp")
        << u"缺少参数（parameter_absent）：oauth_nonce、oauth_timestamp"_s;
    QTest::newRow("rejected parameters named, with advice") << QByteArray(
        "oauth_problem=parameter_rejected&oauth_parameters_rejected=scope&oauth_problem_advice="
        "drop+it") << u"参数被拒绝（parameter_rejected）：scope；平台的说明：drop it"_s;
    QTest::newRow("unknown problem, as written")
        << QByteArray("oauth_problem=quota_exceeded_x") << u"平台报告的问题：quota_exceeded_x"_s;
    QTest::newRow("problem in JSON") << QByteArray("{\"error\":{\"oauth_problem\":\"token_expired\"}}")
                                     << u"令牌已过期（token_expired）：请重新授权，取得新的令牌"_s;
}

void TestMaskDiagnosis::problemHints()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, hint);
    for (int status : { 400, 401, 403 }) {
        // In the body, and the same pairs in the header of an empty answer.
        QCOMPARE(diagnoseSignature(refusal(body, status, kOurBase)).hint, hint);
        if (body.startsWith('{'))
            continue;
        RequestRecord record = refusal({}, status, kOurBase);
        QByteArray challenge = "OAuth realm=\"\"";
        for (const QByteArray &pair : body.split('&')) {
            const qsizetype eq = pair.indexOf('=');
            challenge += ", " + pair.left(eq) + "=\"" + pair.mid(eq + 1).replace('+', "%20") + '"';
        }
        record.responseHeaders.append({ "WWW-Authenticate", challenge });
        QCOMPARE(diagnoseSignature(record).hint, hint);
    }
}

void TestMaskDiagnosis::mask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("showTokens");
    QTest::addColumn<QString>("shown");

    QTest::newRow("address, tokens hidden")
        << u"http://h/api/t/add?oauth_consumer_key=key&oauth_token=tok2tok2&oauth_version=2.0"_s << false
        << u"http://h/api/t/add?oauth_consumer_key=key&oauth_token=●●●● (8)&oauth_version=2.0"_s;
    QTest::newRow("address, tokens shown")
        << u"http://h/api/t/add?oauth_token=tok2tok2&oauth_version=2.0"_s << true
        << u"http://h/api/t/add?oauth_token=tok2tok2&oauth_version=2.0"_s;
    QTest::newRow("token secrets stay hidden when tokens are shown")
        << u"oauth_token=rt&oauth_token_secret=rts&oauth_callback_confirmed=true"_s << true
        << u"oauth_token=rt&oauth_token_secret=●●●● (3)&oauth_callback_confirmed=true"_s;
    QTest::newRow("JSON answer")
        << u"{\"errcode\":0,\"data\":{\"accesstoken\":\"abcdef\", \"expiretime\":7200,\"refreshtoken\" : \"r\"}}"_s
        << false
        << u"{\"errcode\":0,\"data\":{\"accesstoken\":\"●●●● (6)\", \"expiretime\":7200,\"refreshtoken\" : \"●●●● (1)\"}}"_s;
    QTest::newRow("inside a base string")
        << u"GET&http%3A%2F%2Fh%2Fx&oauth_nonce%3Dd1%26oauth_token%3Datat%26oauth_version%3D1.0"_s << false
        << u"GET&http%3A%2F%2Fh%2Fx&oauth_nonce%3Dd1%26oauth_token%3D●●●● (4)%26oauth_version%3D1.0"_s;
    QTest::newRow("verifier") << u"oauth_verifier=123456&oauth_version=1.0"_s << false
                              << u"oauth_verifier=●●●● (6)&oauth_version=1.0"_s;
    QTest::newRow("empty value stays empty") << u"oauth_token=&a=1"_s << false << u"oauth_token=&a=1"_s;
    QTest::newRow("names that only end alike are left")
        << u"mytoken_count=5&signature=abc"_s << false << u"mytoken_count=●●●● (1)&signature=abc"_s;
}

void TestMaskDiagnosis::mask()
{
    QFETCH(QString, text);
    QFETCH(bool, showTokens);
    QFETCH(QString, shown);
    RequestMask mask(showTokens);
    mask.learn(text);
    QCOMPARE(mask.apply(text), shown);
}

// A token learned in one text of a record is hidden in the others, however
// it is encoded there; a secret handed in is hidden anywhere.
void TestMaskDiagnosis::maskCatchesLearnedValuesEverywhere()
{
    RequestMask mask;
    mask.learn(u"http://h/x?oauth_token=0123456789abcdef:/&a=1"_s);
    mask.addValue(u"consumer-secret-value"_s, Sensitivity::Secret);
    QCOMPARE(mask.apply(u"token 0123456789abcdef:/ is unknown"_s), u"token ●●●● (18) is unknown"_s);
    QCOMPARE(mask.apply(u"a%3D0123456789abcdef%3A%2F"_s), u"a%3D●●●● (18)"_s);
    QCOMPARE(mask.apply(u"a%3D0123456789abcdef%253A%252F"_s), u"a%3D●●●● (18)"_s);
    QCOMPARE(mask.apply(u"said consumer-secret-value"_s), u"said ●●●● (21)"_s);
    // A lone surrogate (no text decoded from bytes has one) does not switch masking off.
    const QString broken = u"oauth_token=0123456789abcdef&x="_s + QChar(0xD800);
    RequestMask brokenMask;
    brokenMask.learn(broken);
    QVERIFY(!brokenMask.apply(broken).contains(u"0123456789abcdef"_s));
    RequestMask shown(true);
    shown.learn(u"oauth_token=0123456789abcdef&oauth_token_secret=SECRETSECRET"_s);
    QCOMPARE(shown.apply(u"0123456789abcdef SECRETSECRET"_s), u"0123456789abcdef ●●●● (12)"_s);
}

namespace {

// The encodings of the masking table, written here independently of the mask.
QString hexLower(const QByteArray &encoded)
{
    QString out = QString::fromLatin1(encoded);
    static const QRegularExpression escape(u"%[0-9A-F]{2}"_s);
    for (auto it = escape.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        out.replace(m.capturedStart(), 3, m.captured().toLower());
    }
    return out;
}

QString jsonEscaped(const QString &value, bool slash, bool unicode)
{
    QString out;
    for (const QChar c : value) {
        if (c == u'/' && slash)
            out += u"\\/"_s;
        else if (c == u'"' || c == u'\\')
            out += u'\\' + QString(c);
        else if (unicode && c.unicode() >= 0x80)
            out += u"\\u%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

// Every character as "\uXXXX", upper-case hex when asked; only ASCII
// punctuation, as one server stack writes "+", "=", "&", "<", ">" and "'".
QString everyCharEscaped(const QString &value, bool upper, bool punctuationOnly)
{
    QString out;
    for (const QChar c : value) {
        const bool punctuation = c.unicode() < 0x80 && !c.isLetterOrNumber();
        if (punctuationOnly && !punctuation) {
            out += c;
            continue;
        }
        const QString hex = u"%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
        out += u"\\u"_s + (upper ? hex.toUpper() : hex);
    }
    return out;
}

// Every character as a reference, letters and digits too.
QString everyCharReferenced(const QString &value, bool hex)
{
    QString out;
    for (const char32_t code : value.toUcs4())
        out += hex ? u"&#X%1;"_s.arg(uint(code), 0, 16) : u"&#%1;"_s.arg(uint(code));
    return out;
}

QString htmlReferences(const QString &value, bool hex)
{
    QString out;
    for (const char32_t code : value.toUcs4()) {
        if (code < 0x80 && QChar(char16_t(code)).isLetterOrNumber())
            out += QChar(char16_t(code));
        else
            out += hex ? u"&#x%1;"_s.arg(uint(code), 0, 16) : u"&#%1;"_s.arg(uint(code));
    }
    return out;
}

} // namespace

// A secret never shows, and a token not while tokens are hidden, in any way
// it may be written in a request, an answer or a header.
void TestMaskDiagnosis::maskEveryWrittenForm_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QString>("written");

    const QList<std::pair<const char *, QString>> values {
        { "ASCII", u"Zx9-consumer.secret_77"_s },
        { "base64-like with + and =", u"kV9+Tq/Zw3x="_s },
        { "slash plus equals colon", u"ab/cd+ef=gh:ij/kl"_s },
        { "CJK and a blank", u"密钥 value/值+9"_s },
    };
    for (const auto &[valueName, value] : values) {
        const QByteArray utf8 = value.toUtf8();
        const QByteArray once = QUrl::toPercentEncoding(value);
        const QList<std::pair<const char *, QString>> forms {
            { "as it is", value },
            { "percent-encoded", QString::fromLatin1(once) },
            { "percent-encoded, lower-case hex", hexLower(once) },
            { "encoded twice", QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(once))) },
            { "encoded twice, lower-case hex", hexLower(QUrl::toPercentEncoding(QString::fromLatin1(once))) },
            { "form encoding, + for a blank",
                QString::fromLatin1(QUrl::toPercentEncoding(value, " ")).replace(u' ', u'+') },
            { "JSON, \\/", jsonEscaped(value, true, false) },
            { "JSON, \\u", jsonEscaped(value, false, true) },
            { "JSON, both", jsonEscaped(value, true, true) },
            { "base64", QString::fromLatin1(utf8.toBase64()) },
            { "base64url",
                QString::fromLatin1(
                    utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) },
            { "base64 after a key (Basic)", QString::fromLatin1(("key:" + utf8).toBase64()) },
            { "HTML, decimal references", htmlReferences(value, false) },
            { "HTML, hexadecimal references", htmlReferences(value, true) },
            { "JSON, \\u for ASCII punctuation", everyCharEscaped(value, true, true) },
            { "JSON, \\u for every character", everyCharEscaped(value, false, false) },
            { "JSON, \\u for every character, upper-case hex", everyCharEscaped(value, true, false) },
            { "HTML, every character decimal", everyCharReferenced(value, false) },
            { "HTML, every character hexadecimal", everyCharReferenced(value, true) },
        };
        for (const auto &[formName, written] : forms) {
            QTest::addRow("secret, %s, %s", valueName, formName) << value << true << written;
            QTest::addRow("token, %s, %s", valueName, formName) << value << false << written;
        }
    }
}

void TestMaskDiagnosis::maskEveryWrittenForm()
{
    QFETCH(QString, value);
    QFETCH(bool, secret);
    QFETCH(QString, written);
    const QString text = u"before \"x\": \""_s + written + u"\" <p>"_s + written + u"</p> Basic "_s + written;
    for (const bool showTokens : { false, true }) {
        RequestMask mask(showTokens);
        if (secret) {
            mask.addValue(value, Sensitivity::Secret); // the client's secret, as the panel hands it in
        } else {
            // A token learned from the address it went out in.
            mask.learn(u"http://h/x?oauth_token="_s + QString::fromLatin1(QUrl::toPercentEncoding(value)));
        }
        const QString shown = mask.apply(text);
        const bool hidden = secret || !showTokens;
        QVERIFY2(shown.contains(written) != hidden, qPrintable(shown));
        if (hidden)
            QVERIFY2(!shown.contains(value), qPrintable(shown));
        QVERIFY(shown.startsWith(u"before "_s));
    }
}

// The compare hint tells what the marks show: the nonce and the timestamp,
// new for every request, are left out of the base string's line and said to be.
void TestMaskDiagnosis::compareRecordsHintAndMarksAgree_data()
{
    QTest::addColumn<QString>("secondBase");
    QTest::addColumn<QByteArray>("secondHeader"); // X-Extra's value; empty: none
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("baseMarked");

    const QString leftOut = u"（oauth_nonce 和 oauth_timestamp 每次请求都不同，比较时略去）"_s;
    const QString later
        = replaced(replaced(kOurBase, u"d123456789"_s, u"d999999999"_s), u"1766395801"_s, u"1766395900"_s);
    QTest::newRow("only the nonce and the timestamp")
        << later << QByteArray() << u"两条记录的签名基串相同"_s + leftOut << false;
    QTest::newRow("the callback too")
        << replaced(later, u"oauth_callback%3Dnull"_s, u"oauth_callback%3Doob"_s) << QByteArray()
        << u"签名基串的第一处不同：参数 oauth_callback 的值不同：第一条记录为 null，第二条记录为 oob"_s
            + leftOut
        << true;
    QTest::newRow("the same base string, another header")
        << later << QByteArray("1")
        << u"两条记录的签名基串相同"_s + leftOut + u"；签名基串以外的第一处不同：请求头 X-Extra"_s << false;
}

void TestMaskDiagnosis::compareRecordsHintAndMarksAgree()
{
    QFETCH(QString, secondBase);
    QFETCH(QByteArray, secondHeader);
    QFETCH(QString, hint);
    QFETCH(bool, baseMarked);
    RequestRecord first = refusal("ok", 200, kOurBase);
    first.method = "GET";
    first.address = "http://127.0.0.1:8080/cgi-bin/request_token";
    RequestRecord second = refusal("no", 401, secondBase);
    second.method = first.method;
    second.address = first.address;
    if (!secondHeader.isEmpty())
        second.requestHeaders.append({ "X-Extra", secondHeader });
    const RecordComparison c = compareRecords(first, second, RequestMask());
    QCOMPARE(c.hint, hint);
    bool found = false;
    for (const ComparedLine &line : c.lines) {
        if (line.section == u"签名基串") {
            found = true;
            QCOMPARE(line.differs, baseMarked);
        }
    }
    QVERIFY(found);
}

// A secret replaced between two records, and a token one record was handed
// and a later renewal replaced, stay hidden in both records and the export.
void TestMaskDiagnosis::maskHoldsValuesAcrossChanges_data()
{
    QTest::addColumn<QString>("oldSecret");
    QTest::addColumn<QString>("newSecret");
    QTest::addColumn<QString>("oldForm"); // how the old secret stands in the later record's answer

    QTest::newRow("as it is") << u"old-secret-9+Tq/Z"_s << u"new-secret-2=Wx"_s << u"old-secret-9+Tq/Z"_s;
    QTest::newRow("\\u002B style") << u"kV9+Tq/Zw3x="_s << u"pR4=Lm/Yt8q+"_s << u"kV9\\u002BTq/Zw3x\\u003D"_s;
    QTest::newRow("&#NNN; every character") << u"s3cr"_s << u"other-secret"_s << u"&#115;&#51;&#99;&#114;"_s;
    QTest::newRow("base64") << u"old-secret-value"_s << u"new-secret-value"_s
                            << QString::fromLatin1(QByteArray("old-secret-value").toBase64());
}

void TestMaskDiagnosis::maskHoldsValuesAcrossChanges()
{
    QFETCH(QString, oldSecret);
    QFETCH(QString, newSecret);
    QFETCH(QString, oldForm);
    RequestLog log;
    log.holdValues({ { oldSecret, Sensitivity::Secret } }); // the settings at start
    const quint64 first = log.begin("GET", "http://api.example.com/access_token?a=1", {}, nullptr);
    log.answered(first, 200, {},
        "oauth_token=issued-token-0001&oauth_token_secret=issued-secret-0001&x=" + oldSecret.toUtf8());
    log.holdValues({ { newSecret, Sensitivity::Secret } }); // typed and saved
    const quint64 second
        = log.begin("GET", "http://api.example.com/x?oauth_token=renewed-token-02", {}, nullptr);
    log.answered(second, 401, {},
        "{\"msg\":\"" + oldForm.toUtf8() + " " + newSecret.toUtf8() + " issued-token-0001\"}");

    // The client holds only the new values now: the panel hands in nothing else.
    for (const RequestRecord &record : log.records()) {
        const RequestMask mask = maskForRecord(record, log.heldValues(), false);
        const QString shown = requestPageText(record, mask) + answerPageText(record, mask, true);
        for (const QString &never : { oldSecret, newSecret, oldForm, u"issued-token-0001"_s,
                 u"issued-secret-0001"_s, u"renewed-token-02"_s })
            QVERIFY2(!shown.contains(never), qPrintable(shown));
    }
    QList<const RequestRecord *> all;
    for (const RequestRecord &record : log.records())
        all.append(&record);
    const QByteArray har = harDocument(all, log.heldValues(), false, u"1"_s);
    for (const QString &never : { oldSecret, newSecret, u"issued-token-0001"_s })
        QVERIFY2(!har.contains(never.toUtf8()), har.constData());
    QVERIFY2(!har.contains(oldForm.toUtf8()), har.constData());
    // Emptying the list keeps what was held.
    log.clear();
    QVERIFY(!log.heldValues().isEmpty());
}

// Tokens are hidden whatever their length: in the signature breakdown one a
// line, and a short known value where it stands as a word of its own.
void TestMaskDiagnosis::shortTokensMasked()
{
    RequestRecord record = refusal("denied", 401,
        u"GET&http%3A%2F%2Fh%2Fx&oauth_consumer_key%3Dk%26oauth_token%3Dab7%26oauth_verifier%3D12"_s);
    const RequestMask mask = maskForRecord(record, { { u"ab7"_s, Sensitivity::Token } }, false);
    const SignaturePage page = signaturePage(record, mask);
    QVERIFY2(!page.sent.contains(u"= ab7"_s), qPrintable(page.sent));
    QVERIFY2(!page.sent.contains(u"= 12"_s), qPrintable(page.sent));
    QVERIFY2(page.sent.contains(u"oauth_token = ●●●● (3)"_s), qPrintable(page.sent));
    QCOMPARE(mask.apply(u"token ab7 unknown"_s), u"token ●●●● (3) unknown"_s);
    QCOMPARE(mask.apply(u"cab7d 1ab7"_s), u"cab7d 1ab7"_s); // inside other words: not the token
}

// A password in an address shows nowhere, tokens shown or not.
void TestMaskDiagnosis::userInfoMasked()
{
    RequestRecord r;
    r.address = "http://user:pa%24sw0rd@api.example.com/api/t/add?oauth_token=tok2tok2";
    r.finished = true;
    r.status = 401;
    r.responseBody = "refused: http://user:pa$sw0rd@api.example.com/api/t/add and pa%24sw0rd";
    r.responseKept = true;
    for (const bool showTokens : { false, true }) {
        const RequestMask mask = maskForRecord(r, {}, showTokens);
        const QString page = requestPageText(r, mask) + answerPageText(r, mask, false);
        QVERIFY2(!page.contains(u"sw0rd"_s), qPrintable(page));
        QVERIFY2(!page.contains(u"user:"_s), qPrintable(page));
        QVERIFY(page.contains(u"@api.example.com/api/t/add"_s));
        QCOMPARE(page.contains(u"tok2tok2"_s), showTokens);
    }
    QCOMPARE(maskUserInfo(u"see https://a:b@h.example/x and ftp://h.example/"_s),
        u"see https://●●●● (3)@h.example/x and ftp://h.example/"_s);
}

QTEST_GUILESS_MAIN(TestMaskDiagnosis)
#include "tst_maskdiagnosis.moc"
