// SPDX-License-Identifier: MIT
#include "platform/ProxyEnvironment.h"

#include "platform/WireAddress.h"

#include <QHostAddress>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Picks the network proxy for one connection from environment variables. The variable named for
// the scheme is tried first, then the all_proxy pair, and a host matched by the no_proxy list goes
// direct whatever the others say. What remains is parsed as a URL and turned into an HTTP or
// SOCKS5 proxy with its credentials. The factory at the end feeds Qt's queries through the same
// function, and since nothing is cached, a changed variable takes effect at the next query.
QByteArray environment(const char *lower, const char *upper)
{
    QByteArray value = qgetenv(lower).trimmed();
    if (value.isEmpty())
        value = qgetenv(upper).trimmed();
    return value;
}

bool bypassesProxy(const QString &host, int port)
{
    const QByteArray list = environment("no_proxy", "NO_PROXY");
    const QHostAddress hostAddress(host);
    for (const QByteArray &raw : list.split(',')) {
        QString entry = QString::fromLatin1(raw.trimmed()).toLower();
        if (entry.isEmpty())
            continue;
        if (entry == u"*")
            return true;
        if (entry.contains(u'/')) {
            const auto subnet = QHostAddress::parseSubnet(entry);
            if (!hostAddress.isNull() && subnet.second >= 0 && hostAddress.isInSubnet(subnet))
                return true;
            continue;
        }
        int entryPort = -1;
        // Finds the colon before a port. "[::1]:8080" gives 4 + 1 = 5, and a bracketed entry
        // without a port gives -1 + 1 = 0, which the test below rejects. Several colons without
        // brackets mean a bare IPv6 address, so no port is split off.
        const qsizetype portColon = entry.startsWith(u'[')
            ? entry.indexOf(u"]:") + 1
            : (entry.count(u':') == 1 ? entry.indexOf(u':') : -1);
        if (portColon > 0) {
            entryPort = entry.mid(portColon + 1).toInt();
            entry.truncate(portColon);
        }
        if (entry.startsWith(u'[') && entry.endsWith(u']'))
            entry = entry.mid(1, entry.size() - 2);
        if (entryPort >= 0 && entryPort != port)
            continue;
        const QHostAddress entryAddress(entry);
        // Once either side is an address, only equality counts; suffix matching is for names.
        if (!entryAddress.isNull() || !hostAddress.isNull()) {
            if (entryAddress.isEqual(hostAddress))
                return true;
            continue;
        }
        if (entry.startsWith(u"*."))
            entry.remove(0, 1);
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (host == entry || host.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

} // namespace

QNetworkProxy proxyFor(const QString &scheme, const QString &host, int port, QString *problem)
{
    QByteArray setting;
    if (scheme == u"https")
        setting = environment("https_proxy", "HTTPS_PROXY");
    else if (scheme == u"http")
        setting = environment("http_proxy", "HTTP_PROXY");
    if (setting.isEmpty())
        setting = environment("all_proxy", "ALL_PROXY");
    // no_proxy entries may carry a port, so an unset one needs its scheme's default before the
    // comparison.
    if (port < 0)
        port = scheme == u"https" ? 443 : 80;
    if (setting.isEmpty() || bypassesProxy(host.toLower(), port))
        return QNetworkProxy(QNetworkProxy::NoProxy);

    const QString text = QString::fromLocal8Bit(setting);
    const QUrl url(text.contains(u"://") ? text : u"http://"_s + text, QUrl::StrictMode);
    const QString kind = url.scheme().toLower();
    QNetworkProxy proxy;
    if (url.isValid() && !url.host().isEmpty() && kind == u"http") {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80)));
    } else if (url.isValid() && !url.host().isEmpty() && (kind == u"socks5" || kind == u"socks5h")) {
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, url.host(), quint16(url.port(1080)));
        if (kind == u"socks5") // names are resolved here, only socks5h leaves them to the proxy
            proxy.setCapabilities(proxy.capabilities() & ~QNetworkProxy::HostNameLookupCapability);
    } else {
        if (problem)
            *problem = u"%2 地址的代理设置“%1”无法使用"_s.arg(shownAddress(text), scheme);
        // Qt refuses a caching-only proxy for these requests: they fail instead of going direct.
        return QNetworkProxy(QNetworkProxy::FtpCachingProxy, u"unusable-proxy.invalid"_s);
    }
    // Credentials are percent-encoded in the URL: "p%40ss" must reach the proxy as "p@ss".
    proxy.setUser(url.userName(QUrl::FullyDecoded));
    proxy.setPassword(url.password(QUrl::FullyDecoded));
    return proxy;
}

QList<QNetworkProxy> EnvironmentProxyFactory::queryProxy(const QNetworkProxyQuery &query)
{
    // proxyFor() compares schemes in lower case. No problem text is wanted here, as an unusable
    // setting still yields a proxy that fails.
    return { proxyFor(query.protocolTag().toLower(), query.peerHostName(), query.peerPort(), nullptr) };
}

} // namespace kivo
