// SPDX-License-Identifier: MIT
#pragma once

// The real kivo-cli executable, run by a test to its end, and what it wrote.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <QEventLoop>

namespace kivotest {

struct CliResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline QString cliBinary()
{
    return qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-cli");
}

inline CliResult runCli(const QStringList &arguments, const QString &program = cliBinary())
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    CliResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.closeWriteChannel();
    process.waitForFinished(120000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline QByteArray fetchUrl(QNetworkAccessManager &network, const QUrl &url, const QByteArray *form = nullptr)
{
    QNetworkRequest request(url);
    QNetworkReply *reply = nullptr;
    if (form) {
        request.setHeader(
            QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        reply = network.post(request, *form);
    } else {
        reply = network.get(request);
    }
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

// What a person does in the browser: opens the authorization page, presses
// its "授权" button and reads the code off the answer.
inline QString codeFromAuthorizationPage(const QString &address)
{
    QNetworkAccessManager network;
    const QUrl pageUrl(address);
    const QString page = QString::fromUtf8(fetchUrl(network, pageUrl));
    static const QRegularExpression form(QStringLiteral("<form method=\"post\" action=\"([^\"]+)\">"));
    static const QRegularExpression hidden(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]+)\" value=\"([^\"]*)\">"));
    static const QRegularExpression allow(
        QStringLiteral("<button type=\"submit\" name=\"([^\"]+)\" value=\"([^\"]+)\"[^>]*>授权</button>"));
    const QRegularExpressionMatch action = form.match(page);
    const QRegularExpressionMatch button = allow.match(page);
    if (!action.hasMatch() || !button.hasMatch())
        return {};
    QUrlQuery fields;
    for (const QRegularExpressionMatch &input : hidden.globalMatch(page))
        fields.addQueryItem(input.captured(1), input.captured(2));
    fields.addQueryItem(button.captured(1), button.captured(2));
    const QByteArray body = fields.query(QUrl::FullyEncoded).toUtf8();
    static const QRegularExpression code(QStringLiteral("<span id=\"verifier\">([0-9]+)</span>"));
    return code.match(QString::fromUtf8(fetchUrl(network, pageUrl.resolved(QUrl(action.captured(1))), &body)))
        .captured(1);
}

} // namespace kivotest
