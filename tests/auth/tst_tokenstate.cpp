// SPDX-License-Identifier: MIT
// The tokens' line without a window: what the client holds, and the OAuth 2
// token's time left by the rule the calls renew it by.
#include "auth/TokenState.h"
#include "client/clsKivo.h"

#include <QtTest>

using kivo::clsKivo;

namespace {

// Fills a client's fields by hand and checks the line that tokenStateLine() makes of its
// tokenState() at a time passed in, so neither a window nor a fixed clock is needed. held() covers
// which tokens are reported as present; timeLeft() covers the countdown after them and checks that
// its expired text agrees with oauth2SecondsLeft().
const QDateTime kObtained(QDate(2024, 5, 1), QTime(10, 0, 0));

} // namespace

class TestTokenState : public QObject
{
    Q_OBJECT
private slots:
    void held_data();
    void held();
    void timeLeft_data();
    void timeLeft();
};

void TestTokenState::held_data()
{
    QTest::addColumn<QString>("requestToken");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<QString>("oauth2Token");
    QTest::addColumn<QString>("line");

    QTest::newRow("none") << ""
                          << ""
                          << ""
                          << "令牌：request token 无，access token 无，OAuth2 令牌 无";
    QTest::newRow("request token only") << "rq-Tok-1"
                                        << ""
                                        << ""
                                        << "令牌：request token 有，access token 无，OAuth2 令牌 无";
    QTest::newRow("all three") << "rq-Tok-1"
                               << "acc-Tok-2"
                               << "o2-Tok-3"
                               << "令牌：request token 有，access token 有，OAuth2 令牌 有；"
                                  "OAuth2 令牌还有 2 小时 0 分钟过期";
}

// Never a value: only whether each is there.
void TestTokenState::held()
{
    QFETCH(QString, requestToken);
    QFETCH(QString, accessToken);
    QFETCH(QString, oauth2Token);
    QFETCH(QString, line);
    clsKivo client;
    client.c_oauth_token = requestToken;
    client.c_oauth_token_secret = requestToken.isEmpty() ? QString() : QStringLiteral("rq-Sec-9");
    client.c_access_token = accessToken;
    client.c_access_token_secret = accessToken.isEmpty() ? QString() : QStringLiteral("acc-Sec-8");
    client.c_accesstoken2_0 = oauth2Token;
    client.c_refreshtoken2_0 = oauth2Token.isEmpty() ? QString() : QStringLiteral("rf-Tok-7");
    // Set even in the rows without an OAuth 2 token, whose lines show no countdown: the token's
    // presence decides that, not these two fields.
    client.c_expiretime2_0 = QStringLiteral("7200");
    client.c_getTokenTime = kivo::formatTokenTime(kObtained);
    const QString shown = kivo::tokenStateLine(client.tokenState(), kObtained);
    QCOMPARE(shown, line);
    // Each token and secret above contains Tok or Sec. The search respects case, so the words
    // "request token" in the line do not match.
    for (const char *secret : { "Tok", "Sec" })
        QVERIFY(!shown.contains(QLatin1String(secret)));
}

void TestTokenState::timeLeft_data()
{
    QTest::addColumn<QString>("lifetime");
    QTest::addColumn<QString>("obtained"); // token time as stored
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<bool>("renews"); // what the next call does

    const QString at = kivo::formatTokenTime(kObtained);
    QTest::newRow("a second after") << "7200" << at << 1 << "OAuth2 令牌还有 1 小时 59 分钟过期" << false;
    // 7200 - 3540 leaves 3660 seconds: one hour and one minute.
    QTest::newRow("an hour and a minute left")
        << "7200" << at << 3540 << "OAuth2 令牌还有 1 小时 1 分钟过期" << false;
    QTest::newRow("minutes only") << "7200" << at << 7200 - 300 << "OAuth2 令牌还有 5 分钟过期" << false;
    QTest::newRow("the last second") << "7200" << at << 7199 << "OAuth2 令牌还有 不到 1 分钟过期" << false;
    // Zero seconds left is the edge: the token is due only once the remainder is negative, as in
    // the next row.
    QTest::newRow("at the lifetime, not yet due")
        << "7200" << at << 7200 << "OAuth2 令牌还有 不到 1 分钟过期" << false;
    QTest::newRow("one second past") << "7200" << at << 7201 << "已过期，下次调用时自动续期" << true;
    // 200000 seconds are 55 hours and 2000 seconds, that is 33 full minutes; hours are not folded
    // into days.
    QTest::newRow("days") << "200000" << at << 0 << "OAuth2 令牌还有 55 小时 33 分钟过期" << false;
    // With an unreadable lifetime or no token time there is nothing to count from, and the token
    // is taken as due.
    QTest::newRow("lifetime unreadable") << "soon" << at << 0 << "已过期，下次调用时自动续期" << true;
    QTest::newRow("no token time") << "7200"
                                   << "" << 0 << "已过期，下次调用时自动续期" << true;
}

// The countdown says expired exactly when the next call renews the token.
void TestTokenState::timeLeft()
{
    QFETCH(QString, lifetime);
    QFETCH(QString, obtained);
    QFETCH(int, secondsLater);
    QFETCH(QString, tail);
    QFETCH(bool, renews);
    clsKivo client;
    client.c_accesstoken2_0 = QStringLiteral("o2");
    client.c_expiretime2_0 = lifetime;
    client.c_getTokenTime = obtained;
    const QDateTime now = kObtained.addSecs(secondsLater);
    const QString line = kivo::tokenStateLine(client.tokenState(), now);
    // The separator is part of the match, so the whole text after it has to be equal, not just its
    // ending.
    QVERIFY2(line.endsWith(QStringLiteral("；") + tail), qPrintable(line));
    const std::optional<double> left = kivo::oauth2SecondsLeft(client.tokenState(), now);
    // No value and a negative one both mean renewal; exactly 0 does not.
    QCOMPARE(!left || *left < 0, renews);
}

QTEST_MAIN(TestTokenState)
#include "tst_tokenstate.moc"
