// SPDX-License-Identifier: MIT
#pragma once

// Test doubles of the HTTP client's tests: an observer that records what it is
// told, and a sink server that counts large bodies away.

#include "platform/http/RequestObserver.h"
#include "platform/http/XmlHttp.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace kivotest {

// The environment variables that choose proxies; tests clear them.
extern const char *const kProxyVariables[8];
void clearProxyVariables();

class RecordingObserver : public kivo::RequestObserver
{
public:
    void requestStarted(const QString &method, const QString &url) override;
    void requestFinished() override;
    void requestSent(const kivo::SentRequest &request) override;
    void answerReceived(const kivo::ReceivedAnswer &answer) override;
    void uploadProgress(qint64 sent, qint64 total) override;

    QStringList started;
    int finished = 0;
    bool busyWhenStarted = false;
    bool busyWhenFinished = true;
    std::function<void()> onStarted;

    QStringList sent; // method and wire address
    kivo::HeaderList sentHeaders;
    QList<QByteArray> sentHeads; // each hop's head as the engine wrote it
    QList<QByteArray> sentVersions;
    const char *sentBody = nullptr;
    qsizetype sentBodySize = -1; // of the bytes told, or the streamed body's size
    QList<kivo::MultipartPart> sentParts;
    QList<std::pair<qint64, qint64>> progress; // sent, total
    std::function<void(qint64)> onProgress;
    QList<int> answers; // statuses, 0 for a failure
    kivo::HeaderList answerHeaders;
    QByteArray answerHead; // the last hop's heads as read
    QByteArray answerBody;
    QStringList failures;
    qint64 elapsedMs = -1;
};

// Sends one request and returns the failure's description, or "" when it went through.
QString failureOf(const std::function<void(kivo::XmlHttp &)> &request);

// Every byte value, in an order no two slices repeat; at least the size a
// file is streamed from, plus extra.
QByteArray largeBody(qsizetype extra = 12345);
// POST with a multipart content type and the body moved in.
void post(
    kivo::XmlHttp &http, const QString &url, QByteArray body, const QString &method = QStringLiteral("POST"));

// Writes an answer a few bytes at a time, each piece in its own turn of the
// event loop, so the client sees it cut at every kind of place.
void trickle(QTcpSocket *socket, const QByteArray &answer, qsizetype at, bool closeAfter);

// Reads each request's head, counts its body away without keeping it (quick
// even for large bodies) and then lets the test answer on the socket.
class SinkServer : public QObject
{
public:
    using Answer = std::function<void(QTcpSocket *)>;

    SinkServer();
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    QString baseUrl(const QString &host = QStringLiteral("127.0.0.1")) const;
    void setAnswer(Answer answer) { m_answer = std::move(answer); }

    QList<QByteArray> heads; // request line and headers of each request
    QList<qint64> bodySizes;
    QList<QByteArray> bodyHashes; // SHA-256 of each body as far as it came

private:
    void serve(QTcpSocket *socket);

    QTcpServer m_server;
    Answer m_answer;
};

} // namespace kivotest
