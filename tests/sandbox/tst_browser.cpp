// SPDX-License-Identifier: MIT
// The sandbox's pages in a real browser: headless Chromium opens the consent
// page, a person's click on 授权 shows the code the program exchanges, and
// the home page shows the posts and their pictures, page by page.
#include "HeadlessBrowser.h"
#include "SandboxClient.h"
#include "SandboxProcess.h"
#include "common/TestFiles.h"

#include "platform/system/Dictionary.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using namespace kivotest;

// One long scenario runs against a single sandbox, so each step rests on what the earlier ones
// left there: the authorization gives the client its tokens, the posts made with them fill the
// home page, and their number decides where that page is cut. The test itself links client and
// browser: it takes the request token to the browser in a URL and brings the verification code
// back from the page.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void consentHomeAndDocumentationPages();

private:
    // Declared first and so destroyed last: the sandbox keeps its data folder in here, and
    // m_sandbox goes before the folder does.
    QTemporaryDir m_dir;
    SandboxProcess m_sandbox;
    HeadlessBrowser m_browser;
};

void TestBrowser::initTestCase()
{
    // A skip in initTestCase skips the test functions too, so a machine without the browser
    // reports a skip and not a failure.
    if (!QFile::exists(HeadlessBrowser::binary()))
        QSKIP("Debian's chromium is not installed (scripts/test installs it): the pages are not tried in a "
              "browser");
    QVERIFY2(m_sandbox.start({ QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data")),
                 QStringLiteral("--app-key"), kKey, QStringLiteral("--app-secret"), kSecret }),
        m_sandbox.output().constData());
    QVERIFY2(m_browser.start(), qPrintable(m_browser.error()));
}

