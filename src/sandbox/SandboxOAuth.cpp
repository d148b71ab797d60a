// SPDX-License-Identifier: MIT
// The OAuth 1.0 endpoints and the OAuth 2 exchange.
#include "sandbox/Sandbox.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Leads a client through the token exchange, one endpoint per step. requestToken() issues a
// request token, authorize() lets the user grant it and gives it a verification code,
// accessToken() trades token and code for an access token, and oauth2Token() issues an OAuth 2
// token to the holder of an access token. Nothing is kept in between but the tokens in m_store, so
// each step finds its predecessor's result there. authorize() and accessToken() both fetch the
// request token through liveRequestToken(), which enforces its expiry.
QByteArray formAnswer(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &p : pairs) {
        if (!out.isEmpty())
            out.append('&');
        out += p.first.toUtf8() + '=' + p.second.toUtf8();
    }
    return out;
}

// Wraps body in the common HTML frame. The title is escaped here but body is inserted as it is, so
// callers escape the values they put into it.
QByteArray page(const QString &title, const QString &body)
{
    return (u"<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>"_s
        + htmlEscape(title)
        + u"</title>\n<style>body{font-family:sans-serif;max-width:36em;margin:3em auto;line-height:1.6}"
          u"button{font-size:1.1em;padding:.4em 1.6em;margin-right:1em}"
          u"#verifier{font:bold 2em monospace;letter-spacing:.1em;background:#eef;padding:.1em .4em}</style>"
          u"</head>\n<body>\n"_s
        + body + u"\n</body></html>\n"_s)
        .toUtf8();
}

} // namespace

// Has three outcomes: an unknown token gives an empty result, a live one is returned, and an
// expired one is deleted and refused. A second try with the expired token finds it unknown.
std::optional<RequestToken> Sandbox::liveRequestToken(const QString &text)
{
    std::optional<RequestToken> token = m_store.requestToken(text);
    if (!token || !token->expiredAt(now()))
        return token;
    // Must come before the refusals, which do not return.
    m_store.removeRequestToken(text);
    // An empty verifier means the user never granted the token, so the message names the time
    // allowed for authorizing; otherwise the one for exchanging applies.
    if (token->verifier.isEmpty())
        refuse(Err::TokenExpired,
            u"the request token expired: it was not authorized within %1 minutes; start again with step 1 "
            u"(request_token)"_s.arg(RequestToken::kAuthorizeSeconds / 60),
            401);
    refuse(Err::TokenExpired,
        u"the request token expired: it was not exchanged within %1 minutes of its issue; start again with "
        u"step 1 (request_token)"_s.arg(RequestToken::kExchangeSeconds / 60),
        401);
}

HttpResponse Sandbox::requestToken(const HttpRequest &request)
{
    const Parameters params = requestParameters(request);
    requireParameters(params, { "oauth_callback" });
    // No token exists yet at this step, so the signature is checked with an empty token secret.
    checkSigned(request, params, QByteArray());

    RequestToken token;
    token.token = issuedToken(now());
    token.secret = randomHex(32);
    token.consumerKey = m_config.app.key;
    // Kept for authorize(), which turns a web address into the link back to the application.
    token.callback = QString::fromUtf8(firstValue(params, "oauth_callback"));
    token.issued = now();
    m_store.addRequestToken(token);
    return HttpResponse::text(formAnswer({ { u"oauth_token"_s, token.token },
        { u"oauth_token_secret"_s, token.secret }, { u"oauth_callback_confirmed"_s, u"true"_s } }));
}

