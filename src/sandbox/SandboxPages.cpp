// SPDX-License-Identifier: MIT
// The pages a person looks at: the home page with the posts, the
// documentation of each call, and the stored pictures.
#include "sandbox/ApiCatalogue.h"
#include "sandbox/Sandbox.h"

#include <QDateTime>

#include <limits>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// The home page asks the store for one post more than this: a 51st post only shows that an older
// page exists and is not displayed.
constexpr int kPostsPerPage = 50;

const QString kStyle
    = u"<style>body{font-family:sans-serif;max-width:52em;margin:2em auto;padding:0 1em;"
      u"line-height:1.5;color:#222}"
      u"h1{font-size:1.6em;margin-bottom:.2em}.sub{color:#666;margin-top:0}"
      u"table{border-collapse:collapse;margin:.5em 0 1em}td,th{border:1px solid #bbb;"
      u"padding:.25em .6em;text-align:left;vertical-align:top}th{background:#eef;white-space:nowrap}"
      u".post{border-bottom:1px solid #ddd;padding:.8em 0}.meta{color:#777;font-size:.85em}"
      u".post img{max-width:24em;max-height:18em;display:block;margin-top:.4em;border:1px solid #ccc}"
      u"code,pre{background:#f4f4f4;padding:.1em .3em}pre{padding:.6em;overflow-x:auto;"
      u"white-space:pre-wrap}"
      u".empty{color:#777;font-style:italic}</style>"_s;

// Wraps a finished body in the common page frame. The title is escaped here and has to come in
// plain, or it would be escaped twice; the body goes in as it is, so each caller escapes the
// values it puts there.
QByteArray page(const QString &title, const QString &body)
{
    return (u"<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>"_s
        + htmlEscape(title) + u"</title>\n"_s + kStyle + u"</head>\n<body>\n"_s + body
        + u"\n</body></html>\n"_s)
        .toUtf8();
}

