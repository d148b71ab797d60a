// SPDX-License-Identifier: MIT
#include "auth/gui/AuthTab.h"

#include "client/OAuthSteps.h"
#include "client/TokenState.h"
#include "client/clsKivo.h"
#include "platform/Clock.h"
#include "platform/HandlerRunner.h"
#include "platform/KivoError.h"
#include "platform/UiServices.h"
#include "platform/gui/Controls.h"
#include "platform/gui/RawTextBox.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Shows the authorization steps as a tab and runs them on the shared client. The constructor
// builds the controls, ties the buttons to the Click handlers and starts a timer that rewrites the
// token line. The handlers do their work inside the runner's runHandler, and those that fetch a
// token put the client's answer into the answer box. The typed key and secret reach the client
// only through the save button, and the verification code only when step 3 is clicked.
constexpr int kTokenLineIntervalMs = 60 * 1000;

} // namespace

// The controls must be built first: the connections use the button pointers, and updateTokenLine
// writes to the label, all of them null until then. The client and runner are held by reference
// and must outlive the tab.
AuthTab::AuthTab(clsKivo &client, HandlerRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_runner(runner)
{
    buildControls();
    connect(m_cmdGetRequestToken, &QPushButton::clicked, this, &AuthTab::Cmd_GetRequest_token_Click);
    connect(m_cmdGetOauthToken, &QPushButton::clicked, this, &AuthTab::Cmd_GetOauth_token_Click);
    connect(m_cmdGetToken, &QPushButton::clicked, this, &AuthTab::Cmd_GetToken_Click);
    connect(m_cmdGetOauth2, &QPushButton::clicked, this, &AuthTab::Cmd_GetOauth2_Click);
    connect(m_cmdSaveAppkey, &QPushButton::clicked, this, &AuthTab::Cmd_SaveAppkey_Click);
    m_tokenLineTimer = new QTimer(this);
    m_tokenLineTimer->setInterval(kTokenLineIntervalMs);
    connect(m_tokenLineTimer, &QTimer::timeout, this, &AuthTab::updateTokenLine);
    m_tokenLineTimer->start();
    // The first timeout is a full interval away, so the line is written once at the start.
    updateTokenLine();
}

void AuthTab::buildControls()
{
    auto *tabLayout = new QVBoxLayout(this);

    m_frame8 = makeFrame(this, "Frame8", u"初始APPKEY"_s);
    auto *keyRow = new QHBoxLayout(m_frame8);
    m_txtAppKey = makeLineBox(m_frame8, "Txt_AppKey");
    m_txtAppSecret = makeLineBox(m_frame8, "Txt_AppSecret");
    // The mode stays whatever text is set later, loaded or typed.
    m_txtAppSecret->setEchoMode(QLineEdit::Password);
    m_txtAppKey->setMinimumWidth(240);
    m_txtAppSecret->setMinimumWidth(240);
    m_cmdSaveAppkey = makeButton(m_frame8, "Cmd_SaveAppkey", u"保存"_s);
    // The label takes the box it belongs to, so the boxes are made before their labels.
    keyRow->addWidget(makeLabelFor(m_frame8, "Label4", u"APPKEY"_s, m_txtAppKey));
    keyRow->addWidget(m_txtAppKey);
    keyRow->addSpacing(16);
    keyRow->addWidget(makeLabelFor(m_frame8, "Label5", u"AppSecret"_s, m_txtAppSecret));
    keyRow->addWidget(m_txtAppSecret);
    keyRow->addSpacing(16);
    keyRow->addWidget(m_cmdSaveAppkey);
    keyRow->addStretch(1);

    // Steps 1, 2 and 4 in a column; the answer box beside steps 1 and 2; the
    // code row between step 2 and step 4, so step 3 sits beside the code it sends.
    m_frame7 = makeFrame(this, "Frame7", u"演示授权过程，实际应用第1 2可以放在一起，3 4 也可以放在一起"_s);
    auto *grid = new QGridLayout(m_frame7);
    m_cmdGetRequestToken = makeButton(m_frame7, "Cmd_GetRequest_token", u"1.获取requestToken"_s);
    m_text1 = new RawTextBox(m_frame7);
    setUpMultiLineBox(m_text1, "Text1", ScrollBars::None);
    m_text1->setAccessibleName(u"结果"_s);
    m_cmdGetOauthToken = makeButton(m_frame7, "Cmd_GetOauth_token", u"2.用户授权->获取oauth_token"_s);
    m_textVcode = makeLineBox(m_frame7, "Text_vcode");
    m_textVcode->setMinimumWidth(200);
    auto *label1 = makeLabelFor(m_frame7, "Label1", u"请输入网页中的验证码"_s, m_textVcode);
    m_cmdGetToken = makeButton(m_frame7, "Cmd_GetToken", u"3.获取access_token"_s);
    m_cmdGetOauth2 = makeButton(m_frame7, "Cmd_GetOauth2", u"4.获取oauth2授权"_s);

    grid->addWidget(m_cmdGetRequestToken, 0, 0, Qt::AlignTop);
    grid->addWidget(m_cmdGetOauthToken, 1, 0, Qt::AlignTop);
    // Spans rows 0 and 1. Row 1 and column 1 hold the stretch set below, so spare room goes to
    // this box while the buttons stay at the top of their cells.
    grid->addWidget(m_text1, 0, 1, 2, 1);
    // Made without a parent; addLayout below hands it to the grid, which then owns it.
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(label1);
    codeRow->addWidget(m_textVcode);
    codeRow->addWidget(m_cmdGetToken);
    codeRow->addStretch(1);
    // Spans both columns, so the width of the code row does not widen the button column alone.
    grid->addLayout(codeRow, 2, 0, 1, 2);
    grid->addWidget(m_cmdGetOauth2, 3, 0, Qt::AlignTop);
    // Beside step 4, in the room the row leaves; read only, out of the Tab order.
    m_tokenLine = named(new QLabel(m_frame7), "tokenStateLine");
    m_tokenLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps Qt from guessing rich text, so the line appears exactly as built.
    m_tokenLine->setTextFormat(Qt::PlainText);
    grid->addWidget(m_tokenLine, 3, 1);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    tabLayout->addWidget(m_frame8);
    // The stretch factor gives spare height to the steps; the key frame keeps its own.
    tabLayout->addWidget(m_frame7, 1);

    // Top to bottom, left to right: the answer box stands beside step 1.
    setTabOrder(m_txtAppKey, m_txtAppSecret);
    setTabOrder(m_txtAppSecret, m_cmdSaveAppkey);
    setTabOrder(m_cmdSaveAppkey, m_cmdGetRequestToken);
    setTabOrder(m_cmdGetRequestToken, m_text1);
    setTabOrder(m_text1, m_cmdGetOauthToken);
    setTabOrder(m_cmdGetOauthToken, m_textVcode);
    setTabOrder(m_textVcode, m_cmdGetToken);
    setTabOrder(m_cmdGetToken, m_cmdGetOauth2);
}

// Fills the boxes only; the client's own key and secret are not touched until
// Cmd_SaveAppkey_Click.
void AuthTab::showKeyAndSecret(const QString &appKey, const QString &appSecret)
{
    m_txtAppKey->setText(appKey);
    m_txtAppSecret->setText(appSecret);
}

void AuthTab::updateTokenLine()
{
    m_tokenLine->setText(tokenStateLine(m_client, Clock::now()));
    // Set along with the text, so a screen reader gets the current line rather than an earlier
    // one.
    m_tokenLine->setAccessibleName(m_tokenLine->text());
}

void AuthTab::showAnswer(const QString &answer)
{
    m_text1->setRawText(answer);
}

void AuthTab::Cmd_GetRequest_token_Click()
{
    // The call is evaluated before showAnswer runs, so if it throws, the box keeps the previous
    // answer.
    m_runner.runHandler([&] { showAnswer(m_client.Get_oauth_token()); });
}

void AuthTab::Cmd_GetOauth_token_Click()
{
    // Leaves the answer box alone: the code shown on the web page comes back by hand, through
    // Text_vcode.
    m_runner.runHandler([&] { ui().openInBrowser(authorizeAddress(m_client)); });
}

void AuthTab::Cmd_GetToken_Click()
{
    m_runner.runHandler([&] {
        // Must come before the call, which takes no argument: the code reaches the client only
        // through this member. The text is passed as typed, untrimmed and possibly empty.
        m_client.c_oauth_verifier = m_textVcode->text();
        showAnswer(m_client.Get_access_token());
    });
}

void AuthTab::Cmd_GetOauth2_Click()
{
    m_runner.runHandler([&] { showAnswer(m_client.Get_oAuth2()); });
}

void AuthTab::Cmd_SaveAppkey_Click()
{
    m_runner.runHandler([&] {
        // Sets the client's members and writes no file here. Both texts are taken as they stand,
        // empty ones included, and the message comes only after both are set.
        m_client.c_App_Key = m_txtAppKey->text();
        m_client.c_App_Secret = m_txtAppSecret->text();
        ui().showMessage(u"保存成功！"_s);
    });
}

} // namespace kivo
