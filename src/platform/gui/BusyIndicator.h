// SPDX-License-Identifier: MIT
#pragma once

#include "platform/XmlHttp.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStatusBar;

namespace kivo {

// Shows that a request runs (wait cursor, status text) and drops the user's
// clicks and keys meanwhile, so that no other handler starts while the
// request's local event loop keeps the window painting. Dropped, not queued:
// a click made while waiting must not fire once the answer is there.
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
    // cancel button), and Esc calls onEscape.
    void allowInput(QWidget *widget) { m_allowed = widget; }
    void setOnEscape(std::function<void()> onEscape) { m_onEscape = std::move(onEscape); }

    // Events dropped while busy.
    static bool isUserInput(int eventType);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end();

    QPointer<QStatusBar> m_statusBar;
    QPointer<QWidget> m_allowed;
    std::function<void()> m_onEscape;
    int m_depth = 0;
};

} // namespace kivo
