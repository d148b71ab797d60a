// SPDX-License-Identifier: MIT
// The signature calculator and the UTF-8 converter driven through their widgets.
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SeamGuard.h"
#include "common/TestWidgets.h"

#include "client/clsKivo.h"
#include "modules/Module_Comfun.h"
#include "platform/settings/KivoConfig.h"
#include "platform/system/Clock.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <optional>

using namespace kivotest;

namespace {

using kivotest::boxText;
using kivotest::setBoxText;

// Computed here, apart from the program's own signing code.
QString hmacSha1Base64(const QString &key, const QString &data)
{
    // hash() takes the message first and the key second. The SHA-1 digest is 20 raw bytes, so its
    // Base64 text has 28 characters, the last an equals sign.
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(data.toUtf8(), key.toUtf8(), QCryptographicHash::Sha1).toBase64());
}

} // namespace

// Fills the calculator's and converter's boxes, clicks their buttons and reads the result boxes
// back. Expected signatures come from a separate HMAC helper fed with hand-written base strings
// and keys, from fixed values in some rows, and from a real request-token call caught by a local
// server. The expected base string is GET, the encoded URL and the encoded parameters joined by
// ampersands; the key is the two key boxes joined by one. Each test and data row starts with a new
// window in an empty temporary directory.
class TestSignature : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void signature_data();
    void signature();
    void nonceAndTimestampBoxesAreNotRead();
    void sameAsTheRequestTokenCall();
    void converter_data();
    void converter();
    void keyBoxSaysWhatItTakes();

private:
    // qPrintable points into a temporary that lives until the end of the full expression, so the
    // name is used within the call and must not be stored.
    QWidget *box(const QString &name) { return control(m_window.get(), qPrintable(name)); }
    void click(const QString &name) { control<QAbstractButton>(m_window.get(), qPrintable(name))->click(); }
    void fill(const QString &url, const QString &param, const QString &appKey, const QString &secret)
    {
        setBoxText(box("Text_Url"), url);
        setBoxText(box("Text_Param"), param);
        setBoxText(box("Text_Appkey"), appKey);
        setBoxText(box("Text_secret"), secret);
    }

    std::unique_ptr<RecordingUi> m_ui;
    std::optional<kivotest::SeamGuard> m_seams;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<kivo::Form_Weibo> m_window;
};

void TestSignature::init()
{
    m_seams.emplace();
    m_ui = std::make_unique<RecordingUi>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    kivo::Form_Weibo::setAppDirForTests(m_dir->path());
    m_window = std::make_unique<kivo::Form_Weibo>();
    // Drops whatever was recorded while the window was built, so the tests can require that no
    // message came from their own clicks.
    m_ui->messages.clear();
}

void TestSignature::cleanup()
{
    // The window goes first, while its directory, the UI recorder and the seams still exist.
    m_window.reset();
    m_dir.reset();
    m_ui.reset();
    m_seams.reset();
}

void TestSignature::signature_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("appKey");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("known"); // from an outside HMAC tool, where given

    // Empty boxes still give a signature: both separators stay in the base string, and the key is
    // a lone ampersand.
    QTest::newRow("all empty") << ""
                               << ""
                               << ""
                               << ""
                               << "GET&&"
                               << "&"
                               << "hJZJ5UL+XMgvgprVNOCAZJRNyac=";
    QTest::newRow("request token by hand")
        << "http://api.example.com/cgi-bin/request_token"
        << "oauth_callback=null&oauth_consumer_key=801000271&oauth_nonce=fixednonce"
           "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1714528800&oauth_version=1.0"
        << "secret"
        << ""
        << "GET&http%3A%2F%2Fapi.example.com%2Fcgi-bin%2Frequest_token&oauth_callback%3Dnull"
           "%26oauth_consumer_key%3D801000271%26oauth_nonce%3Dfixednonce%26oauth_signature_method%3DHMAC-SHA1"
           "%26oauth_timestamp%3D1714528800%26oauth_version%3D1.0"
        << "secret&"
        << "l57M4oy8C1M73wXKk5aRXTV9DEk=";
    // In the URL, colon and slash are encoded but the question mark and equals sign stay. In the
    // parameters, equals sign and ampersand are encoded too, so a=1&b=2 becomes a%3D1%26b%3D2.
    QTest::newRow("query in the url is encoded with it") << "http://h/p?x=1"
                                                         << "a=1&b=2"
                                                         << "k"
                                                         << "s"
                                                         << "GET&http%3A%2F%2Fh%2Fp?x%3D1&a%3D1%26b%3D2"
                                                         << "k&s"
                                                         << "";
    // Spaces at either end, Chinese text, the plus sign and an existing %20 pass through
    // unchanged; %20 does not become %2520. The key keeps its trailing space as well.
    QTest::newRow("nothing else encoded, nothing trimmed")
        << " http://h/ "
        << "content=你好 a+b%20&x=:"
        << "密"
        << "钥 "
        << "GET& http%3A%2F%2Fh%2F &content%3D你好 a+b%20%26x%3D%3A"
        << "密&钥 "
        << "";
}

