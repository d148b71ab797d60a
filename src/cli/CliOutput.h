// SPDX-License-Identifier: MIT
#pragma once

#include "platform/RequestObserver.h"

#include <QByteArray>
#include <QString>

namespace kivo {

// Bytes on standard output, unchanged; false when they did not all get there.
bool writeOutput(const QByteArray &bytes);

// The body of the last answer that came, as it came: what the answer box is
// given, before any decoding.
class AnswerCapture final : public RequestObserver
{
public:
    void requestStarted(const QString &, const QString &) override { }
    void requestFinished() override { }
    void answerReceived(const ReceivedAnswer &answer) override;

    bool answered() const { return m_answered; }
    const QByteArray &body() const { return m_body; }
    void forget();

private:
    QByteArray m_body;
    bool m_answered = false;
};

// The sending of a body as one line rewritten in place on a terminal.
class ProgressLine final : public RequestObserver
{
public:
    void requestStarted(const QString &, const QString &) override { }
    void requestFinished() override;
    void uploadProgress(qint64 sent, qint64 total) override;

private:
    bool m_shown = false;
};

// For --curl: every request goes to a proxy address on this machine that
// refuses each connection, so the request is told to the observers (and
// recorded) with everything it carries, and nothing leaves the machine.
class RefusingProxy
{
public:
    RefusingProxy();
    ~RefusingProxy();
    RefusingProxy(const RefusingProxy &) = delete;
    RefusingProxy &operator=(const RefusingProxy &) = delete;
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace kivo
