/*
 * Checks two helpers for inspecting requests on fixed texts, without network or window. One takes
 * apart OAuth signature base strings, compares the platform's with ours and turns a difference or
 * a stale timestamp into a hint; the other hides tokens and secrets in texts to be shown. The
 * comparison and diagnosis rows build on one shared base string, so editing that constant shifts
 * the expected hints and times. A mask works in two steps: it has to learn values from a text, or
 * be handed them, before it is applied to that or another text.
 */
#include "inspector/RequestMask.h"
#include "inspector/SignatureDiagnosis.h"

#include <QtTest>

using namespace kivo;
using namespace Qt::StringLiterals;

namespace {

// Our base string for a request-token call, as the program writes it.
const QString kOurBase
    = u"GET&http%3A%2F%2F127.0.0.1%3A8080%2Fcgi-bin%2Frequest_token&"
      u"oauth_callback%3Dnull%26oauth_consumer_key%3Dkey%26oauth_nonce%3Dd123456789%26"
      u"oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1766395801%26oauth_version%3D1.0"_s;

// Takes the text by value because QString::replace() changes its object in place, so the shared
// base string stays as it is. It replaces each occurrence, so a row that means to change one place
// needs a piece that occurs once.
QString replaced(QString text, const QString &from, const QString &to)
{
    return text.replace(from, to);
}

// Makes the record of an answered call with only the parts the diagnosis needs. An empty date
// leaves out the Date header; a null sent text leaves out the signing details altogether, which an
// empty one would not.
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
    void mask_data();
    void mask();
    void maskCatchesLearnedValuesEverywhere();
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
    // Decoding the third part once uncovers the = and & that separate the pairs, which gives six
    // of them in the order written. A name that is absent gives a null value, as checked below.
    QCOMPARE(d.parameters.size(), 6);
    QCOMPARE(d.parameters.first(), qMakePair(u"oauth_callback"_s, u"null"_s));
    QCOMPARE(d.parameter(u"oauth_timestamp"_s), u"1766395801"_s);
    QVERIFY(d.parameter(u"oauth_token"_s).isNull());

    QVERIFY(!decodeBaseString(u"GET&only-two"_s).valid);
    QVERIFY(!decodeBaseString(u"GET&no-scheme&a%3D1"_s).valid);
    // The colons inside the brackets belong to the host, and only the one behind them starts the
    // port. An empty third part is still valid and means no parameters.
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
    // The platform's text names no port and ours says 80, the default for http. The two texts
    // would be signed differently, so this still counts as a difference, and the hint marks the
    // platform's 80 as implied.
    QTest::newRow("default port left out by the platform")
        << replaced(kOurBase, u"%3A8080"_s, QString()) << replaced(kOurBase, u"%3A8080"_s, u"%3A80"_s)
        << int(BaseDifference::Port) << u"port"_s << u"地址的端口不同：平台为 80（默认），本程序为 80"_s;
    QTest::newRow("path")
        << replaced(kOurBase, u"request_token"_s, u"request_token%2F"_s) << kOurBase
        << int(BaseDifference::Path) << u"path"_s
        << u"地址的路径不同：平台为 /cgi-bin/request_token/，本程序为 /cgi-bin/request_token"_s;
    // Missing and extra are seen from our side: a parameter that only the platform has is missing,
    // one that only we have is extra.
    QTest::newRow("parameter missing")
        << replaced(kOurBase, u"%26oauth_version"_s, u"%26oauth_token%3Dt%26oauth_version"_s) << kOurBase
        << int(BaseDifference::MissingParameter) << u"oauth_token"_s
        << u"缺少参数 oauth_token：平台签名时有它，本程序签名时没有"_s;
    QTest::newRow("parameter extra") << kOurBase
                                     << replaced(kOurBase, u"oauth_callback%3Dnull%26"_s,
                                            u"oauth_callback%3Dnull%26x%3D1%26"_s)
                                     << int(BaseDifference::ExtraParameter) << u"x"_s
                                     << u"多出参数 x：本程序签名时有它，平台签名时没有"_s;
    // A value is encoded on its own and again as part of the base string. Decoded once, the
    // platform's %253A is %3A while our %3A is already a plain colon. Both stand for the same
    // address, so the kind is ValueEncoding and not Value.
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
    // Both the nonce and the callback differ. The callback stands first in the base string, so it
    // is the one named.
    QTest::newRow("first difference wins")
        << replaced(replaced(kOurBase, u"d123456789"_s, u"d9"_s), u"null"_s, u"x"_s) << kOurBase
        << int(BaseDifference::Value) << u"oauth_callback"_s
        << u"参数 oauth_callback 的值不同：平台为 x，本程序为 null"_s;
    // The first two pairs are swapped with names and values intact. That gives Order rather than a
    // missing or changed parameter, and the hint counts positions from 1.
    QTest::newRow("order")
        << replaced(kOurBase, u"oauth_callback%3Dnull%26oauth_consumer_key%3Dkey"_s,
               u"oauth_consumer_key%3Dkey%26oauth_callback%3Dnull"_s)
        << kOurBase << int(BaseDifference::Order) << u"oauth_consumer_key"_s
        << u"参数顺序不同：第 1 个参数平台为 oauth_consumer_key，本程序为 oauth_callback"_s;
    const QString twice = replaced(kOurBase, u"%26oauth_version"_s, u"%26x%3D1%26x%3D2%26oauth_version"_s);
    QTest::newRow("a name twice, the same on both sides")
        << twice << twice << int(BaseDifference::None) << QString()
        << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    // A name found on both sides is not enough: the platform has x twice and ours has it once, so
    // x is reported missing and not as a changed value.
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
    // Here the value is encoded as a whole, which hides its own & signs, so it ends at the next &
    // and has to be decoded once.
    QTest::newRow("form, encoded") << QByteArray("errcode=4&base_string=" + QUrl::toPercentEncoding(kOurBase)
        + "&msg=x") << kOurBase;
    // The unencoded value contains & itself, so it cannot end at the next one; it runs to the end
    // of the answer, less the line break. Decoding it would destroy the %3D and %26 it is made of.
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
    // A null and an empty QString compare equal, so whether anything was found needs a check of
    // its own.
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
    // The errcode marks a refusal although the status is 200. The base strings agree, which leaves
    // the signing key as the cause.
    QTest::newRow("errcode refuses with status 200")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 200 << QByteArray() << true
        << false << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    QTest::newRow("timestamp named in the refusal")
        << QByteArray("{\"errcode\":5,\"msg\":\"oauth_timestamp 1766395801 is 3600 seconds behind\"}") << 401
        << QByteArray() << true << true << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟"_s;
    // The sent timestamp 1766395801 is 09:30:01 GMT on the day in the Date header. At 10:30:02 the
    // gap is 3601 seconds, beyond the 600 allowed, and the timestamp hint takes the place of the
    // one about equal base strings.
    QTest::newRow("platform clock from the Date header")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 401
        << QByteArray("Mon, 22 Dec 2025 10:30:02 GMT") << true << true
        << u"时间戳超出平台允许的范围（前后 600 秒）：请校准本机的时钟"_s;
    // From 09:30:01 to 09:40:00 is 599 seconds, just inside the window, so the diagnosis goes on
    // to the base strings.
    QTest::newRow("Date header within the window")
        << QByteArray("{\"errcode\":4,\"base_string\":\"" + base + "\"}") << 401
        << QByteArray("Mon, 22 Dec 2025 09:40:00 GMT") << true << false
        << u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s;
    // The message names oauth_timestamp, but only as missing, so the name alone must not decide.
    QTest::newRow("a missing timestamp is not a stale one")
        << QByteArray("{\"errcode\":1,\"msg\":\"the parameter oauth_timestamp is missing\"}") << 400
        << QByteArray() << true << false << QString();
    QTest::newRow("signature refused without a base string")
        << QByteArray("errcode=4&msg=bad signature") << 401 << QByteArray() << true << false
        << u"应答中没有平台期望的签名基串，无法比较"_s;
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

void TestMaskDiagnosis::mask_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("showTokens");
    QTest::addColumn<QString>("shown");

