#include "auth/gui/AuthTab.h"

#include "platform/UiServices.h"
#include "shell/gui/Form_Weibo.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

template <typename T> T *control(QObject *window, const QString &name)
{
    T *found = window->findChild<T *>(name);
    if (!found)
        throw std::runtime_error("control missing: " + name.toStdString());
    return found;
}

QString boxText(QObject *box)
{
    if (auto *line = qobject_cast<QLineEdit *>(box))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(box))
        return rich->toPlainText();
    return {};
}

void setBoxText(QObject *box, const QString &text)
{
    if (auto *line = qobject_cast<QLineEdit *>(box))
        line->setText(text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(box))
        plain->setPlainText(text);
    else if (auto *rich = qobject_cast<QTextEdit *>(box))
        rich->setPlainText(text);
}

} // namespace

AuthTab::AuthTab(Form_Weibo *window)
    : QObject(window)
    , m_window(window)
{
    // The mode stays whatever text is set later, loaded or typed.
    control<QLineEdit>(window, u"Txt_AppSecret"_s)->setEchoMode(QLineEdit::Password);

    const auto onClick = [&](const char *name, void (AuthTab::*handler)()) {
        connect(control<QAbstractButton>(window, QString::fromLatin1(name)), &QAbstractButton::clicked, this,
            handler);
    };
    onClick("Cmd_GetRequest_token", &AuthTab::onGetRequestToken);
    onClick("Cmd_GetOauth_token", &AuthTab::onAuthorize);
    onClick("Cmd_GetToken", &AuthTab::onGetAccessToken);
    onClick("Cmd_GetOauth2", &AuthTab::onGetOauth2);
    onClick("Cmd_SaveAppkey", &AuthTab::onSaveAppkey);
}

void AuthTab::onGetRequestToken()
{
    m_window->runHandler([&] {
        const QString answer = m_window->client().Get_oauth_token();
        setBoxText(control<QObject>(m_window, u"Text1"_s), answer);
    });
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
        client.c_oauth_verifier = boxText(control<QObject>(m_window, u"Text_vcode"_s));
        const QString answer = client.Get_access_token();
        setBoxText(control<QObject>(m_window, u"Text1"_s), answer);
    });
}

void AuthTab::onGetOauth2()
{
    m_window->runHandler([&] {
        const QString answer = m_window->client().Get_oAuth2();
        setBoxText(control<QObject>(m_window, u"Text1"_s), answer);
    });
}

void AuthTab::onSaveAppkey()
{
    m_window->runHandler([&] {
        clsKivo &client = m_window->client();
        client.c_App_Key = boxText(control<QObject>(m_window, u"Txt_AppKey"_s));
        client.c_App_Secret = boxText(control<QObject>(m_window, u"Txt_AppSecret"_s));
        ui().showMessage(u"保存成功！"_s);
    });
}

} // namespace kivo