void TestSignature::signature()
{
    QFETCH(QString, url);
    QFETCH(QString, param);
    QFETCH(QString, appKey);
    QFETCH(QString, secret);
    QFETCH(QString, base);
    QFETCH(QString, key);
    QFETCH(QString, known);

    // A stale value goes in first, so a click that writes nothing fails the comparison.
    setBoxText(box("Text_signature"), "old");
    fill(url, param, appKey, secret);
    click("Cmd_GetSinnature");

    const QString signature = boxText(box("Text_signature"));
    // The helper checks the row's base string and key. The fixed value, where a row has one, also
    // catches a mistake in the helper itself.
    QCOMPARE(signature, hmacSha1Base64(key, base));
    if (!known.isEmpty())
        QCOMPARE(signature, known);
    QVERIFY(m_ui->messages.isEmpty());
}

void TestSignature::nonceAndTimestampBoxesAreNotRead()
{
    fill("http://h/p", "a=1&oauth_nonce=abc&oauth_timestamp=5", "k", "s");
    click("Cmd_GetSinnature");
    const QString first = boxText(box("Text_signature"));
    QVERIFY(!first.isEmpty());

    // Both values differ from those in the parameter text, so a calculator that read these boxes
    // would give another signature.
    setBoxText(box("Text_nonce"), "zzzzzzzzzz");
    setBoxText(box("Text_timestamp"), "999");
    click("Cmd_GetSinnature");
    QCOMPARE(boxText(box("Text_signature")), first);

    // The parameter text itself does count.
    setBoxText(box("Text_Param"), "a=1&oauth_nonce=zzzzzzzzzz&oauth_timestamp=999");
    click("Cmd_GetSinnature");
    QVERIFY(boxText(box("Text_signature")) != first);
}

