// SPDX-License-Identifier: MIT
#include "Sandbox.h"

#include "JsonText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace sandbox {

// Eight digits from each word the system's generator gives, asked for at once.
QString randomHex(int length)
{
    static const char hex[] = "0123456789abcdef";
    // Rounded up: 24 digits take 3 words, 25 take 4. Digit i is four bits of word i / 8, the
    // lowest first, so digit 10 is word 1 shifted right by 8.
    QVarLengthArray<quint32, 8> words((length + 7) / 8);
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString out(length, Qt::Uninitialized);
    QChar *to = out.data();
    for (int i = 0; i < length; ++i)
        to[i] = QLatin1Char(hex[(words[i / 8] >> (4 * (i % 8))) & 15]);
    return out;
}

// Tokens are the keys of their tables: issued in the order of their keys, new
// rows fill the last page instead of a random one each, which every
// checkpoint wrote back (1.5 pages an access token exchange at 70,000 tokens,
// 0.1 so). What signs stays the secret, wholly random.
QString issuedToken(qint64 now)
{
    // Padding to eight digits makes the order of the text the order of the numbers: 1700000000
    // gives "6553f100", and 1 gives "00000001". With the 24 random digits a token has 32; those
    // issued within one second have no order among themselves.
    return QString::number(quint32(now), 16).rightJustified(8, u'0') + randomHex(24);
}

QString randomDigits(int length)
{
    QString out;
    // Drawn digit by digit as text, so leading zeros are kept and the length is always the one
    // asked for.
    for (int i = 0; i < length; ++i)
        out.append(QLatin1Char(char('0' + QRandomGenerator::system()->bounded(10))));
    return out;
}

QString htmlEscape(const QString &text)
{
    // Qt replaces <, >, & and the double quote but not the single quote, so an attribute holding
    // this text has to stand in double quotes.
    return text.toHtmlEscaped();
}

// The secret is read from m_config because config has already been moved from. Members are
// initialised in the order of their declaration, so m_config has to stay declared before
// m_appSecret.
Sandbox::Sandbox(SandboxStore &store, SandboxConfig config)
    : m_store(store)
    , m_config(std::move(config))
    , m_appSecret(m_config.app.secret.toUtf8())
{
}

qint64 Sandbox::now() const
{
    return QDateTime::currentSecsSinceEpoch() + m_config.nowOffset;
}

namespace {

// errcode and msg first, where a person reading the raw answer looks first;
// each value as it stands inside the answer (already written so), nested
// lines indented once more.
HttpResponse answerText(
    Err err, const QString &msg, const QList<QPair<QString, QByteArray>> &more, int status)
{
    // An estimate for reserve() alone: a UTF-16 unit takes at most three bytes in UTF-8. Escapes
    // may need more, and then the buffer simply grows.
    qsizetype size = 64 + msg.size() * 3;
    for (const auto &member : more)
        size += member.first.size() * 3 + member.second.size() + 12;
    QByteArray body;
    body.reserve(size);
    body.append("{\n    \"errcode\": ").append(QByteArray::number(int(err))).append(",\n    \"msg\": ");
    appendJsonString(body, msg);
    for (const auto &member : more) {
        body.append(",\n    ");
        appendJsonString(body, member.first);
        body.append(": ").append(member.second);
    }
    body.append("\n}\n");
    HttpResponse r = HttpResponse::json(body, status);
    r.headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
    return r;
}

HttpResponse answer(Err err, const QString &msg, const QList<QPair<QString, QJsonValue>> &more, int status)
{
    QList<QPair<QString, QByteArray>> written;
    written.reserve(more.size());
    // Depth 1, because the members stand one level inside the answer's own braces.
    for (const auto &member : more)
        written.append({ member.first, jsonText(member.second, 1) });
    return answerText(err, msg, written, status);
}

} // namespace

