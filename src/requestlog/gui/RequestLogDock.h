// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RecordResend.h"
#include "requestlog/RecordText.h"

#include <QDockWidget>
#include <QHash>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace kivo {

class NoteLabel;
class RawTextBox;
class RequestLog;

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

    // The id of the record the pages show; 0 when none.
    quint64 currentId() const { return m_currentId; }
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
    void add(quint64 id);
    void update(quint64 id);
    void rebuildList();
    QTreeWidgetItem *makeItem(const RequestRecord &record) const;
    void fillItem(QTreeWidgetItem *item, const RequestRecord &record) const;
    bool passesFilter(const QTreeWidgetItem *item) const;
    bool refused(const RequestRecord &record) const;
    void applyFilter();
    void showCurrent();
    void copyAsCurl();
    void copyMasked();
    void compareChosen();
    void clearComparison();
    void exportHar(bool all);
    QWidget *buildResendPage(QWidget *parent);
    void editResend();
    void sendResend();
    const KnownValues &knownValues() const;
    RequestMask maskFor(const RequestRecord &record) const;
    const RequestMask &heldMask() const;
    RequestMask rowMask(const RequestRecord &record) const;

    RequestLog &m_log;
    std::function<KnownValues()> m_knownValues;
    std::function<QString()> m_bodyFileDir;
    mutable std::optional<RequestMask> m_heldMask;
    mutable qsizetype m_heldMaskCount = -1;
    mutable QHash<quint64, bool> m_refused; // by record id, once answered
    quint64 m_currentId = 0;
    bool m_pagesStale = false; // the current record changed while the panel was hidden
    bool m_sized = false;

    static constexpr int kSearchTextRole = Qt::UserRole + 1;
    static constexpr int kFailedRole = Qt::UserRole + 2;

    QTreeWidget *m_list = nullptr;
    QLineEdit *m_filter = nullptr;
    QCheckBox *m_onlyFailures = nullptr;
    QCheckBox *m_showTokens = nullptr;
    QCheckBox *m_indentJson = nullptr;
    QPushButton *m_copyCurl = nullptr;
    QPushButton *m_copyMasked = nullptr;
    QPushButton *m_compare = nullptr;
    QToolButton *m_exportHar = nullptr;
    QPushButton *m_resend = nullptr;
    QComboBox *m_resendMethod = nullptr;
    QLineEdit *m_resendAddress = nullptr;
    QTableWidget *m_resendParameters = nullptr;
    QPushButton *m_resendAdd = nullptr;
    QPushButton *m_resendRemove = nullptr;
    QPushButton *m_resendSend = nullptr;
    NoteLabel *m_resendNote = nullptr;
    ResendRequest m_resendRequest;
    std::function<void(const ResendRequest &)> m_resender;
    QAction *m_exportRecord = nullptr;
    QAction *m_exportAll = nullptr;
    QString m_lastHarPath;
    QWidget *m_comparePage = nullptr;
    QWidget *m_resendPage = nullptr;
    QLabel *m_compareHint = nullptr;
    QTreeWidget *m_compareTable = nullptr;
    QPushButton *m_clear = nullptr;
    NoteLabel *m_note = nullptr;
    QTabWidget *m_pages = nullptr;
    QPlainTextEdit *m_request = nullptr;
    RawTextBox *m_answer = nullptr;
    QPlainTextEdit *m_signed = nullptr;
    QLabel *m_hint = nullptr;
    QPlainTextEdit *m_expected = nullptr;
    QPlainTextEdit *m_sent = nullptr;
};

} // namespace kivo
