// SPDX-License-Identifier: MIT
// The API calls below /api/: authorization, parameters, and each call.
#include "ApiCatalogue.h"
#include "Multipart.h"
#include "Sandbox.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Serves one API call from its path to its answer. api() looks the call up in the catalogue,
// checks the HTTP method, lets authorizeApiCall() decide who may pass, gathers the call's own
// parameters into a CallInput and runs the handler that callHandlers() lists for the path.
// Handlers read their values through text(), number() and content(), and keep posts in m_store. A
// failed check leaves through refuse(), which does not return, so each step can rely on the ones
// before it. New posts go through newPost() and then storePost(), in that order.
constexpr int kMaxContentCharacters = 140;

// The names met so far, so that each is looked up once however many there are.
using Seen = QSet<QByteArrayView>;

// Adds one parameter unless it belongs to OAuth or its name was met before. The first source added
// therefore wins: with id=1 in the query and id=2 in the form, the call sees 1.
void addValue(Values &values, Seen &seen, const QByteArray &name, const QByteArray &value)
{
    // Decoding keeps an ASCII prefix as it is, so the bytes tell.
    if (name.startsWith("oauth_") || seen.contains(name))
        return;
    seen.insert(name);
    values.append({ name, value });
}

bool isUtf8(const QByteArray &bytes)
{
    // Most values are ASCII, which needs no round trip.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    // Decoding replaces invalid bytes with U+FFFD, which encodes differently: a lone byte FF comes
    // back as the three bytes EF BF BD, so the comparison fails.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace

// Accepts either an OAuth 2 token or an OAuth 1.0 signature, chosen by oauth_version, and returns
// the text of the token that was used. Everything else is refused.
QString Sandbox::authorizeApiCall(const HttpRequest &request, const RequestParameters &sources)
{
    // OAuth 2 credentials are looked for in the query and the Authorization header only; the form
    // body joins in further down, for signed requests.
    const Parameters query
        = sources.authorization.isEmpty() ? sources.query : sources.query + sources.authorization;
    if (firstValue(query, "oauth_version") == "2.0") {
        requireParameters(query, { "oauth_consumer_key", "oauth_token" });
        const QString key = QString::fromUtf8(firstValue(query, "oauth_consumer_key"));
        if (key != m_config.app.key)
            refuse(Err::UnknownConsumer,
                u"oauth_consumer_key \"%1\" is no application registered here"_s.arg(key), 401);
        const QString tokenText = QString::fromUtf8(firstValue(query, "oauth_token"));
        const std::optional<OAuth2Token> token = m_store.oauth2Token(tokenText);
        // A token issued to another consumer key gets the same answer as one that does not exist.
        if (!token || token->consumerKey != key)
            refuse(Err::UnknownToken,
                u"the OAuth 2 access token \"%1\" is unknown; get one with step 4 (get_oauth2_token)"_s.arg(
                    tokenText),
                401);
        // The clock is read once so that the check and the message agree. Issued at 1000 with a
        // lifetime of 7200 and read at 8210, the token expired 8210 - 1000 - 7200 = 10 seconds
        // ago.
        const qint64 clock = now();
        if (token->expiredAt(clock))
            refuse(Err::TokenExpired,
                u"the OAuth 2 access token expired %1 seconds ago (obtained at %2 with a lifetime of %3 "
                u"seconds); "
                u"exchange the access token for a new one"_s.arg(clock - token->issued - token->lifetime)
                    .arg(token->issued)
                    .arg(token->lifetime),
                401);
        return tokenText;
    }
    // A request without oauth_version goes on as a signed one; a version that is present but empty
    // is refused, which is why contains() is asked too.
    if (contains(query, "oauth_version") && firstValue(query, "oauth_version") != "1.0")
        refuse(Err::UnsupportedMethod, u"oauth_version must be 2.0 (OAuth 2 token) or 1.0 (signed request)"_s,
            401);
    // The signed path needs the parameters of all three sources, form body included.
    const Parameters params = sources.all();
    if (!contains(query, "oauth_signature") && !contains(params, "oauth_signature"))
        refuse(Err::MissingParameter,
            u"the call carries no authorization: it needs oauth_consumer_key, oauth_token and "
            u"oauth_version=2.0 "
            u"in the query, or an OAuth 1.0 signature"_s,
            401);

    return signedWithAccessToken(request, params).token;
}

// Also used by oauth2Token(), so both places look up the token and word the refusal alike. The %1
// stays open here; signedWithToken() fills in the token text.
AccessToken Sandbox::signedWithAccessToken(const HttpRequest &request, const Parameters &params)
{
    return signedWithToken<AccessToken>(
        request, params, [this](const QString &text) { return m_store.accessToken(text); },
        u"the access token \"%1\" is unknown; get one with steps 1 to 3 first"_s);
}

// One call's input once it is authorized: its own parameters (query, form or
// multipart text parts, first occurrence of each name) and multipart parts.
struct Sandbox::CallInput
{
    // A reference, so a CallInput must not outlive the request it was made for.
    const HttpRequest &request;
    QString apiPath;
    Values values;
    // Filled for multipart calls only. File parts are found here and never in values.
    QList<MultipartPart> parts;

    // name is ASCII, as every parameter the calls read.
    QString text(const QString &name) const
    {
        for (const auto &v : values) {
            if (QLatin1StringView(v.first) == name)
                return QString::fromUtf8(v.second);
        }
        // A missing name gives a null string, for which isEmpty() holds as for an empty value;
        // callers treat the two alike.
        return {};
    }
};

// Maps an API path to its handler. A new call needs an entry here and one that findApiCall()
// finds; with either missing, api() answers 404.
const QHash<QString, Sandbox::CallHandler> &Sandbox::callHandlers()
{
    static const QHash<QString, CallHandler> handlers {
        { u"t/add"_s, &Sandbox::addPost },
        { u"t/add_pic"_s, &Sandbox::addPicturePost },
        { u"t/del"_s, &Sandbox::deletePost },
        { u"t/show"_s, &Sandbox::showPost },
        { u"statuses/home_timeline"_s, &Sandbox::homeTimeline },
        { u"user/info"_s, &Sandbox::userInfo },
    };
    return handlers;
}

// The order of checks decides which error a caller sees first: unknown call, wrong HTTP method,
// authorization, then body and values. A request without valid authorization thus learns nothing
// about its body.
HttpResponse Sandbox::api(const HttpRequest &request, const QByteArray &apiPathBytes)
{
    const QString apiPath = QString::fromUtf8(apiPathBytes);
    const ApiCall *call = findApiCall(apiPath);
    if (!call)
        refuse(Err::NotFound,
            u"the sandbox has no API call \"%1\"; the calls it offers are listed at /doc/"_s.arg(apiPath),
            404);
    // HEAD is let through for the calls that are made with GET.
    if (request.method != call->httpMethod().toLatin1()
        && !(request.method == "HEAD" && call->httpMethod() == u"GET"))
        refuse(Err::WrongHttpMethod,
            u"%1 is called with %2%3"_s.arg(apiPath, call->httpMethod(),
                call->multipart() ? u" and a multipart/form-data body"_s : QString()),
            405);
    const RequestParameters sources = readParameters(request);
    // Called for its refusals; the token text it returns is not needed here.
    authorizeApiCall(request, sources);

    CallInput input { request, apiPath, {}, {} };
    Values &values = input.values;
    // Views of names that live as long as the request's parameters and parts.
    Seen seen;
    // The query goes in before the body, so its values win when a name occurs in both.
    for (const auto &p : sources.query)
        addValue(values, seen, p.first, p.second);
    const QByteArray type = request.header("Content-Type");
    if (call->multipart()) {
        QString why;
        if (!parseMultipart(type, request.body, input.parts, &why))
            refuse(Err::MalformedRequest, u"%1 needs a multipart/form-data body: %2"_s.arg(apiPath, why));
        // Text parts become ordinary parameters; file parts stay in input.parts for the handler.
        for (const MultipartPart &part : input.parts) {
            if (!part.isFile)
                addValue(values, seen, part.name, textValue(part));
        }
    } else if (request.method == "POST") {
        // An empty body passes whatever its Content-Type, so a POST may carry all its parameters
        // in the query.
        if (!request.body.isEmpty() && !sources.formBody)
            refuse(Err::MalformedRequest,
                u"%1 takes a form body (application/x-www-form-urlencoded); this one is \"%2\""_s.arg(
                    apiPath, QString::fromUtf8(type)));
        // A body that got here is empty or a form, which readParameters read already.
        for (const auto &p : sources.form)
            addValue(values, seen, p.first, p.second);
    }
    // Done before the handler runs, so the decoding in text() loses nothing. File data is not in
    // values and is not held to this rule.
    for (const auto &v : values) {
        if (!isUtf8(v.second))
            refuse(Err::BadParameter, u"the value of %1 is not UTF-8 text"_s.arg(QString::fromUtf8(v.first)));
    }
    const QString format = input.text(u"format"_s);
    if (!format.isEmpty() && format != u"json"_s)
        refuse(Err::BadParameter, u"format \"%1\" is not offered by the sandbox; use json"_s.arg(format));

    // value() gives a null member pointer for a path that is not in the table, and calling through
    // that would be undefined.
    const CallHandler handler = callHandlers().value(apiPath);
    if (!handler)
        refuse(Err::NotFound, u"the API call \"%1\" has no handler"_s.arg(apiPath), 404);
    return (this->*handler)(input);
}

// Reads an optional whole number. Missing or blank text gives fallback, which is not itself
// checked against low and high; both bounds are allowed values.
int Sandbox::number(const CallInput &input, const QString &name, int fallback, int low, int high)
{
    const QString t = input.text(name).trimmed();
    if (t.isEmpty())
        return fallback;
    bool isNumber = false;
    // toInt() also reports failure when the number does not fit an int, so an overflowing value is
    // refused like a word.
    const int n = t.toInt(&isNumber);
    if (!isNumber || n < low || n > high)
        refuse(Err::BadParameter,
            u"%1 must be a whole number from %2 to %3, not \"%4\""_s.arg(name).arg(low).arg(high).arg(t));
    return n;
}

// Returns the text as it was sent: trimming serves only the test for emptiness, and outer spaces
// are kept and counted.
QString Sandbox::content(const CallInput &input)
{
    const QString c = input.text(u"content"_s);
    if (c.trimmed().isEmpty())
        refuse(Err::MissingParameter, u"content is missing or empty"_s);
    // Counts code points, not UTF-16 units. An emoji outside the basic plane takes two units but
    // counts once, so 140 of them pass although the string's size is 280.
    const qsizetype characters = c.toUcs4().size();
    if (characters > kMaxContentCharacters)
        refuse(Err::BadParameter,
            u"content has %1 characters; at most %2 are allowed"_s.arg(characters)
                .arg(kMaxContentCharacters));
    return c;
}

// Takes the next id and fills in what both kinds of post share, but stores nothing; the caller
// finishes the post and passes it to storePost().
Post Sandbox::newPost(const CallInput &input, const QString &content)
{
    const std::optional<QString> id = m_store.nextPostId();
    if (!id)
        refuse(Err::StorageFailed,
            u"the sandbox has handed out every post id up to %1; no more posts can be added"_s.arg(
                SandboxStore::kIdLimit - 1),
            500);
    // The counter and the table disagree (a database changed by hand): the
    // id is skipped, and nothing of that post is written over.
    if (m_store.post(*id))
        refuse(Err::StorageFailed,
            u"the post id %1 is taken already in %2; the post is not stored, the next one takes the next id"_s
                .arg(*id, m_store.databasePath()),
            500);
    Post post;
    post.id = *id;
    post.text = content;
    post.time = now();
    post.from = m_config.app.name;
    post.clientIp = input.text(u"clientip"_s);
    return post;
}

// Finds the post named by id for showPost() and deletePost(), telling a missing id (400) from one
// that matches no post (404).
Post Sandbox::existingPost(const CallInput &input)
{
    const QString id = input.text(u"id"_s);
    if (id.isEmpty())
        refuse(Err::MissingParameter, u"id is missing"_s);
    const std::optional<Post> post = m_store.post(id);
    if (!post)
        refuse(Err::NoSuchPost, u"there is no post with id \"%1\""_s.arg(id), 404);
    return *post;
}

void Sandbox::storePost(const Post &post)
{
    // The id was handed out as free; a row of that id there already means
    // the counter and the table disagree, and the post is not claimed stored.
    if (!m_store.addPost(post))
        refuse(Err::StorageFailed,
            u"the post id %1 is taken already in %2; the post is not stored"_s.arg(
                post.id, m_store.databasePath()),
            500);
}

HttpResponse Sandbox::addPost(const CallInput &input)
{
    // content() is evaluated before newPost() is entered, so text that is refused uses up no id.
    const Post post = newPost(input, content(input));
    storePost(post);
    return ok(JsonObjectText().add(u"id"_s, post.id).add(u"time"_s, post.time));
}

// Everything about the picture and the text is checked before newPost() takes an id and before
// anything is written.
HttpResponse Sandbox::addPicturePost(const CallInput &input)
{
    // Searches the parts, since file parts never reach values. The first part named pic counts;
    // later ones are ignored.
    const auto pic = std::find_if(
        input.parts.cbegin(), input.parts.cend(), [](const MultipartPart &p) { return p.name == "pic"; });
    if (pic == input.parts.cend())
        refuse(Err::MissingParameter, u"the picture part \"pic\" is missing"_s);
    if (!pic->isFile)
        refuse(Err::BadParameter, u"pic must be a file part (a Content-Disposition with a filename)"_s);
    if (pic->data.isEmpty())
        refuse(Err::BadParameter, u"the picture in pic is empty"_s);
    // The kind comes from the data itself; the type and file name the part claims are not
    // consulted.
    const ImageKind kind = sniffImage(pic->data);
    if (kind.extension.isEmpty())
        refuse(Err::BadParameter, u"the file in pic is no GIF, JPEG, PNG, BMP or WebP picture"_s);
    Post post = newPost(input, content(input));
    // The file is named after the post: id 5 with extension png gives 5.png.
    post.picture = post.id + u'.' + kind.extension;
    post.pictureType = QString::fromLatin1(kind.contentType);
    QString why;
    // The picture is saved before the post is stored, so a failure here leaves no post that names
    // a missing file.
    if (!m_store.savePicture(post.picture, pic->data, &why))
        refuse(Err::StorageFailed, u"the picture could not be stored: "_s + why, 500);
    storePost(post);
    return ok(JsonObjectText().add(u"id"_s, post.id).add(u"time"_s, post.time));
}

HttpResponse Sandbox::deletePost(const CallInput &input)
{
    // Looking the post up first makes deleting an unknown id a 404 instead of a success.
    const QString id = existingPost(input).id;
    m_store.removePost(id);
    return ok(JsonObjectText().add(u"id"_s, id));
}

HttpResponse Sandbox::showPost(const CallInput &input)
{
    return ok(postJson(existingPost(input), input.request));
}

HttpResponse Sandbox::homeTimeline(const CallInput &input)
{
    const int pageflag = number(input, u"pageflag"_s, 0, 0, 2);
    const int pagetime = number(input, u"pagetime"_s, 0, 0, std::numeric_limits<int>::max());
    const int reqnum = number(input, u"reqnum"_s, 20, 1, 70);
    const int contenttype = number(input, u"contenttype"_s, 0, 0, 4);
    PostPage page;
    page.from = pageflag == 1 ? PostPage::From::OlderThan
        : pageflag == 2       ? PostPage::From::NewerThan
                              : PostPage::From::Newest;
    page.time = pagetime;
    // Only contenttype 4 narrows the selection; 0 to 3 are accepted and leave it as it is.
    page.picturesOnly = contenttype == 4;
    page.count = reqnum;
    const QList<Post> chosen = m_store.posts(page); // newest first, and one more when there are more
    QJsonArray info;
    // Stops at reqnum, so the extra post the store may return is left out of the answer.
    for (qsizetype i = 0; i < chosen.size() && info.size() < reqnum; ++i)
        info.append(postJson(chosen.at(i), input.request));
    // The extra post shows that more follow: with reqnum 20, 21 posts returned give 20 in info and
    // more set.
    const bool more = chosen.size() > reqnum;
    // hasnext runs against its name: 0 says that more posts follow, 1 that this was the last page.
    return ok(QJsonObject { { u"timestamp"_s, now() }, { u"hasnext"_s, more ? 0 : 1 }, { u"info"_s, info } });
}

// The sandbox has a single user, described by the configuration and fixed values; only tweetnum
// comes from the store. The unused parameter keeps the signature that CallHandler requires.
HttpResponse Sandbox::userInfo(const CallInput &)
{
    return ok(JsonObjectText()
                  .add(u"name"_s, m_config.user)
                  .add(u"nick"_s, m_config.nick)
                  .add(u"location"_s, u"本机"_s)
                  .add(u"introduction"_s, u"kivo-sandbox 的用户"_s)
                  .add(u"tweetnum"_s, int(m_store.postCount()))
                  .add(u"isvip"_s, 0));
}

// Builds the form in which showPost() and homeTimeline() return a post. The name and nick are the
// configured user's for each post.
QJsonObject Sandbox::postJson(const Post &post, const HttpRequest &request) const
{
    QJsonObject o { { u"id"_s, post.id }, { u"text"_s, post.text }, { u"origtext"_s, post.text },
        { u"timestamp"_s, post.time }, { u"from"_s, post.from }, { u"clientip"_s, post.clientIp },
        { u"name"_s, m_config.user }, { u"nick"_s, m_config.nick }, { u"self"_s, 1 } };
    // image is null without a picture, otherwise an array with one link. The link uses the host
    // the request was sent to and the post's id, not the stored file name.
    if (post.picture.isEmpty())
        o.insert(u"image"_s, QJsonValue::Null);
    else
        o.insert(u"image"_s,
            QJsonArray { u"http://"_s + QString::fromUtf8(request.host()) + u"/pic/"_s + post.id });
    return o;
}

} // namespace sandbox
