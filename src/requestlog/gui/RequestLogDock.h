// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RecordMasks.h"
#include "requestlog/RecordResend.h"

#include <QDockWidget>

#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace kivo {

class CompareView;
class NoteLabel;
class RawTextBox;
class RequestListView;
class RequestLog;
class ResendEditor;
class SignatureView;

// The panel "请求记录": every recorded request, newest first, and for the
// chosen one what was sent (请求), what came back (应答) and what was signed
// and why a signature was refused (签名). Secrets are never shown; tokens only
// while "显示令牌" is ticked, which lasts until the panel is closed.
class RequestLogDock : public QDockWidget
{
    Q_OBJECT
public:
    // knownValues: the client's secrets and tokens as they are when a record
    // is shown; they join the log's held values, every one of which is hidden
    // wherever it turns up. bodyFileDir: where a body that
    // is not plain text goes for "复制为 curl" (the cache folder;
    // empty when there is none to use).
    RequestLogDock(RequestLog &log, std::function<KnownValues()> knownValues,
        std::function<QString()> bodyFileDir, QWidget *parent = nullptr);

    // Docks at the bottom of window, hidden; F12 and a button in its status
    // bar show and hide it, and the status bar tells how each answer went.
    void installInto(QMainWindow *window);
    // The last answer's figures leave the status bar when a new request starts.
    void clearAnswerSummary();

    // The id of the record the pages show; 0 when none.
    quint64 currentId() const;
    // How "重新发送" sends (the window runs it as a handler); none: it is off.
    void setResender(std::function<void(const ResendRequest &)> resender);

    // Where the last HAR export went; empty before one.
    QString lastHarPath() const { return m_lastHarPath; }

    // Its controls are built the first time it is shown: the window opens
    // as fast as it did without it.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildControls();
    void ensureBuilt();
    void rebuildList();
    void update(quint64 id);
    void showCurrent();
    void copyAsCurl();
    void copyMasked();
    void compareChosen();
    void exportHar(bool all);
    void editResend();
    void sendResend();
    const RequestRecord *currentRecord() const;
    RequestMask maskFor(const RequestRecord &record) const;

    RequestLog &m_log;
    RecordMasks m_masks;
    std::function<QString()> m_bodyFileDir;
    bool m_pagesStale = false; // the current record changed while the panel was hidden
    bool m_sized = false;

    RequestListView *m_list = nullptr;
    QCheckBox *m_showTokens = nullptr;
    QCheckBox *m_indentJson = nullptr;
    QPushButton *m_copyCurl = nullptr;
    QPushButton *m_copyMasked = nullptr;
    QPushButton *m_compare = nullptr;
    QToolButton *m_exportHar = nullptr;
    QPushButton *m_resend = nullptr;
    std::function<void(const ResendRequest &)> m_resender;
    QAction *m_exportRecord = nullptr;
    QAction *m_exportAll = nullptr;
    QString m_lastHarPath;
    QPushButton *m_clear = nullptr;
    NoteLabel *m_note = nullptr;
    QTabWidget *m_pages = nullptr;
    QPlainTextEdit *m_request = nullptr;
    RawTextBox *m_answer = nullptr;
    SignatureView *m_signature = nullptr;
    CompareView *m_compareView = nullptr;
    QWidget *m_comparePage = nullptr; // the compare view's scrolled page
    ResendEditor *m_resendEditor = nullptr;
    QWidget *m_resendPage = nullptr; // the resend editor's scrolled page
    QLabel *m_summary = nullptr; // in the window's status bar, once installed
};

} // namespace kivo
