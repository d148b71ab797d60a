#include "auth/gui/AuthTab.h"

#include "platform/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kivo {

AuthTab::AuthTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
    // The mode stays whatever text is set later, loaded or typed.
    window->control<QLineEdit>(u"Txt_AppSecret"_s)->setEchoMode(QLineEdit::Password);

    const auto onClick = [&](const char *name, void (AuthTab::*handler)()) {
        connect(window->control<QAbstractButton>(QString::fromLatin1(name)), &QAbstractButton::clicked, this,
            handler);
    };
    onClick("Cmd_GetRequest_token", &AuthTab::onGetRequestToken);
    onClick("Cmd_GetOauth_token", &AuthTab::onAuthorize);
    onClick("Cmd_GetToken", &AuthTab::onGetAccessToken);
    onClick("Cmd_GetOauth2", &AuthTab::onGetOauth2);
    onClick("Cmd_SaveAppkey", &AuthTab::onSaveAppkey);
}

void AuthTab::showAnswer(const QString &answer)
{
    m_window->control<QPlainTextEdit>(u"Text1"_s)->setPlainText(answer);
}

void AuthTab::onGetRequestToken()
{
    m_window->runHandler([&] { showAnswer(m_window->client().Get_oauth_token()); });
}

void AuthTab::onAuthorize()
{
    m_window->runHandler([&] {
        const clsKivo &client = m_window->client();
        ui().openInBrowser(fillTemplate(u"{0}?oauth_token={1}"_s,
            { { u"{0}"_s, client.c_authorizeUrl }, { u"{1}"_s, client.c_oauth_token } }));
    });
}

void AuthTab::onGetAccessToken()
{
    m_window->runHandler([&] {
        clsKivo &client = m_window->client();
        client.c_oauth_verifier = m_window->control<QLineEdit>(u"Text_vcode"_s)->text();
        showAnswer(client.Get_access_token());
    });
}

void AuthTab::onGetOauth2()
{
    m_window->runHandler([&] { showAnswer(m_window->client().Get_oAuth2()); });
}

void AuthTab::onSaveAppkey()
{
    m_window->runHandler([&] {
        clsKivo &client = m_window->client();
        client.c_App_Key = m_window->control<QLineEdit>(u"Txt_AppKey"_s)->text();
        client.c_App_Secret = m_window->control<QLineEdit>(u"Txt_AppSecret"_s)->text();
        ui().showMessage(u"保存成功！"_s);
    });
}

} // namespace kivo
