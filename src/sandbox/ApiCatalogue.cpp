// SPDX-License-Identifier: MIT
#include "sandbox/ApiCatalogue.h"

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Holds the fixed table of API calls, with their parameters and example answers, and looks calls
// up in it. buildCatalogue() puts the table together from shared pieces: this parameter opens
// every call's list, and postParams() serves both ways of posting. apiCalls() keeps the single
// copy, findApiCall() hands out pointers into it, and listLine() writes one entry as a line of the
// list file.
const ApiParam kFormatParam { u"format"_s, false, u"string"_s, u"返回数据的格式，只支持 json（默认）"_s };

QList<ApiParam> postParams()
{
    return { kFormatParam, { u"content"_s, true, u"string"_s, u"微博内容，1 到 140 个字"_s },
        { u"clientip"_s, false, u"string"_s, u"用户的 IP 地址，可以为空"_s },
        { u"jing"_s, false, u"string"_s, u"经度，-180.0 到 +180.0，可以为空"_s },
        { u"wei"_s, false, u"string"_s, u"纬度，-90.0 到 +90.0，可以为空"_s },
        { u"syncflag"_s, false, u"string"_s,
            u"是否同步到空间：0 同步，1 不同步（沙盒接受这个参数，但不同步）"_s } };
}

QList<ApiCall> buildCatalogue()
{
    const QString postAnswer
        = u"{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"id\":\"12\",\"time\":1700000000}}"_s;
    // One post as a bare JSON object. It is spliced in twice below: as the data of t/show and as
    // the only element of the timeline's info array, so the text around it must supply the closing
    // brackets.
    const QString postJson
        = u"{\"id\":\"12\",\"text\":\"你好\",\"origtext\":\"你好\",\"timestamp\":1700000000,"
          u"\"from\":\"kivo\",\"name\":\"kivo_dev\",\"nick\":\"沙盒开发者\",\"self\":1,"
          u"\"image\":[\"http://127.0.0.1:PORT/pic/12\"]}"_s;

    // postParams() returns a new list on each call, so adding pic here leaves the parameters of
    // t/add as they are.
    QList<ApiParam> picParams = postParams();
    picParams.append({ u"pic"_s, true, u"file"_s,
        u"图片文件：GIF、JPEG、PNG、BMP 或 WebP，随请求体（multipart/form-data）上传"_s });

    return {
        { u"发表一条微博"_s, u"t/add"_s, u"post"_s, u"发表一条文字微博。"_s, postParams(), postAnswer },
        { u"发表一条带图片的微博"_s, u"t/add_pic"_s, u"postmul"_s,
            u"发表一条带图片的微博；请求体是 multipart/form-data，图片放在字段 pic 里。"_s, picParams,
            postAnswer },
        { u"删除一条微博"_s, u"t/del"_s, u"post"_s, u"删除自己发表的一条微博，连同它的图片。"_s,
            { kFormatParam, { u"id"_s, true, u"string"_s, u"微博的 id"_s } },
            u"{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"id\":\"12\"}}"_s },
        { u"获取一条微博"_s, u"t/show"_s, u"get"_s, u"按 id 获取一条微博的数据。"_s,
            { kFormatParam, { u"id"_s, true, u"string"_s, u"微博的 id"_s } },
            u"{\"errcode\":0,\"msg\":\"ok\",\"data\":"_s + postJson + u"}"_s },
        { u"主页时间线"_s, u"statuses/home_timeline"_s, u"get"_s, u"按时间从新到旧列出微博。"_s,
            { kFormatParam,
                { u"pageflag"_s, false, u"int"_s,
                    u"分页：0 第一页（默认），1 向下翻页（更早），2 向上翻页（更新）"_s },
                { u"pagetime"_s, false, u"int"_s,
                    u"翻页时的参考时间：上一页最后（或第一）条微博的 timestamp"_s },
                { u"reqnum"_s, false, u"int"_s, u"每页条数，1 到 70，默认 20"_s },
                { u"contenttype"_s, false, u"int"_s, u"内容过滤：0 全部（默认），4 只要带图片的"_s } },
            u"{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"timestamp\":1700000000,\"hasnext\":0,\"info\":["_s
                + postJson + u"]}}"_s },
        { u"获取自己的资料"_s, u"user/info"_s, u"get"_s, u"获取当前授权用户的资料。"_s, { kFormatParam },
            u"{\"errcode\":0,\"msg\":\"ok\",\"data\":{\"name\":\"kivo_dev\",\"nick\":\"沙盒开发者\","
            u"\"location\":\"本机\",\"introduction\":\"kivo-sandbox 的用户\",\"tweetnum\":3,\"isvip\":0}}"_s },
    };
}

} // namespace

// The separator stands only between names, so the last one has no equals sign: t/del with format
// and id gives "format=&id" as its third field. Nothing is escaped, so a title or name must not
// contain '|'.
QString ApiCall::listLine() const
{
    QStringList names;
    for (const ApiParam &p : params)
        names.append(p.name);
    return title + u'|' + path + u'|' + names.join(u"=&"_s) + u'|' + listMethod + u'|' + docPath();
}

const QList<ApiCall> &apiCalls()
{
    // Built on the first call and never changed afterwards, so references and pointers into it
    // stay good until the program ends. That first call must not come from another file's static
    // initializer, as kFormatParam might not be constructed yet.
    static const QList<ApiCall> calls = buildCatalogue();
    return calls;
}

// The match is exact, including case, and path has no leading slash or /api/: "t/add" is found,
// "/t/add" gives nullptr.
const ApiCall *findApiCall(const QString &path)
{
    for (const ApiCall &call : apiCalls()) {
        if (call.path == path)
            return &call;
    }
    return nullptr;
}

} // namespace sandbox
