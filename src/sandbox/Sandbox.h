// SPDX-License-Identifier: MIT
#pragma once

#include "HttpMessage.h"
#include "JsonText.h"
#include "OAuthRules.h"
#include "SandboxStore.h"

#include <QHash>
#include <QJsonObject>

#include <optional>

namespace sandbox {

// A call's own parameters in arrival order, each name once (its first
// occurrence): a handful, looked through rather than hashed.
using Values = QList<QPair<QByteArray, QByteArray>>;

// The errcode of every refusal; each names one thing that was wrong.
enum class Err {
    Ok = 0,
    MissingParameter = 1,
    UnknownConsumer = 2,
    UnsupportedMethod = 3, // signature method or OAuth version
    BadSignature = 4,
    TimestampOutOfWindow = 5,
    NonceReused = 6,
    UnknownToken = 7,
    NotAuthorized = 8,
    WrongVerifier = 9,
    TokenExpired = 10,
    MalformedRequest = 11,
    BodyTooLarge = 12,
    NotFound = 13,
    WrongHttpMethod = 14,
    BadParameter = 15,
    NoSuchPost = 16,
    StorageFailed = 17,
    InternalError = 18,
    Busy = 19, // try again later, as Retry-After says
};

struct SandboxConfig
{
    App app;
    qint64 oauth2Lifetime = 7200;
    qint64 nowOffset = 0; // seconds added to the machine's clock
    static constexpr qint64 kWindow = 600; // timestamps and nonces, seconds
    QString user = QStringLiteral("kivo_dev");
    QString nick = QStringLiteral("沙盒开发者");
};

// The platform: routes each request to its endpoint and checks it as the
// real service would. State lives in the store; what a request changed is
// committed with its turn of the server, before its answer goes out.
class Sandbox
{
public:
    Sandbox(SandboxStore &store, SandboxConfig config);

    HttpResponse handle(const HttpRequest &request);
    // Makes the changes of the requests handled since the last commit durable.
    bool commit(QString *error);
    // Forgets what the platform has forgotten by now; false when that could not be saved.
    bool sweep(QString *error);
    static HttpResponse refusal(int status, const QByteArray &message); // for the server's own refusals

    qint64 now() const;
    const SandboxConfig &config() const { return m_config; }

private:
    struct Refused
    {
        HttpResponse response;
    };

    HttpResponse route(const HttpRequest &request);
    using Endpoint = HttpResponse (Sandbox::*)(const HttpRequest &);

    // OAuth endpoints (SandboxOAuth.cpp)
    HttpResponse requestToken(const HttpRequest &request);
    HttpResponse authorize(const HttpRequest &request);
    HttpResponse accessToken(const HttpRequest &request);
    HttpResponse oauth2Token(const HttpRequest &request);

    // Checks a signed request: required parameters, method, consumer key,
    // timestamp, nonce and the signature made with tokenSecret; records the
    // nonce when all of that holds. Throws Refused.
    void checkSigned(const HttpRequest &request, const Parameters &params, const QByteArray &tokenSecret,
        const QList<QByteArray> &unsigned_ = {});
    void requireParameters(const Parameters &params, const QList<QByteArrayView> &names) const;
    // The token the request names in oauth_token, found by find, with the
    // request's signature checked against its secret; refused as unknown
    // (unknown names the call to start again with) when find has none.
    template <typename Token, typename Find>
    Token signedWithToken(const HttpRequest &request, const Parameters &params, Find find,
        const QString &unknown, const QList<QByteArray> &unsigned_ = {})
    {
        requireParameters(params, { "oauth_token" });
        const QString text = QString::fromUtf8(firstValue(params, "oauth_token"));
        const std::optional<Token> token = find(text);
        if (!token)
            refuse(Err::UnknownToken, unknown.arg(text), 401);
        checkSigned(request, params, token->secret.toUtf8(), unsigned_);
        return *token;
    }
    // A request token that is still live; one met expired is deleted and refused.
    std::optional<RequestToken> liveRequestToken(const QString &token);
    // A request's parameters by where they came from, each source read once.
    struct RequestParameters
    {
        Parameters query;
        Parameters form; // a form body of anything but GET
        Parameters authorization; // the Authorization header
        bool formBody = false;

        Parameters all() const
        {
            // Most requests carry theirs in one place: that list is shared, not copied.
            if (form.isEmpty() && authorization.isEmpty())
                return query;
            return query + form + authorization;
        }
    };
    static RequestParameters readParameters(const HttpRequest &request);
    Parameters requestParameters(const HttpRequest &request) const; // query, form body, Authorization

    // API calls (SandboxApi.cpp): api() checks what every call needs and hands
    // the call's parameters to its handler.
    HttpResponse api(const HttpRequest &request, const QByteArray &apiPath);
    QString authorizeApiCall(const HttpRequest &request, const RequestParameters &sources);
    AccessToken signedWithAccessToken(const HttpRequest &request, const Parameters &params);
    QJsonObject postJson(const Post &post, const HttpRequest &request) const;
    struct CallInput;
    using CallHandler = HttpResponse (Sandbox::*)(const CallInput &);
    static const QHash<QString, CallHandler> &callHandlers();
    HttpResponse addPost(const CallInput &input); // t/add
    HttpResponse addPicturePost(const CallInput &input); // t/add_pic
    HttpResponse deletePost(const CallInput &input); // t/del
    HttpResponse showPost(const CallInput &input); // t/show
    HttpResponse homeTimeline(const CallInput &input); // statuses/home_timeline
    HttpResponse userInfo(const CallInput &input); // user/info
    static int number(const CallInput &input, const QString &name, int fallback, int low, int high);
    static QString content(const CallInput &input);
    Post newPost(const CallInput &input, const QString &content);
    Post existingPost(const CallInput &input);
    void storePost(const Post &post);

    // Pages (SandboxPages.cpp)
    HttpResponse homePage(const HttpRequest &request);
    HttpResponse docPage(const QByteArray &path) const;
    HttpResponse picture(const QByteArray &id);

    [[noreturn]] static void refuse(
        Err err, const QString &msg, int status = 400, const QJsonObject &extra = {});
    static HttpResponse error(Err err, const QString &msg, int status, const QJsonObject &extra = {});
    static HttpResponse ok(const QJsonValue &data);
    static HttpResponse ok(const JsonObjectText &data);

    SandboxStore &m_store;
    SandboxConfig m_config;
    QByteArray m_appSecret; // m_config.app.secret, as every signature check needs it
};

QString randomHex(int length);
// 32 hex digits: the second of issue (eight, modulo 2^32), then 24 random.
QString issuedToken(qint64 now);
QString randomDigits(int length);
QString htmlEscape(const QString &text);

} // namespace sandbox