// The calculator, given what the request-token call signed, gives the
// signature that call put on the wire.
void TestSignature::sameAsTheRequestTokenCall()
{
    FakeServer server;
    QVERIFY(server.listen());
    server.setHandler(
        [](const RecordedRequest &) { return FakeResponse::text("oauth_token=t&oauth_token_secret=s"); });
    // With nonce and clock fixed, the call's signed text can be rebuilt below. The text has ten
    // characters, so a longer requested length still yields ten.
    kivo::setNonceSource([](int length) { return QString("fixednonce").left(length); });
    // No time zone is given, so this is local time. The timestamp is therefore read back from the
    // recorded request rather than written as a constant.
    kivo::Clock::setFixed(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0)));

    kivo::clsKivo &client = m_window->client();
    client.c_request_tokenUrl = server.baseUrl() + "/cgi-bin/request_token";
    client.c_App_Key = "801000271";
    // The slash and plus sign show whether the secret enters the key as it stands; the expected
    // key below is app/secret+&, with nothing encoded.
    client.c_App_Secret = "app/secret+";
    client.c_redirect_uri = "null";
    client.Get_oauth_token();
    QCOMPARE(server.requests().size(), 1);

    QHash<QString, QString> sent;
    for (const QByteArray &pair : server.requests()[0].query().split('&')) {
        // Splitting at the first equals sign keeps later ones in the value, which the signature's
        // Base64 padding needs. Values are not percent-decoded, so they are compared just as sent.
        const qsizetype eq = pair.indexOf('=');
        sent.insert(QString::fromUtf8(pair.left(eq)), QString::fromUtf8(pair.mid(eq + 1)));
    }
    QCOMPARE(sent.value("oauth_nonce"), QString("fixednonce"));
    const QString timestamp = sent.value("oauth_timestamp");
    QVERIFY(!timestamp.isEmpty());

    const QString param = "oauth_callback=null&oauth_consumer_key=801000271&oauth_nonce=fixednonce"
                          "&oauth_signature_method=HMAC-SHA1&oauth_timestamp="
        + timestamp + "&oauth_version=1.0";
    // The consumer secret goes into the Appkey box and the secret box stays empty, since no token
    // secret exists at this step. The key thus ends in a bare ampersand.
    fill(client.c_request_tokenUrl, param, "app/secret+", "");
    setBoxText(box("Text_nonce"), "fixednonce");
    setBoxText(box("Text_timestamp"), timestamp);
    click("Cmd_GetSinnature");

    // arg() replaces the lowest-numbered marker, here %1. The %2 and %3 that begin %2F and %3A
    // also look like markers, so a second arg() call would damage the encoded text.
    const QString encodedUrl
        = QString("http%3A%2F%2F127.0.0.1%3A%1%2Fcgi-bin%2Frequest_token").arg(server.port());
    const QString base = "GET&" + encodedUrl
        + "&oauth_callback%3Dnull%26oauth_consumer_key%3D801000271%26oauth_nonce%3Dfixednonce"
          "%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D"
        + timestamp + "%26oauth_version%3D1.0";
    // The first check ties the calculator to the hand-built base string, the second to the
    // signature the client sent; together they show that both sign the same text.
    QCOMPARE(boxText(box("Text_signature")), hmacSha1Base64("app/secret+&", base));
    QCOMPARE(boxText(box("Text_signature")), sent.value("oauth_signature"));
}

void TestSignature::converter_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");

    // This character is the three UTF-8 bytes E4 B8 AD, each written as a percent sign and two
    // upper-case hex digits.
    QTest::newRow("encode Chinese") << "Cmd_utf8Encode"
                                    << "中"
                                    << "%E4%B8%AD";
    QTest::newRow("decode Chinese") << "Cmd_utf8Decode"
                                    << "%E4%B8%AD"
                                    << "中";
    // Unlike the calculator's encoding, the converter leaves the equals sign and ampersand alone.
    QTest::newRow("encode keeps ASCII") << "Cmd_utf8Encode"
                                        << "a=b&c"
                                        << "a=b&c";
    QTest::newRow("encode mixed") << "Cmd_utf8Encode"
                                  << "t中a"
                                  << "t%E4%B8%ADa";
    QTest::newRow("decode mixed") << "Cmd_utf8Decode"
                                  << "x=%E4%B8%AD%E6%96%87"
                                  << "x=中文";
}

void TestSignature::converter()
{
    QFETCH(QString, button);
    QFETCH(QString, input);
    QFETCH(QString, output);

    setBoxText(box("Text_utf8"), input);
    // The old text must be replaced by the result, while the input box has to keep what was typed.
    setBoxText(box("Text_utf8encode"), "old");
    click(button);
    QCOMPARE(boxText(box("Text_utf8encode")), output);
    QCOMPARE(boxText(box("Text_utf8")), input);
    QVERIFY(m_ui->messages.isEmpty());
}

// Captioned "appkey", the box takes the consumer secret; it says so without
// changing its caption.
void TestSignature::keyBoxSaysWhatItTakes()
{
    // This local variable hides the member function box() for the rest of the test.
    auto *box = control<QLineEdit>(m_window.get(), "Text_Appkey");
    QCOMPARE(control<QLabel>(m_window.get(), "Label12")->text(), QString("appkey"));
    QCOMPARE(box->placeholderText(), QString("consumer secret"));
    QVERIFY(box->toolTip().contains("consumer secret"));
    QVERIFY(box->toolTip().contains("签名的密钥"));
    // The hint must be a placeholder and not content, as real text in this box would become part
    // of the signing key.
    QCOMPARE(box->text(), QString());
}

// Supplies main() with the application object that widgets need, then runs the private slots, with
// init and cleanup around each data row.
QTEST_MAIN(TestSignature)
#include "tst_gui_signature.moc"
