// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RecordResend.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace kivo {

class NoteLabel;
class RequestMask;

// The page "重新发送": a recorded request's method, address and parameters to
// change before it is sent again. It sends nothing itself.
class ResendEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ResendEditor(QWidget *parent);

    // The request of a record into the editor, its values shown through mask.
    void edit(const ResendRequest &request, const RequestMask &mask);
    // The request as edited; from is 0 before anything was edited.
    ResendRequest editedRequest() const;
    quint64 editedFrom() const { return m_request.from; }
    void setNote(const QString &text);

signals:
    void sendRequested();

private:
    ResendRequest m_request;
    QComboBox *m_resendMethod = nullptr;
    QLineEdit *m_resendAddress = nullptr;
    QPushButton *m_resendAdd = nullptr;
    QPushButton *m_resendRemove = nullptr;
    QPushButton *m_resendSend = nullptr;
    NoteLabel *m_resendNote = nullptr;
    QTableWidget *m_resendParameters = nullptr;
};

} // namespace kivo
