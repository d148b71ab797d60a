// SPDX-License-Identifier: MIT
#include "platform/http/WireAddress.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace kivo {

namespace {

// Turns a given address into the bytes to request, and derives the forms used in messages and
// records. wireAddress() cuts the text into scheme, authority, path and query; the scheme is
// copied, a non-ASCII host is tried as IDNA first, and the rest goes through appendEscaped().
// schemeEnd() serves both wireAddress() and shownAddress(), while withoutUserInfo() works on wire
// bytes and looks for "://" itself. addressProblemText() stands apart and rewords an error from
// QUrl.
bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Takes one UTF-8 byte, so a non-ASCII character is escaped byte by byte. "[" and "]" pass, which
// an IPv6 host needs.
bool cannotStandLiterally(uchar c)
{
    return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

// inQuery: a "#" is data there (a topic "#话题#" in a post), not the start of
// a fragment, so it is escaped too.
void appendEscaped(QByteArray &out, const QByteArray &bytes, bool inQuery = false)
{
    static const char hex[] = "0123456789ABCDEF";
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        // A "%" followed by two hex digits is kept, so text already escaped is not escaped twice:
        // "%41" stays, "100%" becomes "100%25".
        const bool strayPercent
            = c == '%' && !(i + 2 < bytes.size() && isHex(bytes.at(i + 1)) && isHex(bytes.at(i + 2)));
        if (cannotStandLiterally(c) || strayPercent || (inQuery && c == '#')) {
            out += '%';
            // High half first, then low: a space, 0x20, gives "%20". c must be unsigned here, or
            // bytes from 0x80 up would index before the table.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
}

// Index of the colon after a well-formed ASCII scheme, else -1. "host:80" passes too, with 4, so
// callers also look for "//" behind the colon.
qsizetype schemeEnd(const QString &url)
{
    const qsizetype colon = url.indexOf(u':');
    if (colon <= 0 || !url.at(0).isLetter() || url.at(0).unicode() >= 0x80)
        return -1;
    for (qsizetype i = 1; i < colon; ++i) {
        const char16_t c = url.at(i).unicode();
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'+' || c == u'-' || c == u'.';
        if (!ok)
            return -1;
    }
    return colon;
}

void appendAuthority(QByteArray &out, const QString &authority)
{
    // The last "@" ends the user info, so a password may hold one itself. Without any, at is -1
    // and the user part comes out empty.
    const qsizetype at = authority.lastIndexOf(u'@');
    appendEscaped(out, authority.left(at + 1).toUtf8());
    const QString hostPort = authority.mid(at + 1);
    // A bracketed host is cut after its "]", as its own colons are no port: "[::1]:80" gives 5. A
    // missing "]" gives 0 and a missing port -1, and both then take the whole text as host.
    qsizetype hostEnd = hostPort.startsWith(u'[') ? hostPort.indexOf(u']') + 1 : hostPort.indexOf(u':');
    if (hostEnd <= 0)
        hostEnd = hostPort.size();
    const QString host = hostPort.left(hostEnd);
    bool ascii = true;
    for (const QChar c : host)
        ascii = ascii && c.unicode() < 0x80;
    const QByteArray ace = ascii ? QByteArray() : QUrl::toAce(host);
    if (!ace.isEmpty())
        out += ace;
    else
        appendEscaped(out, host.toUtf8()); // a host that is not a name stays unusable, and QUrl says so
    appendEscaped(out, hostPort.mid(hostEnd).toUtf8());
}

} // namespace

QByteArray wireAddress(const QString &url)
{
    QByteArray out;
    qsizetype rest = 0;
    const qsizetype colon = schemeEnd(url);
    if (colon > 0 && QStringView(url).mid(colon + 1, 2) == u"//") {
        // toLatin1() loses nothing, since schemeEnd() accepts ASCII only.
        out += url.left(colon + 3).toLatin1();
        qsizetype end = colon + 3;
        while (end < url.size() && url.at(end) != u'/' && url.at(end) != u'?' && url.at(end) != u'#')
            ++end;
        appendAuthority(out, url.mid(colon + 3, end - colon - 3));
        qsizetype pathEnd = end;
        while (pathEnd < url.size() && url.at(pathEnd) != u'?' && url.at(pathEnd) != u'#')
            ++pathEnd;
        QByteArray path;
        appendEscaped(path, url.mid(end, pathEnd - end).toUtf8());
        out += path; // dot segments too: the address goes out as written
        rest = pathEnd;
    }
    // The query runs to the end: only a "#" before any "?" starts a fragment.
    qsizetype query = rest;
    while (query < url.size() && url.at(query) != u'?' && url.at(query) != u'#')
        ++query;
    if (query < url.size() && url.at(query) == u'?') {
        appendEscaped(out, url.mid(rest, query - rest).toUtf8());
        appendEscaped(out, url.mid(query).toUtf8(), true);
    } else {
        appendEscaped(out, url.mid(rest).toUtf8());
    }
    return out;
}

QString shownAddress(const QString &url)
{
    QString shown = url.section(u'?', 0, 0).section(u'#', 0, 0);
    const qsizetype colon = schemeEnd(shown);
    const qsizetype authority = colon > 0 && QStringView(shown).mid(colon + 1, 2) == u"//" ? colon + 3 : 0;
    qsizetype end = authority;
    while (end < shown.size() && shown.at(end) != u'/')
        ++end;
    const qsizetype at = end > authority ? shown.lastIndexOf(u'@', end - 1) : -1;
    if (at >= authority)
        shown.remove(authority, at + 1 - authority);
    return shown;
}

QByteArray withoutUserInfo(const QByteArray &wire)
{
    const qsizetype scheme = wire.indexOf("://");
    if (scheme < 0)
        return wire;
    const qsizetype hostStart = scheme + 3;
    qsizetype hostEnd = wire.size();
    for (const char c : { '/', '?', '#' })
        if (const qsizetype at = wire.indexOf(c, hostStart); at >= 0)
            hostEnd = qMin(hostEnd, at);
    // Bounded by the nearest "/", "?" or "#", so an "@" in a path or query does not count as the
    // end of user info.
    const qsizetype at = wire.lastIndexOf('@', hostEnd - 1);
    if (at < hostStart)
        return wire;
    return wire.left(hostStart) + wire.mid(at + 1);
}

QString addressProblemText(const QString &qtError)
{
    using namespace Qt::StringLiterals;
    const QString first = qtError.section(u"; source was"_s, 0, 0);
    // The greedy group lets the named character be a quote itself; the optional second word is
    // there for "user name".
    static const QRegularExpression notPermitted(
        u"^Invalid (\\w+(?: \\w+)?) \\(character '(.*)' not permitted\\)$"_s);
    if (const QRegularExpressionMatch m = notPermitted.match(first); m.hasMatch()) {
        const QString part = m.captured(1);
        if (part == u"user name")
            return u"用户名中有不允许的字符"_s;
        if (part == u"password")
            return u"密码中有不允许的字符"_s;
        const QString where = part == u"scheme" ? u"协议名"_s
            : part == u"path"                   ? u"路径"_s
            : part == u"query"                  ? u"查询部分"_s
            : part == u"fragment"               ? u"片段部分"_s
                                                : QString();
        // A part not listed above leaves where empty and goes on to the prefix tests, ending in
        // the general text if none fits.
        if (!where.isEmpty())
            return u"%1中不允许出现字符“%2”"_s.arg(where, m.captured(2));
    }
    if (first.startsWith(u"Invalid hostname"_s))
        return u"主机名含有无效字符"_s;
    if (first.startsWith(u"Invalid port"_s))
        return u"端口无效或超出范围"_s;
    if (first.startsWith(u"Expected ']'"_s))
        return u"主机名中的“[”没有对应的“]”"_s;
    if (first.startsWith(u"Invalid IPv6"_s) || first.startsWith(u"Invalid IPvFuture"_s))
        return u"IPv6 地址无效"_s;
    if (first.startsWith(u"Invalid IPv4"_s))
        return u"IPv4 地址无效"_s;
    return u"格式有误（%1）"_s.arg(first);
}

} // namespace kivo
