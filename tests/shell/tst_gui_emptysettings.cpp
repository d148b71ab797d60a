// SPDX-License-Identifier: MIT
// No platform address is built in: each action whose address setting is
// empty names the key in one message and sends nothing, opens no browser and
// changes no answer box and no client field.
#include "client/clsKivo.h"
#include "common/ClientFields.h"
#include "common/FakeServer.h"
#include "common/RecordingUi.h"
#include "common/SignedIn.h"
#include "common/TestFiles.h"
#include "common/TestWidgets.h"
#include "common/WindowRig.h"
#include "platform/settings/KivoConfig.h"
#include "shell/gui/Form_Weibo.h"
#include "tools/gui/ApiListView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QtTest>

#include <memory>

using namespace kivo;
using namespace kivotest;

namespace {

// Filled with "before" ahead of the action and compared with it afterwards, so an action that
// clears its box or writes an error into it fails the row.
const char *const kAnswerBoxes[] = { "Text_R", "Text1", "Text_Test" };

// Keeps the values in the order clientFieldsByKey() gives the keys, so a list taken before the
// action and one taken after compare position by position.
QStringList clientValues(clsKivo &client)
{
    QStringList values;
    for (const auto &entry : clientFieldsByKey())
        values.append(clientField(client, entry.first));
    return values;
}

} // namespace

// Drives the real window against a local server to show what an action does when its address is
// missing. init() sets the addresses, and a data row then names one to empty and the control to
// use. The test function puts known text in the boxes, takes a copy of the client fields, triggers
// the control and compares messages, requests, opened pages, fields and boxes. Preparation that
// may itself send has to come before the address is emptied and the server's record is cleared.
// The last test checks the opposite case, where the request must go out.
class TestEmptySettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void emptyAddressNamed_data();
    void emptyAddressNamed();
    void oauth2HostStandsInForBaseUrl();

private:
    QWidget *widget(const char *name) { return control(m_window.get(), name); }
    void loadApi(const QString &method);

    WindowRig m_rig;
    std::unique_ptr<Form_Weibo> m_window;
};

void TestEmptySettings::init()
{
    const QString failed = m_rig.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    Form_Weibo::setAppDirForTests(m_rig.dir->path());
    // Whatever is asked gets a good answer, so a request that slips out shows up in the request
    // count and not as a network error.
    m_rig.server->setHandler([](const RecordedRequest &) { return FakeResponse::text("{\"ret\":0}"); });
    m_window = std::make_unique<Form_Weibo>();

    // Every address set, so only the one a row empties is missing.
    const QString base = m_rig.server->baseUrl();
    clsKivo &client = m_window->client();
    signIn(client, base);
    client.c_request_tokenUrl = base + "/cgi-bin/request_token";
    client.c_authorizeUrl = base + "/cgi-bin/authorize";
    client.c_tokenUrl = base + "/cgi-bin/access_token";
    client.c_App_Secret = "SECRET";
    client.c_oauth_token = "RT";
    client.c_oauth_token_secret = "RTS";
    client.c_access_token = "AT";
    client.c_access_token_secret = "ATS";
    // An expired OAuth 2 token: a post would renew it first, one more chance to send.
    client.c_getTokenTime.clear();
    KivoConfig config = kivoConfig();
    config.oauth2Host = base;
    config.docRoot = base + "/doc";
    setKivoConfig(config);
}

void TestEmptySettings::cleanup()
{
    // Reverse of init(): the window goes while the server and the folder it was set up with are
    // still there.
    m_window.reset();
    m_rig.tearDown();
}

// Writes a list with a single entry into the folder init() gave the window, then loads it. With
// "get" the line is "t|t/x|a=1|get|/x". Nothing is chosen yet, so the caller decides when that
// happens.
void TestEmptySettings::loadApi(const QString &method)
{
    putFile(m_rig.dir->filePath("kivoapi.txt"), gbk("t|t/x|a=1|" + method + "|/x\r\n"));
    control<QAbstractButton>(m_window.get(), "Cmd_LoadAPI")->click();
}

