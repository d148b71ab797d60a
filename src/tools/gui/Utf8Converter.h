// SPDX-License-Identifier: MIT
#pragma once

#include <QGroupBox>

class QLineEdit;
class QPushButton;

namespace kivo {

class HandlerRunner;

// The frame "UTF-8转化": percent-encodes the first box into the second, or
// decodes it. The explorer tab places it under its list.
class Utf8Converter : public QGroupBox
{
    Q_OBJECT
public:
    explicit Utf8Converter(HandlerRunner &runner, QWidget *parent = nullptr);

    // The first and last controls, for the focus order of the tab around it.
    QWidget *firstInFocusOrder() const;
    QWidget *lastInFocusOrder() const;

    // The Click handlers; the buttons call them.
    void Cmd_utf8Encode_Click();
    void Cmd_utf8Decode_Click();

private:
    HandlerRunner &m_runner;
    QLineEdit *m_textUtf8 = nullptr;
    QLineEdit *m_textUtf8encode = nullptr;
    QPushButton *m_cmdUtf8Encode = nullptr;
    QPushButton *m_cmdUtf8Decode = nullptr;
};

} // namespace kivo