    // The number in brackets is the length of the hidden value, here the 8 characters of tok2tok2.
    // The consumer key stays readable.
    QTest::newRow("address, tokens hidden")
        << u"http://h/api/t/add?oauth_consumer_key=key&oauth_token=tok2tok2&oauth_version=2.0"_s << false
        << u"http://h/api/t/add?oauth_consumer_key=key&oauth_token=●●●● (8)&oauth_version=2.0"_s;
    QTest::newRow("address, tokens shown")
        << u"http://h/api/t/add?oauth_token=tok2tok2&oauth_version=2.0"_s << true
        << u"http://h/api/t/add?oauth_token=tok2tok2&oauth_version=2.0"_s;
    QTest::newRow("token secrets stay hidden when tokens are shown")
        << u"oauth_token=rt&oauth_token_secret=rts&oauth_callback_confirmed=true"_s << true
        << u"oauth_token=rt&oauth_token_secret=●●●● (3)&oauth_callback_confirmed=true"_s;
    // Only the characters between the quotes are replaced; the uneven blanks and the number stay,
    // so the answer keeps its form.
    QTest::newRow("JSON answer")
        << u"{\"errcode\":0,\"data\":{\"accesstoken\":\"abcdef\", \"expiretime\":7200,\"refreshtoken\" : \"r\"}}"_s
        << false
        << u"{\"errcode\":0,\"data\":{\"accesstoken\":\"●●●● (6)\", \"expiretime\":7200,\"refreshtoken\" : \"●●●● (1)\"}}"_s;
    // Inside a base string = is written %3D and & is written %26, so a value has to end at %26 as
    // well as at a plain &.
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
    // 18 is the length of the plain value. The same count is expected below where the text holds
    // it encoded once or twice, so the mask gives the length of the value and not of its spelling.
    QCOMPARE(mask.apply(u"token 0123456789abcdef:/ is unknown"_s), u"token ●●●● (18) is unknown"_s);
    QCOMPARE(mask.apply(u"a%3D0123456789abcdef%3A%2F"_s), u"a%3D●●●● (18)"_s);
    QCOMPARE(mask.apply(u"a%3D0123456789abcdef%253A%252F"_s), u"a%3D●●●● (18)"_s);
    QCOMPARE(mask.apply(u"said consumer-secret-value"_s), u"said ●●●● (21)"_s);
    // A lone surrogate (no text decoded from bytes has one) does not switch masking off.
    const QString broken = u"oauth_token=0123456789abcdef&x="_s + QChar(0xD800);
    RequestMask brokenMask;
    brokenMask.learn(broken);
    QVERIFY(!brokenMask.apply(broken).contains(u"0123456789abcdef"_s));
    // With tokens shown, learning the token does not hide it in free text, while the secret
    // learned beside it stays hidden with its 12 characters.
    RequestMask shown(true);
    shown.learn(u"oauth_token=0123456789abcdef&oauth_token_secret=SECRETSECRET"_s);
    QCOMPARE(shown.apply(u"0123456789abcdef SECRETSECRET"_s), u"0123456789abcdef ●●●● (12)"_s);
}

QTEST_GUILESS_MAIN(TestMaskDiagnosis)
#include "tst_maskdiagnosis.moc"
