// SPDX-License-Identifier: MIT
#include "tools/gui/SignatureTab.h"

#include "client/clsKivo.h"
#include "platform/HandlerRunner.h"
#include "platform/gui/Controls.h"
#include "requestlog/SignatureDiagnosis.h"
#include "tools/SignatureCalculator.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

SignatureTab::SignatureTab(clsKivo &client, HandlerRunner &runner, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
    , m_runner(runner)
{
    buildControls();
    connect(m_cmdGetSinnature, &QPushButton::clicked, this, &SignatureTab::Cmd_GetSinnature_Click);
    connect(m_compare, &QPushButton::clicked, this, &SignatureTab::compareBaseStrings);
}

void SignatureTab::buildControls()
{
    auto *tabLayout = new QVBoxLayout(this);

    m_frame9 = makeFrame(this, "Frame9", u"signature"_s);
    m_frame9->setMaximumWidth(900);
    auto *grid = new QGridLayout(m_frame9);
    m_textUrl = makeLineBox(m_frame9, "Text_Url");
    m_textParam = new QPlainTextEdit(m_frame9);
    setUpMultiLineBox(m_textParam, "Text_Param", ScrollBars::AsNeeded);
    m_textParam->setMinimumHeight(120);
    m_textNonce = makeLineBox(m_frame9, "Text_nonce");
    m_textTimestamp = makeLineBox(m_frame9, "Text_timestamp");
    m_textAppkey = makeLineBox(m_frame9, "Text_Appkey");
    // Captioned "appkey", it takes the consumer secret: the key's first half.
    m_textAppkey->setPlaceholderText(u"consumer secret"_s);
    m_textAppkey->setToolTip(
        u"consumer secret（应用的 App Secret，不是 App Key）：签名的密钥由它、“&”和 secret 组成"_s);
    m_textSecret = makeLineBox(m_frame9, "Text_secret");
    m_cmdGetSinnature = makeButton(m_frame9, "Cmd_GetSinnature", u"计算"_s);
    m_textSignature = makeLineBox(m_frame9, "Text_signature");
    // This box has no caption label beside it, only the button, so its accessible name is set by
    // hand.
    m_textSignature->setAccessibleName(u"signature"_s);

    struct Row
    {
        const char *label;
        QString caption;
        QWidget *box;
    };
    // The order here is the order in the grid: six captions fill rows 0 to 5, and r leaves the
    // loop as 6 for the button and the signature. The base string, the expected one and the
    // comparison follow in rows 7, 8 and 9.
    const Row rows[] = {
        { "Label8", u"网址"_s, m_textUrl },
        { "Label9", u"参数"_s, m_textParam },
        { "Label10", u"随机数"_s, m_textNonce },
        { "Label11", u"邮戳"_s, m_textTimestamp },
        { "Label12", u"appkey"_s, m_textAppkey },
        { "Label13", u"secret"_s, m_textSecret },
    };
    int r = 0;
    for (const Row &row : rows) {
        // The parameter box is several lines high, so its caption is held at the top, level with
        // the first line; the others keep the default alignment.
        grid->addWidget(makeLabelFor(m_frame9, row.label, row.caption, row.box), r, 0,
            row.box == m_textParam ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(row.box, r, 1);
        ++r;
    }
    grid->addWidget(m_cmdGetSinnature, r, 0);
    grid->addWidget(m_textSignature, r, 1);
    ++r;

    // Beside the calculator's own controls: what it signed, and a comparison
    // with the base string a platform says it expected.
    m_baseString = new QPlainTextEdit(m_frame9);
    setUpMultiLineBox(m_baseString, "baseStringBox", ScrollBars::AsNeeded);
    // Read-only, because compareBaseStrings takes the signed text back out of this box; an edit
    // would make it compare something that was never signed.
    m_baseString->setReadOnly(true);
    m_baseString->setMaximumHeight(80);
    m_expectedBase = new QPlainTextEdit(m_frame9);
    setUpMultiLineBox(m_expectedBase, "expectedBaseBox", ScrollBars::AsNeeded);
    m_expectedBase->setMaximumHeight(80);
    m_compare = makeButton(m_frame9, "compareBaseStrings", u"比较"_s);
    m_comparison = makeLabel(m_frame9, "baseComparison", QString());
    m_comparison->setWordWrap(true);
    // Lets the user mark and copy the hint.
    m_comparison->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(
        makeLabelFor(m_frame9, "baseStringLabel", u"签名基串"_s, m_baseString), r, 0, Qt::AlignTop);
    grid->addWidget(m_baseString, r, 1);
    ++r;
    grid->addWidget(
        makeLabelFor(m_frame9, "expectedBaseLabel", u"期望的基串"_s, m_expectedBase), r, 0, Qt::AlignTop);
    grid->addWidget(m_expectedBase, r, 1);
    ++r;
    grid->addWidget(m_compare, r, 0);
    grid->addWidget(m_comparison, r, 1);
    // The captions keep their width and the boxes take what is left.
    grid->setColumnStretch(1, 1);

    tabLayout->addWidget(m_frame9);
    tabLayout->addStretch(1);
}

void SignatureTab::Cmd_GetSinnature_Click()
{
    m_runner.runHandler([&] {
        // Only GET requests are signed here; nonce and timestamp count only as
        // far as they are written into the parameter text.
        const SignatureCalculation calculation = calculateSignature(m_client, u"GET"_s, m_textUrl->text(),
            m_textParam->toPlainText(), m_textAppkey->text(), m_textSecret->text());
        m_textSignature->setText(calculation.signature);
        m_baseString->setPlainText(calculation.baseString);
        m_comparison->clear();
    });
}

// Works on the text of the last computation, not on the input boxes: after a change to the address
// or the parameters the signature has to be computed again before the comparison reflects it.
// Inside this method the plain name means the member, so the free function that does the comparing
// is called with its namespace.
void SignatureTab::compareBaseStrings()
{
    m_runner.runHandler([&] {
        // Pasted text often brings a line break or blanks at its ends, which would otherwise show
        // up as a difference.
        const QString expected = m_expectedBase->toPlainText().trimmed();
        if (m_baseString->toPlainText().isEmpty())
            m_comparison->setText(u"请先计算签名"_s);
        else if (expected.isEmpty())
            m_comparison->setText(u"请贴入平台期望的签名基串"_s);
        else
            m_comparison->setText(kivo::compareBaseStrings(expected, m_baseString->toPlainText()).hint);
    });
}

} // namespace kivo
