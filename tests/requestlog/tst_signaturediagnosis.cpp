// SPDX-License-Identifier: MIT
#include "requestlog/SignatureDiagnosis.h"

#include "SeamGuard.h"
#include "client/clsKivo.h"
#include "platform/system/Clock.h"
#include "requestlog/RecordResend.h"
#include "requestlog/RequestLog.h"
#include "requestlog/RequestRecorder.h"
#include "sandbox/SandboxProcess.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using kivo::BaseDifference;
using kivo::clsKivo;

namespace {

// Runs a real sandbox process and checks what diagnoseSignature() says about requests the
// program's client sent to it. The sandbox is started once and shared by the tests, while the log
// and the recorder filling it are made anew for each test and each data row. A test takes a client
// from client(), spoils one setting or none, makes the call, then hands the newest log record to
// the diagnosis. The last test also turns a refused record into a new request and sends that.
const QString kAppKey = QStringLiteral("sandboxkey0123456789");
const QString kAppSecret = QStringLiteral("sandboxsecret0123456789abcdefghij");

} // namespace

// Three faults planted in requests to the real sandbox, each named by the
// diagnosis of the refusal it answers with.
class TstSignatureDiagnosis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs this with plantedFault() by the _data suffix, so the two names must change
    // together.
    void plantedFault_data();
    void plantedFault();
    void acceptedRequestNeedsNoHint();
    void stepThreeRefusedThenResent();

private:
    clsKivo client() const;

    // Declared before m_sandbox so that it is destroyed after it: the sandbox is stopped before
    // its data folder is removed.
    QTemporaryDir m_dir;
    kivotest::SandboxProcess m_sandbox;
    std::optional<kivotest::SeamGuard> m_seams;
    std::optional<kivo::RequestLog> m_log;
    std::optional<kivo::RequestRecorder> m_recorder;
};

void TstSignatureDiagnosis::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // start() returns once the sandbox has printed its listening line and reads the port from it.
    // With port 0 the system picks a free one, so root() is only usable after this.
    QVERIFY2(m_sandbox.start({ QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                 m_dir.filePath(QStringLiteral("data")), QStringLiteral("--app-key"), kAppKey,
                 QStringLiteral("--app-secret"), kAppSecret }),
        m_sandbox.output().constData());
}

// Qt Test calls this before each data row too, which is why plantedFault() can count on exactly
// one record.
void TstSignatureDiagnosis::init()
{
    m_seams.emplace();
    m_log.emplace();
    m_recorder.emplace(*m_log);
}

void TstSignatureDiagnosis::cleanup()
{
    // The recorder was built on the log, so it goes first.
    m_recorder.reset();
    m_log.reset();
    m_seams.reset();
}

clsKivo TstSignatureDiagnosis::client() const
{
    clsKivo k;
    k.c_request_tokenUrl = m_sandbox.root() + QStringLiteral("/cgi-bin/request_token");
    k.c_App_Key = kAppKey;
    k.c_App_Secret = kAppSecret;
    k.c_redirect_uri = QStringLiteral("null");
    return k;
}

void TstSignatureDiagnosis::plantedFault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hintHas");
    // A wrong secret changes the signature but not the base string, so the comparison exists and
    // finds no difference.
    QTest::newRow("wrong consumer secret") << "secret" << int(BaseDifference::None) << QString() << "密钥";
    // The platform encodes each value before the whole parameter text; the
    // program encodes the text once, so ":" and "/" in a value differ.
    QTest::newRow("value encoded differently")
        << "callback" << int(BaseDifference::ValueEncoding) << "oauth_callback"
        << "http%3A%2F%2F127.0.0.1%2Fcb";
    // The kind -1 lies outside the enum's use here: it tells plantedFault() to expect no
    // comparison at all.
    QTest::newRow("stale timestamp") << "timestamp" << -1 << QString() << "时间戳";
}

