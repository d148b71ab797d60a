// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kivo {

class clsKivo;
class HandlerRunner;

// The tab "计算signature": the OAuth 1.0 signature of a GET request, by hand.
class SignatureTab : public QWidget
{
    Q_OBJECT
public:
    SignatureTab(clsKivo &client, HandlerRunner &runner, QWidget *parent = nullptr);

    // The Click handler; the button calls it.
    void Cmd_GetSinnature_Click();
    // Compares the pasted expected base string with the one last signed.
    void compareBaseStrings();

private:
    void buildControls();

    clsKivo &m_client;
    HandlerRunner &m_runner;

    QGroupBox *m_frame9 = nullptr;
    QLineEdit *m_textUrl = nullptr;
    QPlainTextEdit *m_textParam = nullptr;
    QLineEdit *m_textNonce = nullptr;
    QLineEdit *m_textTimestamp = nullptr;
    QLineEdit *m_textAppkey = nullptr;
    QLineEdit *m_textSecret = nullptr;
    QPushButton *m_cmdGetSinnature = nullptr;
    QLineEdit *m_textSignature = nullptr;
    QPlainTextEdit *m_baseString = nullptr; // what the last computation signed
    QPlainTextEdit *m_expectedBase = nullptr; // pasted by the user
    QPushButton *m_compare = nullptr;
    QLabel *m_comparison = nullptr;
};

} // namespace kivo
