// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kivo {

class clsKivo;
class HandlerRunner;
class RawTextBox;

// The tab "演示授权过程": key and secret for this run, and the four steps.
class AuthTab : public QWidget
{
    Q_OBJECT
public:
    AuthTab(clsKivo &client, HandlerRunner &runner, QWidget *parent = nullptr);

    // Fills Txt_AppKey and Txt_AppSecret; the window does it while opening.
    void showKeyAndSecret(const QString &appKey, const QString &appSecret);

    // Writes the tokens' line again: when its text changes (its timer), and
    // the window after every step and call.
    void updateTokenLine();
    QTimer *tokenLineTimer() const { return m_tokenLineTimer; }

    // The Click handlers; the buttons call them.
    void Cmd_GetRequest_token_Click();
    void Cmd_GetOauth_token_Click();
    void Cmd_GetToken_Click();
    void Cmd_GetOauth2_Click();
    void Cmd_SaveAppkey_Click();

private:
    void buildControls();
    // Text1 gets an answer only once its call has returned.
    void showAnswer(const QString &answer);

    clsKivo &m_client;
    HandlerRunner &m_runner;

    QGroupBox *m_frame8 = nullptr;
    QLineEdit *m_txtAppKey = nullptr;
    QLineEdit *m_txtAppSecret = nullptr;
    QPushButton *m_cmdSaveAppkey = nullptr;
    QGroupBox *m_frame7 = nullptr;
    QPushButton *m_cmdGetRequestToken = nullptr;
    QPushButton *m_cmdGetOauthToken = nullptr;
    QLineEdit *m_textVcode = nullptr;
    QPushButton *m_cmdGetToken = nullptr;
    QPushButton *m_cmdGetOauth2 = nullptr;
    RawTextBox *m_text1 = nullptr;
    QLabel *m_tokenLine = nullptr;
    QTimer *m_tokenLineTimer = nullptr;
};

} // namespace kivo
