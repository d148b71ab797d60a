// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace kivo {

struct SignaturePage;

// The page "签名": what was signed, the hint, and the platform's base string
// beside ours.
class SignatureView : public QWidget
{
    Q_OBJECT
public:
    explicit SignatureView(QWidget *parent);

    // signedRecord: the record was signed, so a missing expected base string is said.
    void showPage(const SignaturePage &page, bool signedRecord);
    void clear();

private:
    QPlainTextEdit *m_signed = nullptr;
    QLabel *m_hint = nullptr;
    QPlainTextEdit *m_expected = nullptr;
    QPlainTextEdit *m_sent = nullptr;
};

} // namespace kivo
