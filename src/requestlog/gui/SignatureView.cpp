// SPDX-License-Identifier: MIT
#include "requestlog/gui/SignatureView.h"

#include "platform/gui/Controls.h"
#include "requestlog/RecordText.h"
#include "requestlog/gui/PanelControls.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Lays out four read-only texts: the signed text on top, the hint under it, and the expected and
// the sent base string side by side in a splitter, so that differences can be compared by eye.
// showPage() replaces all four together and clear() empties all four, so no text of one record is
// left beside another's.
SignatureView::SignatureView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"signaturePage"_s);
    auto *signatureLayout = new QVBoxLayout(this);
    m_signed = readOnlyBox(this, "signedText", u"签名"_s);
    // A base string has no blanks to break at.
    m_signed->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_signed->setWordWrapMode(QTextOption::WrapAnywhere);
    m_hint = makeLabel(this, "signatureHint", QString());
    makeWrappingHint(m_hint);
    m_expected = readOnlyBox(this, "expectedBase", u"平台期望的签名基串"_s);
    m_sent = readOnlyBox(this, "sentBase", u"本程序签名的基串"_s);
    auto *sideBySide = new QSplitter(Qt::Horizontal, this);
    sideBySide->addWidget(captioned(sideBySide, u"平台期望的签名基串"_s, m_expected));
    sideBySide->addWidget(captioned(sideBySide, u"本程序签名的基串"_s, m_sent));
    // Stretch 1 against 2 gives the two base strings twice the share of spare height; the hint
    // takes none.
    signatureLayout->addWidget(m_signed, 1);
    signatureLayout->addWidget(m_hint);
    signatureLayout->addWidget(sideBySide, 2);
}

void SignatureView::showPage(const SignaturePage &page, bool signedRecord)
{
    m_signed->setPlainText(page.signedText);
    setHint(m_hint, page.hint);
    // An empty box would look like a fault for a signed record, so it says that the platform gave
    // nothing; for an unsigned record it simply stays empty.
    m_expected->setPlainText(
        page.expected.isEmpty() && signedRecord ? u"（平台没有给出期望的基串）"_s : page.expected);
    m_sent->setPlainText(page.sent);
}

void SignatureView::clear()
{
    m_signed->clear();
    m_hint->clear();
    m_expected->clear();
    m_sent->clear();
}

} // namespace kivo