// Takes seconds since the epoch, not milliseconds, and shows them in the time zone of the machine
// the sandbox runs on.
QString localTime(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

// Builds the page from top to bottom in one string: application and user, state of the
// authorization, one page of posts, table of addresses. Texts from the configuration, the posts
// and the request are escaped where they are inserted.
HttpResponse Sandbox::homePage(const HttpRequest &request)
{
    // Taken from the host of the request, so the addresses in the table below carry the same name
    // and port by which the page was reached.
    const QString root = u"http://"_s + QString::fromUtf8(request.host());
    QString body = u"<h1>kivo-sandbox</h1>\n<p class=\"sub\">本地模拟的微博开放平台：授权、发微博、时间线，"
                   u"状态保存在 <code>%1</code>。</p>\n"_s.arg(htmlEscape(m_store.dir()));
    body += u"<p>应用 <b>%1</b>，App Key <code>%2</code>；用户 <b>%3</b>（%4）。"
            u"<a href=\"/doc/\">接口文档</a></p>\n"_s.arg(htmlEscape(m_config.app.name),
                htmlEscape(m_config.app.key), htmlEscape(m_config.user), htmlEscape(m_config.nick));

    body += u"<h2>授权</h2>\n<p id=\"authorization\">"_s;
    const std::optional<OAuth2Token> latest = m_store.latestOAuth2Token();
    // The cases run in the order of the authorization steps, and the later ones rely on the
    // earlier: latest is read through only after the branch before has ruled out that it is empty.
    if (!m_store.hasAccessToken()) {
        body += u"还没有授权。在 kivo 的「演示授权过程」页依次点 1 和 2，在打开的页面上点「授权」，"
                u"把验证码填入「请输入网页中的验证码」后点 3，再点 4。"_s;
    } else if (!latest) {
        body += u"已有 access token，还没有换 OAuth 2 token：在「演示授权过程」页点 4。"_s;
    } else if (latest->expiredAt(now())) {
        body += u"最新的 OAuth 2 token 在 %1 已过期；kivo 下一次调用 API 时会自己换一个新的。"_s.arg(
            localTime(latest->issued + latest->lifetime));
    } else {
        // The first arg fills %1 and leaves %2 to the second; that works because a formatted time
        // holds no percent sign of its own.
        body += u"已授权：最新的 OAuth 2 token 有效到 %1（有效期 %2 秒）。"_s
                    .arg(localTime(latest->issued + latest->lifetime))
                    .arg(latest->lifetime);
    }
    body += u"</p>\n"_s;

    // A page of the newest posts below the id in "before", never the whole table.
    const QByteArray beforeText = firstValue(parseParameters(request.query()), "before");
    // A "before" that is missing, not a number, zero or negative leaves this false and shows the
    // newest posts instead of an error.
    bool paged = false;
    const qint64 before = beforeText.toLongLong(&paged);
    paged = paged && before > 0;
    // Without a "before" the bound is the largest qint64, which lies above the ids the store hands
    // out, so the same query serves the first page and the later ones.
    const QList<Post> posts
        = m_store.postsBefore(paged ? before : std::numeric_limits<qint64>::max(), kPostsPerPage + 1);
    body += u"<h2 id=\"posts\">微博（%1 条）</h2>\n"_s.arg(m_store.postCount());
    if (posts.isEmpty())
        body += paged ? u"<p class=\"empty\">没有更早的微博了。</p>\n"_s
                      : u"<p class=\"empty\">还没有微博。在 kivo 的「发微博」页发一条试试。</p>\n"_s;
    for (qsizetype i = 0; i < posts.size() && i < kPostsPerPage; ++i) {
        const Post &post = posts.at(i);
        body += u"<div class=\"post\" id=\"post-%1\"><div class=\"text\">%2</div>\n"_s.arg(
            post.id, htmlEscape(post.text));
        // The picture is addressed by the id of its post; picture() looks up the file name from
        // that, so file names do not appear in the page.
        if (!post.picture.isEmpty())
            body += u"<img src=\"/pic/%1\" alt=\"图片 %1\">\n"_s.arg(post.id);
        body += u"<div class=\"meta\">#%1 · %2 · 来自 %3</div></div>\n"_s.arg(
            post.id, localTime(post.time), htmlEscape(post.from));
    }
    if (paged || posts.size() > kPostsPerPage) {
        body += u"<p class=\"pages\">"_s;
        if (paged)
            body += u"<a id=\"newest\" href=\"/#posts\">最新的微博</a> "_s;
        // The link carries the id of the last post shown, and postsBefore leaves that id itself
        // out. With posts 120 down to 70 read, 120 to 71 are shown, the link says before=71, and
        // the next page starts at 70.
        if (posts.size() > kPostsPerPage)
            body += u"<a id=\"older\" href=\"/?before=%1#posts\">更早的微博</a>"_s.arg(
                posts.at(kPostsPerPage - 1).id);
        body += u"</p>\n"_s;
    }

    body += u"<h2>地址</h2>\n<table>\n"_s;
    // The {0} is not a placeholder of arg and reaches the page unchanged: it marks where the path
    // of a call goes.
    const QList<QPair<QString, QString>> addresses {
        { u"baseUrl"_s, root + u"/api/{0}"_s },
        { u"request_tokenUrl"_s, root + u"/cgi-bin/request_token"_s },
        { u"authorizeUrl"_s, root + u"/cgi-bin/authorize"_s },
        { u"tokenUrl"_s, root + u"/cgi-bin/access_token"_s },
        { u"oauth2Host"_s, root },
        { u"docRoot"_s, root },
    };
    for (const auto &a : addresses)
        body += u"<tr><th>%1</th><td><code>%2</code></td></tr>\n"_s.arg(a.first, htmlEscape(a.second));
    body += u"</table>\n"_s;
    return HttpResponse::html(page(u"kivo-sandbox"_s, body));
}

// Answers both the index, with or without the final slash, and the page of a single call. Paths,
// names and types from the catalogue go in unescaped, so they must hold no markup; titles,
// descriptions and examples are escaped.
HttpResponse Sandbox::docPage(const QByteArray &path) const
{
    const QString p = QString::fromUtf8(path);
    if (p == u"/doc"_s || p == u"/doc/"_s) {
        QString body
            = u"<h1>接口文档</h1>\n<p class=\"sub\">kivo-sandbox 提供的 API；地址是 baseUrl 里的 {0} "
              u"换成路径。每个调用都要带 oauth_consumer_key、oauth_token（OAuth 2 的 access token）和 "
              u"oauth_version=2.0。</p>\n<table>\n<tr><th>接口</th><th>路径</th><th>方式</th></tr>\n"_s;
        for (const ApiCall &call : apiCalls())
            body += u"<tr><td><a href=\"%1\">%2</a></td><td><code>%3</code></td><td>%4</td></tr>\n"_s.arg(
                call.docPath(), htmlEscape(call.title), call.path, call.listMethod);
        body += u"</table>\n<p><a href=\"/\">返回首页</a></p>"_s;
        return HttpResponse::html(page(u"接口文档"_s, body));
    }
    // Drops the five characters of "/doc/", so "/doc/abc" looks up "abc".
    const ApiCall *call = findApiCall(p.mid(5));
    if (!call)
        return error(Err::NotFound, u"there is no documentation page %1; the index is /doc/"_s.arg(p), 404);

    QString body = u"<h1>%1</h1>\n<p class=\"sub\"><code>%2</code></p>\n<p>%3</p>\n"_s.arg(
        htmlEscape(call->title), call->path, htmlEscape(call->description));
    body
        += u"<p>URL：<code>/api/%1</code><br>\nHTTP 请求方式：%2%3<br>\n是否需要鉴权：是（OAuth 2 access token）</p>\n"_s
               .arg(call->path, call->httpMethod(),
                   call->multipart() ? u"（multipart/form-data）"_s : QString());
    // The program cuts the documentation from "<p>请求参数" to the first
    // "</table>": the parameter table must come first after that paragraph.
    body
        += u"<p>请求参数</p>\n<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">\n<tr>\n<th>参数名</th>\n<th>必选</th>\n<th>类型</th>\n<th>说明</th>\n</tr>\n"_s;
    for (const ApiParam &param : call->params)
        body += u"<tr>\n<td>%1</td>\n<td>%2</td>\n<td>%3</td>\n<td>%4</td>\n</tr>\n"_s.arg(
            param.name, param.required ? u"是"_s : u"否"_s, param.type, htmlEscape(param.description));
    body += u"</table>\n<p>返回结果</p>\n<pre>%1</pre>\n"_s.arg(htmlEscape(call->example));
    body += u"<p>出错时 errcode 不为 0，msg 说明原因。</p>\n<p><a href=\"/doc/\">全部接口</a></p>"_s;
    return HttpResponse::html(page(call->title, body));
}

// Serves the picture of a post by the post's id. The store accepts an id only in its plain form,
// so "007" finds nothing even when post 7 has a picture.
HttpResponse Sandbox::picture(const QByteArray &id)
{
    const std::optional<Post> post = m_store.post(QString::fromUtf8(id));
    if (!post || post->picture.isEmpty())
        return error(Err::NotFound, u"there is no picture %1"_s.arg(QString::fromUtf8(id)), 404);
    HttpResponse r;
    r.contentType = post->pictureType.toLatin1();
    r.body = m_store.readPicture(post->picture);
    // readPicture gives empty bytes for a missing or unreadable file as well as for an empty one;
    // all of them become a 404 here rather than an empty picture.
    if (r.body.isEmpty())
        return error(
            Err::NotFound, u"the picture of post %1 is missing from the data folder"_s.arg(post->id), 404);
    return r;
}

} // namespace sandbox
