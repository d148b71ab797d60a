// SPDX-License-Identifier: MIT
#pragma once

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>

namespace kivo {

// The proxy for one connection as the usual environment variables ask for it
// (http_proxy, https_proxy, all_proxy, no_proxy, lower case first). A setting
// we cannot follow is a problem (described in *problem), not a reason to go
// direct: the proxy returned then makes the request fail.
QNetworkProxy proxyFor(const QString &scheme, const QString &host, int port, QString *problem);

// Asked again for every connection, redirects included, so each host gets its
// own no_proxy decision.
class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;
};

} // namespace kivo
