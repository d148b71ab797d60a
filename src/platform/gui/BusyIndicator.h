// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/XmlHttp.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;
class QStatusBar;
class QTimer;

namespace kivo {

// Shows that a request runs (wait cursor, status text) and drops the user's
// clicks and keys meanwhile, so that no other handler starts while the
// request's local event loop keeps the window painting. Dropped, not queued:
// a click made while waiting must not fire once the answer is there.
//
// Once a request has taken a second, the status bar counts its seconds and
// offers 取消 (Esc does the same), which calls onCancel.
class BusyIndicator final : public QObject, public RequestObserver
{
    Q_OBJECT
public:
    explicit BusyIndicator(QStatusBar *statusBar, QObject *parent = nullptr);
    ~BusyIndicator() override;

    void requestStarted(const QString &method, const QString &url) override;
    void requestFinished() override;

    bool isBusy() const { return m_depth > 0; }
    // While busy, this widget and its children still take clicks and keys (a
    // cancel button).
    void allowInput(QWidget *widget) { m_allowed = widget; }
    // 取消 and Esc call onCancel; 取消 stays hidden while hideCancel says so
    // (another control offers the cancel then).
    void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }
    void setHideCancel(std::function<bool()> hideCancel) { m_hideCancel = std::move(hideCancel); }
    // Called as each outermost request starts.
    void setOnStarted(std::function<void()> onStarted) { m_onStarted = std::move(onStarted); }

    // The status bar's text once the requests running now have ended.
    void showWhenDone(const QString &text) { m_doneText = text; }

    // Brings the seconds shown up to the clock; its timeout does it while busy.
    QTimer *secondsTimer() const { return m_seconds; }

    // "正在请求 host · N 秒"
    static QString elapsedText(const QString &url, qint64 elapsedMs);

    // Events dropped while busy.
    static bool isUserInput(int eventType);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end();
    void showSeconds();
    bool reachesAllowed(QObject *watched, QEvent *event) const;

    QPointer<QStatusBar> m_statusBar;
    QPointer<QWidget> m_allowed;
    QPushButton *m_cancel = nullptr;
    QTimer *m_seconds = nullptr;
    std::function<void()> m_onCancel;
    std::function<bool()> m_hideCancel;
    std::function<void()> m_onStarted;
    QString m_url;
    QString m_doneText;
    qint64 m_startedMs = 0;
    int m_depth = 0;
    bool m_pressAllowed = false; // the press went to an allowed control: so does its release
};

} // namespace kivo
