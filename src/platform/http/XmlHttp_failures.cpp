// SPDX-License-Identifier: MIT
// XmlHttp's messages: one for each way a request can fail.
#include "platform/http/HttpExchange.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Turns a failed request into the one message shown for it. The exchange's own outcome decides
// first; a plain failure is then told apart by libcurl's result code, refined by the tunnel
// status, the certificate check and the error report. Each message gives the address as
// m_shownUrl, and a separate step replaces longer spellings of it and secret values in a text. The
// host carries a port only where the address spells one out: port() is -1 otherwise.
QString hostOf(const QUrl &url)
{
    return url.port() == -1 ? url.host() : u"%1:%2"_s.arg(url.host()).arg(url.port());
}

} // namespace

// One message per cause, naming the host (and the proxy when it failed),
// built from libcurl's codes: its own texts are English and may quote a
// proxy's address whole, password included.
QString XmlHttp::failureText(const HttpExchange &exchange, int outcome, const QUrl &url) const
{
    const QString host = hostOf(url);
    // The outcome travels as an int because the header only forward-declares HttpExchange and so
    // cannot name its nested enum. Only Failed goes on to libcurl's code below.
    switch (HttpExchange::Outcome(outcome)) {
    case HttpExchange::Outcome::Answered:
        return {};
    case HttpExchange::Outcome::Aborted:
        return u"请求已中止：%1"_s.arg(m_shownUrl);
    case HttpExchange::Outcome::TimedOut:
        return u"%1 在 %2 秒的时间限制内没有应答"_s.arg(m_shownUrl).arg(timeoutSeconds());
    case HttpExchange::Outcome::TooLarge:
        return tooLargeText(kivoConfig().maxAnswerBytes());
    case HttpExchange::Outcome::OutOfMemory:
        return u"来自 %1 的应答超出了可用内存"_s.arg(m_shownUrl);
    case HttpExchange::Outcome::BodyFailed:
        return u"%1（%2）"_s.arg(exchange.bodyFailure(), m_shownUrl);
    case HttpExchange::Outcome::BadLength:
        return u"来自 %1 的应答声明的长度无法使用（%2）"_s.arg(host, m_shownUrl);
    case HttpExchange::Outcome::Failed:
        break;
    }
    const QString peer = exchange.failedPeer();
    // A peer whose name differs from the address's host is taken for the proxy: for host
    // "example", "proxy:3128" is one and "EXAMPLE:443" is not. An empty peer counts as no proxy,
    // so the host is named instead.
    const bool peerIsProxy
        = !peer.isEmpty() && peer.section(u':', 0, 0).compare(url.host(), Qt::CaseInsensitive) != 0;
    const long tunnel = exchange.connectCode();
    switch (exchange.result()) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"找不到主机 %1（%2）"_s.arg(url.host(), m_shownUrl);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return u"找不到代理服务器 %1（%2）"_s.arg(peer, m_shownUrl);
    case CURLE_COULDNT_CONNECT:
        if (peerIsProxy)
            return u"无法连接代理服务器 %1：连接被拒绝（%2）"_s.arg(peer, m_shownUrl);
        return u"%1 连接被拒绝（%2）"_s.arg(host, m_shownUrl);
    case CURLE_OPERATION_TIMEDOUT:
        return u"%1 在 %2 秒的时间限制内没有应答"_s.arg(m_shownUrl).arg(timeoutSeconds());
    case CURLE_PEER_FAILED_VERIFICATION: {
        const long verified = exchange.verifyResult();
        if (verified == 9 || verified == 10) // X509_V_ERR_CERT_NOT_YET_VALID, _HAS_EXPIRED
            return u"%1 的证书已过期或尚未生效（%2）"_s.arg(url.host(), m_shownUrl);
        // The name is libcurl's own check: the chain itself passed.
        if (verified == 62 || exchange.errorReport().contains("subject name"))
            return u"证书上的名字与主机 %1 不符（%2）"_s.arg(url.host(), m_shownUrl);
        return u"%1 的证书不是由受信任的机构签发的（%2）"_s.arg(url.host(), m_shownUrl);
    }
    case CURLE_SSL_CONNECT_ERROR:
        return u"与 %1 的 TLS 握手失败：服务器可能不支持 TLS 1.2 或更新的版本（%2）"_s.arg(
            url.host(), m_shownUrl);
    case CURLE_SSL_CACERT_BADFILE:
        return u"无法读取证书机构文件（caFile、SSL_CERT_FILE 或 SSL_CERT_DIR）（%1）"_s.arg(m_shownUrl);
    case CURLE_FILESIZE_EXCEEDED:
        return tooLargeText(kivoConfig().maxAnswerBytes());
    case CURLE_PARTIAL_FILE:
        if (exchange.headCutShort())
            return u"来自 %1 的应答不完整：连接在应答头结束前关闭"_s.arg(m_shownUrl);
        return u"来自 %1 的应答不完整：连接在应答结束前关闭"_s.arg(m_shownUrl);
    case CURLE_GOT_NOTHING:
        return u"%1 关闭了连接，没有应答（%2）"_s.arg(host, m_shownUrl);
    case CURLE_PROXY:
        return u"代理服务器 %1 拒绝建立到 %2 的连接（%3）"_s.arg(exchange.connectedPeer(), host, m_shownUrl);
    // Without a status no answer had begun, so the code falls through to the general message.
    case CURLE_BAD_FUNCTION_ARGUMENT: // libcurl's chunk reader says so of "0x3"
        if (exchange.status() > 0)
            return u"来自 %1 的应答格式错误或不完整（%2）"_s.arg(host, m_shownUrl);
        break;
    case CURLE_RECV_ERROR:
        // Must come before the range test below, which 407 would also pass.
        if (tunnel == 407)
            return u"代理服务器 %1 要求身份验证（%2）"_s.arg(exchange.connectedPeer(), m_shownUrl);
        // A tunnel status of 403 ends here, while 0 or 200 goes on to the malformed answer. The
        // address is filled in last, so a percent escape in it cannot be taken for a placeholder.
        if (tunnel >= 300)
            return u"代理服务器 %1 拒绝建立到 %2 的通道：HTTP %3（%4）"_s
                .arg(exchange.connectedPeer(),
                    u"%1:%2"_s.arg(url.host()).arg(url.port(url.scheme() == u"https" ? 443 : 80)))
                .arg(tunnel)
                .arg(m_shownUrl);
        return u"来自 %1 的应答格式错误或不完整（%2）"_s.arg(host, m_shownUrl);
    // One libcurl code covers several bad replies; only the report's wording singles out an
    // unusable length.
    case CURLE_WEIRD_SERVER_REPLY:
        if (exchange.errorReport().toLower().contains("content-length"))
            return u"来自 %1 的应答声明的长度无法使用（%2）"_s.arg(host, m_shownUrl);
        return u"来自 %1 的应答不是有效的 HTTP 应答（%2）"_s.arg(host, m_shownUrl);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return u"来自 %1 的应答不是有效的 HTTP 应答（%2）"_s.arg(host, m_shownUrl);
    case CURLE_SEND_ERROR:
        return u"向 %1 发送请求失败：连接已断开（%2）"_s.arg(host, m_shownUrl);
    default:
        break;
    }
    // curl_easy_strerror gives a fixed text per code, so unlike the error report it quotes nothing
    // from the request.
    return u"请求 %1 失败：%2（%3）"_s.arg(
        host, QString::fromLatin1(curl_easy_strerror(exchange.result())), m_shownUrl);
}