void TestBrowser::consentHomeAndDocumentationPages()
{
    // This client stands for the program. Get_oauth_token leaves the request token in
    // c_oauth_token, and the page opened next must be the one for that same token.
    kivo::clsKivo client;
    configure(client, m_sandbox.root());
    QVERIFY(client.Get_oauth_token().endsWith(QStringLiteral("oauth_callback_confirmed=true")));

    // The consent page, in UTF-8, with its two buttons.
    QVERIFY2(m_browser.open(
                 m_sandbox.root() + QStringLiteral("/cgi-bin/authorize?oauth_token=") + client.c_oauth_token),
        qPrintable(m_browser.error()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.characterSet")).toString(), QStringLiteral("UTF-8"));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("授权"));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.getElementById('allow').innerText")).toString(),
        QStringLiteral("授权"));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.getElementById('deny').innerText")).toString(),
        QStringLiteral("拒绝"));

    // 授权 pressed: the code shows, and the program exchanges it.
    QVERIFY2(m_browser.clickAndWait(QStringLiteral("#allow")), qPrintable(m_browser.error()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("授权成功"));
    const QString code
        = m_browser.evaluate(QStringLiteral("document.getElementById('verifier').innerText")).toString();
    // The length is checked before the code is used, so an empty or cut element shows up here and
    // not as a refused exchange.
    QCOMPARE(code.size(), 6);
    // The order counts: the code has to be in place before Get_access_token, and the OAuth 2 token
    // from Get_oAuth2 has to be there before the posts below are sent.
    client.c_oauth_verifier = code;
    QVERIFY(client.Get_access_token().contains(QStringLiteral("&name=")));
    client.Get_oAuth2();
    QVERIFY(!client.c_accesstoken2_0.isEmpty());

    // A text and a picture post on the home page, the picture loaded.
    kivo::Dictionary text { { QStringLiteral("content"), QStringLiteral("浏览器里的第一条") } };
    // The default of -1 keeps an answer without an errcode, or one that is no JSON at all, from
    // passing as 0, which means success.
    QCOMPARE(json(client.httpPost(QStringLiteral("t/add"), &text, true))
                 .value(QStringLiteral("errcode"))
                 .toInt(-1),
        0);
    const QString picture = m_dir.filePath(QStringLiteral("shown.png"));
    putFile(picture, tinyPng());
    kivo::Dictionary pic { { QStringLiteral("pic"), QStringLiteral("pic|png|") + picture },
        { QStringLiteral("content"), QStringLiteral("带图的一条") } };
    const QJsonObject added = json(client.Postpic(QStringLiteral("t/add_pic"), &pic, true));
    QCOMPARE(added.value(QStringLiteral("errcode")).toInt(-1), 0);
    const QString picId
        = added.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")).toString();
    QVERIFY2(m_browser.open(m_sandbox.root() + QStringLiteral("/")), qPrintable(m_browser.error()));
    const QString shown = m_browser.evaluate(QStringLiteral("document.body.innerText")).toString();
    QVERIFY2(shown.contains(QStringLiteral("浏览器里的第一条")), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("带图的一条")));
    const QString image = QStringLiteral("document.querySelector('#post-%1 img')").arg(picId);
    // A browser sets complete on an image that failed to load as well, so only a naturalWidth
    // above 0 on the next line proves that the picture was decoded.
    QCOMPARE(m_browser.evaluate(image + QStringLiteral(".complete")).toBool(), true);
    QVERIFY(m_browser.evaluate(image + QStringLiteral(".naturalWidth")).toInt() > 0);

    // 60 posts in all: the newest 50, then the link to the older ones.
    for (int i = 3; i <= 60; ++i) {
        // Two posts are there already, so i runs from 3 to 60 and adds 58. The number in the text
        // tells later which page a post landed on.
        kivo::Dictionary more { { QStringLiteral("content"), QStringLiteral("第 %1 条").arg(i) } };
        QCOMPARE(json(client.httpPost(QStringLiteral("t/add"), &more, true))
                     .value(QStringLiteral("errcode"))
                     .toInt(-1),
            0);
    }
    QVERIFY2(m_browser.open(m_sandbox.root() + QStringLiteral("/")), qPrintable(m_browser.error()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.querySelectorAll('.post').length")).toInt(), 50);
    QVERIFY2(m_browser.clickAndWait(QStringLiteral("#older")), qPrintable(m_browser.error()));
    // 60 posts less the 50 of the first page leave 10, the oldest ones. The text post and the
    // picture post were made first, so both belong here, while number 60 does not.
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.querySelectorAll('.post').length")).toInt(), 10);
    const QString older = m_browser.evaluate(QStringLiteral("document.body.innerText")).toString();
    QVERIFY(older.contains(QStringLiteral("浏览器里的第一条")));
    QVERIFY(!older.contains(QStringLiteral("第 60 条")));
    // The same selector works on the older page because it goes by the post's id. The width must
    // be that of tinyPng(), one pixel.
    QCOMPARE(m_browser.evaluate(image + QStringLiteral(".naturalWidth")).toInt(), 1);

    // A documentation page, reached from the home page's link.
    QVERIFY2(m_browser.open(m_sandbox.root() + QStringLiteral("/")), qPrintable(m_browser.error()));
    QVERIFY2(m_browser.clickAndWait(QStringLiteral("a[href='/doc/']")), qPrintable(m_browser.error()));
    QCOMPARE(m_browser.evaluate(QStringLiteral("document.title")).toString(), QStringLiteral("接口文档"));
    QVERIFY2(m_browser.clickAndWait(QStringLiteral("a[href='/doc/t/add']")), qPrintable(m_browser.error()));
    QVERIFY(m_browser.evaluate(QStringLiteral("document.body.innerText"))
                .toString()
                .contains(QStringLiteral("请求参数")));
    // A table with nothing but a heading row would count 1, so more than one row means that at
    // least one parameter is listed.
    QCOMPARE(
        m_browser.evaluate(QStringLiteral("document.querySelectorAll('table tr').length")).toInt() > 1, true);
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