// GET shows the consent page for a request token; POST (the page's form)
// grants or denies it and shows the verification code.
HttpResponse Sandbox::authorize(const HttpRequest &request)
{
    const Parameters params = requestParameters(request);
    const bool post = request.method == "POST";
    // HEAD is handled like GET.
    if (!post && request.method != "GET" && request.method != "HEAD")
        refuse(Err::WrongHttpMethod, u"/cgi-bin/authorize answers GET and POST"_s, 405);
    requireParameters(params, { "oauth_token" });
    const QString tokenText = QString::fromUtf8(firstValue(params, "oauth_token"));
    std::optional<RequestToken> token = liveRequestToken(tokenText);
    if (!token)
        refuse(Err::UnknownToken,
            u"the request token \"%1\" is unknown or was already used; start again with step 1 "
            u"(request_token)"_s.arg(tokenText),
            404);

    const QString appName = htmlEscape(m_config.app.name);
    const QString user = htmlEscape(m_config.user);
    // A GET for a token that was granted already skips the consent page and shows its code again
    // further down.
    if (!post && token->verifier.isEmpty()) {
        // arg() with several arguments fills all places in one pass, so a %2 inside the
        // application's name stays text. The hidden field carries the token into the POST.
        return HttpResponse::html(page(u"授权"_s,
            u"<h1>授权应用</h1>\n<p>应用 <b>%1</b>（App Key <code>%2</code>）请求访问你的微博帐号 "
            u"<b>%3</b>：发表微博、"
            u"读取时间线和资料。</p>\n<form method=\"post\" action=\"/cgi-bin/authorize\">\n"
            u"<input type=\"hidden\" name=\"oauth_token\" value=\"%4\">\n"
            u"<button type=\"submit\" name=\"action\" value=\"allow\" id=\"allow\">授权</button>\n"
            u"<button type=\"submit\" name=\"action\" value=\"deny\" id=\"deny\">拒绝</button>\n</form>\n"
            u"<p><small>kivo-sandbox：本地模拟的开放平台，不需要登录。</small></p>"_s.arg(
                appName, htmlEscape(token->consumerKey), user, htmlEscape(token->token))));
    }

    // Tested before the verifier, so denying also ends a token that was granted earlier; the later
    // exchange then finds it unknown.
    if (post && firstValue(params, "action") == "deny") {
        m_store.removeRequestToken(tokenText);
        return HttpResponse::html(page(u"已拒绝"_s,
            u"<h1>已拒绝</h1>\n<p id=\"denied\">你拒绝了应用 <b>%1</b> 的授权请求，"
            u"这个 request token 已作废。</p>"_s.arg(appName)));
    }
    // The code is made once per token. Reloading the page or sending the form again shows the same
    // code instead of replacing one the user may have copied.
    if (token->verifier.isEmpty()) {
        token->verifier = randomDigits(6);
        // The local copy serves the page below; the stored one is what accessToken() compares
        // with.
        m_store.setVerifier(token->token, token->verifier);
    }

    QString back;
    // Only a web address becomes a link. With another callback, such as oob, back stays empty and
    // the user copies the code by hand.
    if (token->callback.startsWith(u"http://"_s) || token->callback.startsWith(u"https://"_s)) {
        QString url = token->callback;
        // A callback ending in /cb?x=1 continues with &oauth_token=, one ending in /cb with
        // ?oauth_token=.
        url += (url.contains(u'?') ? u'&' : u'?') + u"oauth_token="_s + token->token + u"&oauth_verifier="_s
            + token->verifier;
        back = u"<p><a id=\"callback\" href=\"%1\">返回应用</a></p>"_s.arg(htmlEscape(url));
    }
    return HttpResponse::html(page(u"授权成功"_s,
        u"<h1>授权成功</h1>\n<p>你已授权应用 <b>%1</b>。验证码：</p>\n<p><span "
        u"id=\"verifier\">%2</span></p>\n"
        u"<p>把验证码填入「请输入网页中的验证码」，再点「3.获取access_token」。</p>\n%3"_s.arg(
            appName, token->verifier, back)));
}

// Nothing is changed until the signature, the grant and the code have all been checked. A wrong
// code leaves the request token in place, so the exchange can be tried again until it expires.
HttpResponse Sandbox::accessToken(const HttpRequest &request)
{
    const Parameters params = requestParameters(request);
    requireParameters(params, { "oauth_token", "oauth_verifier" });
    // The program also sends the request-token secret in the query; it is not
    // part of what it signs, so it is left out of the base string.
    const RequestToken token = signedWithToken<RequestToken>(request, params,
        [this](const QString &text) { return liveRequestToken(text); },
        u"the request token \"%1\" is unknown or was already exchanged; start again with step 1"_s,
        { "oauth_token_secret" });
    if (token.consumerKey != m_config.app.key)
        refuse(Err::UnknownToken, u"the request token belongs to another application"_s, 401);
    // Comes before the comparison, which would otherwise hold the sent code against an empty one
    // and report a wrong code where the grant is missing.
    if (token.verifier.isEmpty())
        refuse(Err::NotAuthorized,
            u"the request token has not been authorized yet; open the authorization page (step 2) first"_s,
            401);
    const QString verifier = QString::fromUtf8(firstValue(params, "oauth_verifier"));
    if (verifier != token.verifier)
        refuse(Err::WrongVerifier,
            u"oauth_verifier \"%1\" is not the verification code shown on the authorization page"_s.arg(
                verifier),
            401);

    AccessToken access;
    access.token = issuedToken(now());
    access.secret = randomHex(32);
    access.consumerKey = token.consumerKey;
    access.issued = now();
    // Removing the request token makes it good for one exchange; a repeated request is refused as
    // unknown.
    m_store.removeRequestToken(token.token);
    m_store.addAccessToken(access);
    return HttpResponse::text(formAnswer({ { u"oauth_token"_s, access.token },
        { u"oauth_token_secret"_s, access.secret }, { u"name"_s, m_config.user } }));
}

// The request is signed with the access token's secret. The access token is kept, so a client can
// come back here for a new OAuth 2 token when the old one expires.
HttpResponse Sandbox::oauth2Token(const HttpRequest &request)
{
    const Parameters params = requestParameters(request);
    const AccessToken access = signedWithAccessToken(request, params);
    if (access.consumerKey != m_config.app.key)
        refuse(Err::UnknownToken, u"the access token belongs to another application"_s, 401);

    OAuth2Token token;
    token.token = randomHex(32);
    token.refreshToken = randomHex(32);
    token.consumerKey = access.consumerKey;
    token.accessToken = access.token;
    token.issued = now();
    // Copied into the token, so authorizeApiCall() works out its expiry from the token's own
    // issued and lifetime.
    token.lifetime = m_config.oauth2Lifetime;
    m_store.addOAuth2Token(token);
    // expiretime is a duration in seconds, not a point in time: with the default configuration it
    // is 7200 whenever the token is issued.
    return ok(QJsonObject { { u"accesstoken"_s, token.token }, { u"expiretime"_s, token.lifetime },
        { u"refreshtoken"_s, token.refreshToken }, { u"name"_s, m_config.user } });
}

} // namespace sandbox