void TstSignatureDiagnosis::plantedFault()
{
    QFETCH(QString, fault);
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QString, hintHas);

    clsKivo k = client();
    // The last branch serves the timestamp row: the clock is fixed 3600 seconds in the past before
    // the request is signed.
    if (fault == "secret")
        k.c_App_Secret = QStringLiteral("not-the-registered-secret");
    else if (fault == "callback")
        k.c_redirect_uri = QStringLiteral("http://127.0.0.1/cb");
    else
        kivo::Clock::setFixed(QDateTime::currentDateTime().addSecs(-3600));
    const QString answer = k.Get_oauth_token();
    QCOMPARE(int(m_log->records().size()), 1);
    const kivo::RequestRecord &record = m_log->records().back();
    // Must hold before signing is dereferenced below.
    QVERIFY(record.signing);

    const kivo::SignatureDiagnosis d = kivo::diagnoseSignature(record);
    QVERIFY2(d.refused, qPrintable(answer));
    QVERIFY2(d.hint.contains(hintHas), qPrintable(d.hint));
    QVERIFY(!d.hint.contains(u'\n'));
    // A stale timestamp ends here, because the checks below read a comparison this case doesn't
    // have.
    if (kind < 0) {
        QVERIFY(d.timestampOutOfRange);
        QVERIFY(!d.comparison);
        return;
    }
    QVERIFY(!d.timestampOutOfRange);
    QVERIFY2(!d.expected.isEmpty(), qPrintable(answer));
    QCOMPARE(d.sent, record.signing->baseString);
    QVERIFY(d.comparison);
    QCOMPARE(int(d.comparison->kind), kind);
    QCOMPARE(d.comparison->name, name);
    if (kind == int(BaseDifference::ValueEncoding)) {
        QCOMPARE(d.comparison->expected, QStringLiteral("http%3A%2F%2F127.0.0.1%2Fcb"));
        QCOMPARE(d.comparison->sent, QStringLiteral("http://127.0.0.1/cb"));
        QVERIFY(d.hint.contains(QStringLiteral("http://127.0.0.1/cb")));
    }
}

void TstSignatureDiagnosis::acceptedRequestNeedsNoHint()
{
    clsKivo k = client();
    const QString answer = k.Get_oauth_token();
    QVERIFY2(answer.contains(QStringLiteral("oauth_callback_confirmed=true")), qPrintable(answer));
    const kivo::SignatureDiagnosis d = kivo::diagnoseSignature(m_log->records().back());
    QVERIFY(!d.refused);
    QVERIFY(d.hint.isEmpty());
    // The sent base string is filled in even when nothing was refused.
    QCOMPARE(d.sent, m_log->records().back().signing->baseString);
}

// Step 3 before the user authorized: the sandbox's own words name step 2,
// not the secrets. Once authorized, the record resent with the code shown on
// the page is accepted: signed as step 3 signs, its token secret beside it.
void TstSignatureDiagnosis::stepThreeRefusedThenResent()
{
    clsKivo k = client();
    k.c_tokenUrl = m_sandbox.root() + QStringLiteral("/cgi-bin/access_token");
    QVERIFY(k.Get_oauth_token().contains(QStringLiteral("oauth_callback_confirmed=true")));
    k.c_oauth_verifier = QStringLiteral("000000");
    const QString refused = k.Get_access_token();
    const kivo::RequestRecord &step3 = m_log->records().back();
    const kivo::SignatureDiagnosis d = kivo::diagnoseSignature(step3);
    QVERIFY2(d.refused, qPrintable(refused));
    QVERIFY2(d.hint.contains(QStringLiteral("第 2 步")), qPrintable(d.hint));
    QVERIFY2(!d.hint.contains(QStringLiteral("App_Secret")), qPrintable(d.hint));
    QVERIFY(!d.timestampOutOfRange);

    // The same two fields the page's allow button submits, using the token from step 1.
    kivo::Dictionary allow { { QStringLiteral("oauth_token"), k.c_oauth_token },
        { QStringLiteral("action"), QStringLiteral("allow") } };
    const QString page = k.httpPost(m_sandbox.root() + QStringLiteral("/cgi-bin/authorize"), &allow, false);
    const auto code = QRegularExpression(QStringLiteral("id=\"verifier\">([0-9]+)<")).match(page);
    QVERIFY2(code.hasMatch(), qPrintable(page));

    kivo::ResendRequest request = kivo::resendRequestFor(step3);
    QVERIFY(request.problem.isEmpty());
    // Bound by reference, so the assignment changes the request itself. Only the verifier is
    // replaced, and the token secret must not appear among the parameters.
    for (auto &[name, value] : request.parameters) {
        QVERIFY(name != QStringLiteral("oauth_token_secret"));
        if (name == QStringLiteral("oauth_verifier"))
            value = code.captured(1);
    }
    const QString accepted = k.resend(request);
    QVERIFY2(accepted.startsWith(QStringLiteral("oauth_token=")), qPrintable(accepted));
    // Reads the newest record, so it depends on resend() being logged like the other calls.
    QVERIFY(!kivo::diagnoseSignature(m_log->records().back()).refused);
}

QTEST_GUILESS_MAIN(TstSignatureDiagnosis)
#include "tst_signaturediagnosis.moc"