HttpResponse Sandbox::error(Err err, const QString &msg, int status, const QJsonObject &extra)
{
    QList<QPair<QString, QJsonValue>> more;
    // A QJsonObject is walked in the order of its keys, so the extra members follow errcode and
    // msg sorted by name. A key of either name would appear twice in the answer.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        more.append({ it.key(), it.value() });
    return answer(err, msg, more, status);
}

void Sandbox::refuse(Err err, const QString &msg, int status, const QJsonObject &extra)
{
    // Does not return, so code after a failed check never runs and callers need no return of their
    // own. handle() catches the exception, which means that this may be called only from work done
    // beneath route().
    throw Refused { error(err, msg, status, extra) };
}

// What answerText writes for it, the object written in place.
HttpResponse Sandbox::ok(const JsonObjectText &data)
{
    // The layout and the header are spelled out a second time here, so a change to answerText has
    // to be made in both places for the two overloads of ok() to look alike.
    QByteArray body;
    body.reserve(256);
    body.append("{\n    \"errcode\": 0,\n    \"msg\": \"ok\",\n    \"data\": ");
    data.appendTo(body, 1);
    body.append("\n}\n");
    HttpResponse r = HttpResponse::json(body, 200);
    r.headers.append({ QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store") });
    return r;
}

HttpResponse Sandbox::ok(const QJsonValue &data)
{
    return answer(Err::Ok, u"ok"_s, { { u"data"_s, data } }, 200);
}

HttpResponse Sandbox::refusal(int status, const QByteArray &message)
{
    // A status not listed below, such as the 431 or 505 of RequestParser, keeps this code while
    // the answer still carries the status itself.
    Err err = Err::MalformedRequest;
    if (status == 413)
        err = Err::BodyTooLarge;
    else if (status == 503)
        err = Err::Busy;
    else if (status == 507)
        err = Err::StorageFailed;
    else if (status == 500)
        err = Err::InternalError;
    return error(err, QString::fromUtf8(message), status);
}

HttpResponse Sandbox::handle(const HttpRequest &request)
{
    HttpResponse response;
    m_store.beginRequest();
    try {
        response = route(request);
    } catch (const Refused &refused) {
        // A refusal counts as a finished request: it goes on to endRequest(true) just as a success
        // does. Only a StoreError ends the request with false, and its answer replaces whatever
        // route() was preparing.
        response = refused.response;
    } catch (const StoreError &e) {
        m_store.endRequest(false);
        std::fprintf(stderr, "kivo-sandbox: %s: %s\n", qPrintable(m_store.databasePath()), e.what());
        return error(Err::StorageFailed,
            u"the sandbox could not read or save its state in %1: %2"_s.arg(
                m_store.databasePath(), QString::fromUtf8(e.what())),
            500);
    }
    m_store.endRequest(true);
    return response;
}

bool Sandbox::commit(QString *error)
{
    return m_store.commit(error);
}

bool Sandbox::sweep(QString *error)
{
    try {
        m_store.sweep(now());
    } catch (const StoreError &e) {
        // A sweep may break off halfway; it is rolled back so that a later commit does not save
        // part of it.
        m_store.rollback();
        *error = QString::fromUtf8(e.what());
        return false;
    }
    return m_store.commit(error);
}

HttpResponse Sandbox::route(const HttpRequest &request)
{
    // Decoded for choosing the handler only. checkSigned builds its base string from the raw
    // request.path(), since that is what a client signs.
    const QString path = QString::fromUtf8(percentDecode(request.path()));
    const bool get = request.method == "GET" || request.method == "HEAD";
    auto onlyGet = [&] {
        if (!get)
            refuse(Err::WrongHttpMethod, u"%1 answers GET only"_s.arg(path), 405);
    };

    if (path == u"/"_s || path == u"/index.html"_s) {
        onlyGet();
        return homePage(request);
    }
    if (path.startsWith(u"/pic/"_s)) {
        onlyGet();
        return picture(path.mid(5).toUtf8());
    }
    // Matched with and without the slash so that a path like "/docs" does not land here. docPage
    // gets the whole path, whereas picture and api get what follows their five-character prefix.
    if (path == u"/doc"_s || path.startsWith(u"/doc/"_s)) {
        onlyGet();
        return docPage(path.toUtf8());
    }
    static const QHash<QString, Endpoint> endpoints {
        { u"/cgi-bin/request_token"_s, &Sandbox::requestToken },
        { u"/cgi-bin/authorize"_s, &Sandbox::authorize },
        { u"/cgi-bin/access_token"_s, &Sandbox::accessToken },
        { u"/api/auth/get_oauth2_token"_s, &Sandbox::oauth2Token },
    };
    // value() gives a null member pointer for a path that is not in the table. This lookup must
    // come before the "/api/" prefix test, which would otherwise take "/api/auth/get_oauth2_token"
    // as well.
    if (const Endpoint endpoint = endpoints.value(path))
        return (this->*endpoint)(request);
    if (path.startsWith(u"/api/"_s))
        return api(request, path.mid(5).toUtf8());
    return error(Err::NotFound, u"nothing is served at %1"_s.arg(path), 404);
}

Sandbox::RequestParameters Sandbox::readParameters(const HttpRequest &request)
{
    // The parameters refer to the request's bytes: they live no longer than its handling.
    RequestParameters sources;
    sources.query = parseParametersInPlace(request.query());
    const QByteArray type = request.header("Content-Type").trimmed().toLower();
    // Only the start is compared, so a "; charset=UTF-8" behind the type does no harm. formBody is
    // set from the type alone; the body is not read as a form for a GET.
    sources.formBody = type.startsWith("application/x-www-form-urlencoded");
    if (request.method != "GET" && sources.formBody)
        sources.form = parseParametersInPlace(request.body);
    sources.authorization = parseAuthorizationHeader(request.header("Authorization"));
    return sources;
}

Parameters Sandbox::requestParameters(const HttpRequest &request) const
{
    return readParameters(request).all();
}

void Sandbox::requireParameters(const Parameters &params, const QList<QByteArrayView> &names) const
{
    // Presence is all that is tested: "oauth_nonce=" passes here. The refusal names the first
    // missing parameter in the order of names.
    for (QByteArrayView name : names) {
        if (!contains(params, name))
            refuse(Err::MissingParameter, u"the parameter %1 is missing"_s.arg(QString::fromUtf8(name)));
    }
}

void Sandbox::checkSigned(const HttpRequest &request, const Parameters &params, const QByteArray &tokenSecret,
    const QList<QByteArray> &unsigned_)
{
    // Returning normally means that the request is accepted; each failed check leaves through
    // refuse(). Requiring the five names first lets the later steps read them with firstValue
    // without asking whether they are there.
    requireParameters(params,
        { "oauth_consumer_key", "oauth_nonce", "oauth_signature", "oauth_signature_method",
            "oauth_timestamp" });
    // One pass with a set: a request may carry any number of names.
    QSet<QByteArrayView> seen;
    // firstValue sees only the first of several equal names while the base string holds them all,
    // so a repeated oauth_ name would be ambiguous. Other names may repeat. The set holds views
    // into params, which outlives it.
    for (const auto &p : params) {
        if (!p.first.startsWith("oauth_"))
            continue;
        if (seen.contains(p.first))
            refuse(Err::MalformedRequest,
                u"the parameter %1 appears more than once"_s.arg(QString::fromUtf8(p.first)));
        seen.insert(p.first);
    }

    const QByteArray method = firstValue(params, "oauth_signature_method");
    if (method != "HMAC-SHA1")
        refuse(Err::UnsupportedMethod,
            u"oauth_signature_method is \"%1\"; only HMAC-SHA1 is accepted"_s.arg(QString::fromUtf8(method)));
    // The version may be left out; it is checked only when sent.
    if (contains(params, "oauth_version") && firstValue(params, "oauth_version") != "1.0")
        refuse(Err::UnsupportedMethod,
            u"oauth_version is \"%1\"; a signed request must say 1.0"_s.arg(
                QString::fromUtf8(firstValue(params, "oauth_version"))));

    const QString consumerKey = QString::fromUtf8(firstValue(params, "oauth_consumer_key"));
    if (consumerKey != m_config.app.key)
        refuse(Err::UnknownConsumer,
            u"oauth_consumer_key \"%1\" is no application registered here"_s.arg(consumerKey), 401);

    const QByteArray timestampText = firstValue(params, "oauth_timestamp");
    // Twelve digits at most keep toLongLong() and the subtraction below far from overflow. A sign
    // or a blank fails the digit test, so the number is never negative.
    bool digits = !timestampText.isEmpty() && timestampText.size() <= 12;
    for (char c : timestampText)
        digits = digits && c >= '0' && c <= '9';
    if (!digits)
        refuse(Err::TimestampOutOfWindow,
            u"oauth_timestamp \"%1\" is not a number of seconds"_s.arg(QString::fromUtf8(timestampText)),
            401);
    const qint64 timestamp = timestampText.toLongLong();
    const qint64 clock = now();
    // The limit itself is still accepted, in both directions: only a difference greater than
    // kWindow is refused.
    if (qAbs(timestamp - clock) > SandboxConfig::kWindow)
        refuse(Err::TimestampOutOfWindow,
            u"oauth_timestamp %1 is %2 seconds %3 the sandbox's clock (%4); at most %5 seconds either way "
            u"are "
            u"accepted"_s.arg(timestamp)
                .arg(qAbs(timestamp - clock))
                .arg(timestamp < clock ? u"behind"_s : u"ahead of"_s)
                .arg(clock)
                .arg(SandboxConfig::kWindow),
            401);

    const QByteArray nonce = firstValue(params, "oauth_nonce");
    // requireParameters let an empty nonce through, so it is caught here before a key is made of
    // it.
    if (nonce.isEmpty())
        refuse(Err::MissingParameter, u"oauth_nonce is empty"_s);
    // The key's bytes are the registered key's: they compared equal above.
    const QByteArray nonceId = nonceKey(firstValue(params, "oauth_consumer_key"), nonce);
    // Only looked up here; it is recorded after the signature has matched. Otherwise a request
    // with a wrong signature would use up the nonce, and the corrected one could not be sent with
    // it.
    if (m_store.nonces().used(nonceId, clock, SandboxConfig::kWindow))
        refuse(Err::NonceReused,
            u"oauth_nonce \"%1\" was already used by this application within the last %2 seconds"_s
                .arg(QString::fromUtf8(nonce))
                .arg(SandboxConfig::kWindow),
            401);

    Parameters signedParams;
    signedParams.reserve(params.size());
    // The signature cannot cover itself. The names in unsigned_ are left out of the signed text
    // only; the checks above have already applied to them.
    for (const auto &p : params) {
        if (p.first != "oauth_signature" && !unsigned_.contains(p.first))
            signedParams.append(p);
    }
    // The scheme is always "http" here, so the client has to sign an http URL, with the host it
    // sends and the path as escaped in the request.
    const QByteArray base = signatureBaseString(
        request.method, baseStringUri("http", request.host(), request.path()), signedParams);
    const QByteArray expected = hmacSha1Base64(signingKey(m_appSecret, tokenSecret), base);
    // The answer carries the sandbox's own base string, so that a client's developer can compare
    // it with theirs and find the first difference. The key is described by its form and its
    // secrets are not given; without a token secret it ends in '&'.
    if (firstValue(params, "oauth_signature") != expected)
        refuse(Err::BadSignature,
            u"oauth_signature does not match: the sandbox signed the text in base_string with HMAC-SHA1 and "
            u"the "
            u"key \"consumer secret&%1\""_s.arg(tokenSecret.isEmpty() ? u""_s : u"token secret"_s),
            401, { { u"base_string"_s, QString::fromUtf8(base) } });

    // Has to stay the last step, reached only when every check has passed.
    m_store.nonces().record(nonceId, timestamp, clock, SandboxConfig::kWindow);
}

} // namespace sandbox