// A message names where the request went, never a query value, a user or a
// password.
QString XmlHttp::withoutSecrets(QString text) const
{
    if (text.isEmpty())
        return text;
    // The text may hold the address in any of these spellings. They are replaced before the single
    // values, since masking a value first would keep the whole address from matching.
    const QStringList forms = { m_url, QString::fromLatin1(wireAddress(m_url)), m_target.toString(),
        m_target.toDisplayString(), m_target.toString(QUrl::FullyEncoded) };
    // The length test also skips an empty form, which replace() would match between all
    // characters.
    for (const QString &form : forms)
        if (form.size() > m_shownUrl.size())
            text.replace(form, m_shownUrl);
    QStringList secrets;
    // Cuts at the first "=" only: "a=1&sign=ab=cd12" gives "1", too short to be masked, and
    // "ab=cd12", which is.
    for (const QString &pair : m_url.section(u'?', 1).split(u'&'))
        secrets.append(pair.section(u'=', 1));
    // Both spellings are needed: "p%40ss12" may also appear as "p@ss12".
    secrets.append(m_target.password(QUrl::FullyDecoded));
    secrets.append(m_target.password(QUrl::FullyEncoded));
    secrets.append(m_target.userName(QUrl::FullyDecoded));
    // Shorter values ("json", "1", "null") are not secrets, and replacing them
    // would garble the rest of the text.
    for (const QString &secret : std::as_const(secrets))
        if (secret.size() >= 6)
            text.replace(secret, u"***"_s);
    return text;
}

QString XmlHttp::tooLargeText(qint64 cap) const
{
    // Undoes the shift in maxAnswerBytes(): 268435456 bytes show as 256.
    return u"来自 %1 的应答大于 %2 MB（maxAnswerMB），没有读取"_s.arg(m_shownUrl).arg(cap >> 20);
}

} // namespace kivo
