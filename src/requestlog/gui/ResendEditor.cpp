// SPDX-License-Identifier: MIT
#include "requestlog/gui/ResendEditor.h"

#include "platform/gui/Controls.h"
#include "requestlog/RequestMask.h"
#include "requestlog/gui/NoteLabel.h"
#include "requestlog/gui/PanelControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kivo {

// Turns a recorded request into editable controls and back again. edit() keeps the whole request
// in m_request and fills the method, address and parameter table from it; editedRequest() starts
// from that kept copy and replaces just what the controls hold, so everything without a control
// passes through unchanged. Each value cell carries the real value and the masked text beside what
// it displays, which is how an untouched secret survives the round trip. The send button merely
// emits sendRequested, and it stays disabled until edit() has been given a request without a
// problem.
ResendEditor::ResendEditor(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *line = new QHBoxLayout;
    m_resendMethod = named(new QComboBox(this), "resendMethod");
    m_resendMethod->addItems({ u"GET"_s, u"POST"_s });
    m_resendAddress = named(new QLineEdit(this), "resendAddress");
    m_resendAddress->setAccessibleName(u"地址"_s);
    line->addWidget(m_resendMethod);
    line->addWidget(m_resendAddress, 1);
    layout->addLayout(line);
    // The buttons above the table: in sight however little height the page has.
    auto *buttons = new QHBoxLayout;
    m_resendAdd = makeButton(this, "addParameter", u"添加参数"_s);
    m_resendRemove = makeButton(this, "removeParameter", u"删除参数"_s);
    m_resendSend = makeButton(this, "sendResend", u"发送"_s);
    m_resendNote = makeNote(this, "resendNote", u"先选一条记录，再按“重新发送”。"_s);
    buttons->addWidget(m_resendAdd);
    buttons->addWidget(m_resendRemove);
    buttons->addWidget(m_resendSend);
    buttons->addWidget(m_resendNote, 1);
    layout->addLayout(buttons);
    m_resendParameters = named(new QTableWidget(0, 2, this), "resendParameters");
    m_resendParameters->setHorizontalHeaderLabels({ u"参数"_s, u"值"_s });
    m_resendParameters->horizontalHeader()->setStretchLastSection(true);
    m_resendParameters->verticalHeader()->hide();
    m_resendParameters->setMinimumHeight(3 * m_resendParameters->fontMetrics().height());
    layout->addWidget(m_resendParameters, 1);
    m_resendSend->setEnabled(false);

    // Both cells get an item at once, so the row can be typed into and read back like the others.
    // The new value item has no data under Qt::UserRole, which later marks its text as typed
    // rather than masked.
    connect(m_resendAdd, &QPushButton::clicked, this, [this] {
        const int row = m_resendParameters->rowCount();
        m_resendParameters->insertRow(row);
        m_resendParameters->setItem(row, 0, new QTableWidgetItem);
        m_resendParameters->setItem(row, 1, new QTableWidgetItem);
        m_resendParameters->setCurrentCell(row, 0);
    });
    connect(m_resendRemove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no cell is current, as in an empty table.
        if (m_resendParameters->currentRow() >= 0)
            m_resendParameters->removeRow(m_resendParameters->currentRow());
    });
    connect(m_resendSend, &QPushButton::clicked, this, &ResendEditor::sendRequested);
}

// Nothing is sent yet.
void ResendEditor::edit(const ResendRequest &request, const RequestMask &mask)
{
    m_request = request;
    m_resendMethod->setCurrentText(m_request.method);
    m_resendAddress->setText(m_request.endpoint);
    // Drops the rows of the request edited before, with the values stored in their items; the loop
    // below only appends.
    m_resendParameters->setRowCount(0);
    for (const auto &[name, value] : std::as_const(m_request.parameters)) {
        const int row = m_resendParameters->rowCount();
        m_resendParameters->insertRow(row);
        m_resendParameters->setItem(row, 0, new QTableWidgetItem(name));
        auto *valueItem = new QTableWidgetItem(mask.apply(value));
        // A hidden value goes out as it was unless it is typed over.
        valueItem->setData(Qt::UserRole, value);
        // Remembers the text as first shown, so that editedRequest() can tell an edited cell from
        // one left alone.
        valueItem->setData(Qt::UserRole + 1, valueItem->text());
        m_resendParameters->setItem(row, 1, valueItem);
    }
    const bool isSigned = m_request.kind == ResendKind::Signed;
    m_resendSend->setText(isSigned ? u"重新签名并发送"_s : u"发送"_s);
    // A request with a problem can be looked at and changed but not sent: the problem text takes
    // the place of the note on how it would go out, and editing the fields does not enable the
    // button again.
    m_resendSend->setEnabled(m_request.problem.isEmpty());
    if (!m_request.problem.isEmpty())
        m_resendNote->setNote(m_request.problem);
    else if (isSigned)
        m_resendNote->setNote(u"发送时换上新的 oauth_nonce 和 oauth_timestamp，用现在的密钥和令牌重新签名"_s);
    else if (m_request.kind == ResendKind::TokenAuthorized)
        m_resendNote->setNote(u"发送时用现在的 OAuth 2 令牌（到期先续期）"_s);
    else
        m_resendNote->setNote(u"按原样发送"_s);
}

// Rows are read from top to bottom, so the order of the parameters is kept and a repeated name
// stays as separate entries. Nothing in the editor changes, so it can be called repeatedly.
ResendRequest ResendEditor::editedRequest() const
{
    ResendRequest request = m_request;
    request.method = m_resendMethod->currentText();
    request.endpoint = m_resendAddress->text().trimmed();
    request.parameters.clear();
    for (int row = 0; row < m_resendParameters->rowCount(); ++row) {
        const QTableWidgetItem *name = m_resendParameters->item(row, 0);
        const QTableWidgetItem *value = m_resendParameters->item(row, 1);
        // A row without a name is left out, whatever its value says; a cell that never got an item
        // counts as blank.
        if (!name || name->text().trimmed().isEmpty())
            continue;
        // Invalid for a row added by hand or a missing item. The isValid() test below has to come
        // first, because it also keeps a null value from being dereferenced.
        const QVariant kept = value ? value->data(Qt::UserRole) : QVariant();
        const QString shown = value ? value->text() : QString();
        // Left as shown (masked): the value it stood for.
        const bool untouched = kept.isValid() && value->data(Qt::UserRole + 1).toString() == shown;
        // Say the mask shows abc as ***: left at ***, the cell yields abc; changed to xyz, it
        // yields xyz. Names are trimmed, but values keep their blanks, since those may be meant.
        request.parameters.append({ name->text().trimmed(), untouched ? kept.toString() : shown });
    }
    return request;
}

void ResendEditor::setNote(const QString &text)
{
    m_resendNote->setNote(text);
}

} // namespace kivo
