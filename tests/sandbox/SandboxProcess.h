// SPDX-License-Identifier: MIT
#pragma once

// The real kivo-sandbox executable, started by a test on 127.0.0.1, and a
// raw HTTP helper that sends exactly the bytes a test writes.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <csignal>

namespace kivotest {

class SandboxProcess
{
public:
    // What it prints is collected whenever events run, so that a chatty
    // --verbose sandbox never blocks on a full pipe.
    SandboxProcess()
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    }
    ~SandboxProcess() { stop(); }

    static QString binary() { return qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-sandbox"); }

    // A fresh start, nothing kept from the one before.
    bool launch(const QStringList &arguments)
    {
        stop();
        m_output.clear();
        m_port = 0;
        m_process.setProgram(binary());
        m_process.setArguments(arguments);
        m_process.start();
        return m_process.waitForStarted(10000);
    }

    // Starts it and waits until it has printed text; false when it exited first.
    bool startUntil(const QStringList &arguments, const QByteArray &text)
    {
        if (!launch(arguments))
            return false;
        while (!output().contains(text)) {
            if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(10000))
                return false;
        }
        return true;
    }

    // Starts it and waits for its "listening on" line; false when it exited
    // instead (exitCode() and output() say why).
    bool start(const QStringList &arguments)
    {
        if (!launch(arguments))
            return false;
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        for (;;) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output()));
            if (match.hasMatch()) {
                m_port = match.captured(1).toUShort();
                return true;
            }
            if (m_process.state() != QProcess::Running || !m_process.waitForReadyRead(10000))
                break;
        }
        m_process.waitForFinished(10000);
        output();
        return false;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(10000);
        }
        if (m_process.isOpen())
            m_output += m_process.readAll();
    }

    // SIGKILL: no chance to write anything more.
    void kill()
    {
        if (m_process.state() == QProcess::Running)
            ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
        output();
    }

    // Runs it to its end (for the modes that exit by themselves).
    int run(const QStringList &arguments)
    {
        stop();
        m_output.clear();
        m_process.setProgram(binary());
        m_process.setArguments(arguments);
        m_process.start();
        m_process.waitForFinished(20000);
        output();
        return m_process.exitCode();
    }

    // Everything it printed so far.
    QByteArray output()
    {
        if (m_process.isOpen())
            m_output += m_process.readAll();
        return m_output;
    }

    int exitCode() const { return m_process.exitCode(); }
    qint64 processId() const { return m_process.processId(); }
    // For its environment, working folder and limits before start().
    QProcess &process() { return m_process; }
    quint16 port() const { return m_port; }
    QString root() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

struct RawAnswer
{
    int status = 0;
    QByteArray head;
    QByteArray body;
    bool answered = false;
};

// Sends request as it stands and reads one answer: up to its Content-Length,
// or until the server closes the connection.
inline RawAnswer rawExchange(quint16 port, const QByteArray &request)
{
    RawAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return answer;
    socket.write(request);
    QByteArray all;
    qsizetype expected = -1;
    for (;;) {
        const qsizetype end = all.indexOf("\r\n\r\n");
        if (end >= 0 && expected < 0) {
            static const QRegularExpression length(
                QStringLiteral("\r\nContent-Length: *(\\d+)"), QRegularExpression::CaseInsensitiveOption);
            const QRegularExpressionMatch m = length.match(QString::fromLatin1(all.left(end)));
            if (m.hasMatch())
                expected = end + 4 + m.captured(1).toLongLong();
        }
        if (expected >= 0 && all.size() >= expected)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState || !socket.waitForReadyRead(10000)) {
            all += socket.readAll();
            if (expected < 0 || all.size() < expected)
                break;
        }
        all += socket.readAll();
    }
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    answer.answered = true;
    answer.head = all.left(end);
    answer.body = all.mid(end + 4, expected < 0 ? -1 : expected - end - 4);
    const QList<QByteArray> statusLine = answer.head.split('\r').first().split(' ');
    answer.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
    return answer;
}

inline RawAnswer rawGet(quint16 port, const QByteArray &target)
{
    return rawExchange(port,
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nConnection: close\r\n\r\n");
}

inline RawAnswer rawPost(
    quint16 port, const QByteArray &target, const QByteArray &contentType, const QByteArray &body)
{
    return rawExchange(port,
        "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
            + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
}

// The verification code of the page the authorization form answers with.
inline QString verifierOf(const QByteArray &page)
{
    static const QRegularExpression code(QStringLiteral("<span id=\"verifier\">([0-9]+)</span>"));
    return code.match(QString::fromUtf8(page)).captured(1);
}

// A 1x1 PNG picture.
inline QByteArray tinyPng()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJ"
        "RU5ErkJggg==");
}

} // namespace kivotest
