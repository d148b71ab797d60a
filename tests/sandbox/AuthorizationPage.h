// SPDX-License-Identifier: MIT
#pragma once

// The browser's side of the authorization, for the tests that walk the flow
// against the real sandbox.

#include "SandboxProcess.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace kivotest {

inline QByteArray fetch(QNetworkAccessManager &network, const QUrl &url, const QByteArray *form = nullptr)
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

// Does what a person does in the browser: opens the page, presses the
// "授权" button of its form, and reads the code off the answer.
inline QString codeFromAuthorizationPage(const QString &address)
{
    QNetworkAccessManager network;
    const QUrl pageUrl(address);
    const QString page = QString::fromUtf8(fetch(network, pageUrl));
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
    return verifierOf(fetch(network, pageUrl.resolved(QUrl(action.captured(1))), &body));
}

} // namespace kivotest
