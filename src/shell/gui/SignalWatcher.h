// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

namespace kivo {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so a
// logout or a kill closes the window the normal way and the tokens get written.
// The handler only writes the signal number into a socket pair; everything else
// happens in the event loop. One instance per process.
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void signalReceived(int signalNumber);

private:
    void readSignals();

    QList<int> m_signals;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace kivo