// The key is both the field to empty and the name expected in the message. The baseUrl rows go
// through different senders, since each has to notice the empty address for itself.
void TestEmptySettings::emptyAddressNamed_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("action"); // a button, or "List_API" for choosing an entry
    QTest::addColumn<QString>("explorerMethod"); // an API entry chosen first; empty: none
    QTest::addColumn<bool>("picture");

    QTest::newRow("baseUrl, text post") << "baseUrl"
                                        << "Cmd_Publish"
                                        << "" << false;
    QTest::newRow("baseUrl, post with picture") << "baseUrl"
                                                << "Cmd_Publish"
                                                << "" << true;
    QTest::newRow("baseUrl, test call get") << "baseUrl"
                                            << "Cmd_Test"
                                            << "get" << false;
    QTest::newRow("baseUrl, test call post") << "baseUrl"
                                             << "Cmd_Test"
                                             << "post" << false;
    QTest::newRow("baseUrl, documentation page") << "baseUrl"
                                                 << "List_API"
                                                 << "get" << false;
    QTest::newRow("baseUrl, documentation in a browser") << "baseUrl"
                                                         << "Cmd_Help"
                                                         << "get" << false;
    QTest::newRow("baseUrl, step 4") << "baseUrl"
                                     << "Cmd_GetOauth2"
                                     << "" << false;
    QTest::newRow("request_tokenUrl, step 1") << "request_tokenUrl"
                                              << "Cmd_GetRequest_token"
                                              << "" << false;
    QTest::newRow("authorizeUrl, step 2") << "authorizeUrl"
                                          << "Cmd_GetOauth_token"
                                          << "" << false;
    QTest::newRow("tokenUrl, step 3") << "tokenUrl"
                                      << "Cmd_GetToken"
                                      << "" << false;
}

void TestEmptySettings::emptyAddressNamed()
{
    QFETCH(QString, key);
    QFETCH(QString, action);
    QFETCH(QString, explorerMethod);
    QFETCH(bool, picture);

    if (!explorerMethod.isEmpty()) {
        loadApi(explorerMethod);
        // Choosing an entry fetches its documentation, so it is done while the addresses are still
        // set; later it would add a message of its own. For "List_API" the choice is the action
        // under test and waits.
        if (action != "List_API")
            control<kivo::ApiListView>(m_window.get(), "List_API")->setCurrentRow(0);
        QCOMPARE(m_rig.ui->messages, QStringList());
    }
    const QString picturePath = m_rig.dir->filePath("p.png");
    putFile(picturePath, "PNG");
    control<QCheckBox>(m_window.get(), "Check_pic")->setChecked(picture);
    setBoxText(widget("Text_PicLocation"), picturePath);
    setBoxText(widget("Text_PicType"), "png");
    setBoxText(widget("Text_C"), "你好");
    // The same "123" is put into c_oauth_verifier below for step 3, so the copy the button makes
    // changes no field.
    setBoxText(widget("Text_vcode"), "123");

    clsKivo &client = m_window->client();
    if (key == "baseUrl") {
        // What loading setting.ini gives when baseUrl is empty and the two unset.
        client.c_baseUrl.clear();
        // init() filled these two. With oauth2Host left in place, step 4 would send its request
        // and show no message.
        KivoConfig config = kivoConfig();
        config.oauth2Host.clear();
        config.docRoot.clear();
        setKivoConfig(config);
    } else {
        clientField(client, key).clear();
    }
    for (const char *box : kAnswerBoxes)
        setBoxText(widget(box), "before");
    // Step 3 takes the code from its box into the client before asking.
    if (action == "Cmd_GetToken")
        client.c_oauth_verifier = "123";
    const QStringList fieldsBefore = clientValues(client);
    // Drops the documentation request made while choosing the entry, so the count below holds only
    // what the action sent.
    m_rig.server->clear();

    if (action == "List_API")
        control<kivo::ApiListView>(m_window.get(), "List_API")->setCurrentRow(0);
    else
        control<QAbstractButton>(m_window.get(), action.toLatin1().constData())->click();

    // Exactly one message, with the key inside: the step 3 row expects "setting.ini 中 tokenUrl
    // 为空，请先填写平台地址。".
    QCOMPARE(m_rig.ui->messages, QStringList { "setting.ini 中 " + key + " 为空，请先填写平台地址。" });
    QCOMPARE(m_rig.server->requests().size(), 0);
    QCOMPARE(m_rig.ui->openedUrls, QStringList());
    QCOMPARE(clientValues(client), fieldsBefore);
    for (const char *box : kAnswerBoxes)
        QCOMPARE(boxText(widget(box)), QString("before"));
}

// oauth2Host set on its own is enough for step 4; baseUrl is not needed there.
void TestEmptySettings::oauth2HostStandsInForBaseUrl()
{
    // Only baseUrl is emptied; oauth2Host keeps the server address from init(), so the request
    // arrives there and can be counted.
    m_window->client().c_baseUrl.clear();
    control<QAbstractButton>(m_window.get(), "Cmd_GetOauth2")->click();

    QCOMPARE(m_rig.ui->messages, QStringList());
    QCOMPARE(m_rig.server->requests().size(), 1);
    QVERIFY(m_rig.server->requests().first().path().startsWith("/api/auth/get_oauth2_token"));
}

QTEST_MAIN(TestEmptySettings)
#include "tst_gui_emptysettings.moc"
