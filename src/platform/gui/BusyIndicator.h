#pragma once

#include "platform/XmlHttp.h"

#include <QObject>
#include <QPointer>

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

    // Events dropped while busy.
    static bool isUserInput(int eventType);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end();

    QPointer<QStatusBar> m_statusBar;
    int m_depth = 0;
};

} // namespace kivo
