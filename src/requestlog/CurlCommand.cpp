// SPDX-License-Identifier: MIT
#include "requestlog/CurlCommand.h"

#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Headers curl writes by itself unless the command names them: each one a
// record from the wire lacks is switched off ("Name:" with nothing after it).
// A record that never reached the wire (nothing was written: the connection
// was refused) holds only the caller's headers; the engine, which is curl's
// own, adds the same Host and Accept, and our User-Agent.
const char *const kCurlOwnHeaders[] = { "Host", "User-Agent", "Accept" };

bool hasHeader(const RequestRecord &record, const char *name)
{
    for (const auto &header : record.requestHeaders) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString writeBodyFile(const RequestRecord &record, const QString &dir, QString *problem)
{
    const QString name
        = u"kivo-request-%1-%2.body"_s.arg(record.startedAt.toString(u"yyyyMMdd-HHmmss"_s)).arg(record.id);
    if (dir.isEmpty()) {
        *problem = u"请求体无法写入：没有可用的文件夹"_s;
        return {};
    }
    const QString path = QDir(dir).absoluteFilePath(name);
    QFile file(path);
    QFile::remove(path);
    if (!file.open(
            QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(record.body) != record.body.size() || !file.flush()) {
        *problem = u"请求体无法写入 %1：%2"_s.arg(path, file.errorString());
        file.remove();
        return {};
    }
    return path;
}

} // namespace

QString shellQuoted(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(u"'"_s, u"'\\''"_s);
    return u'\'' + text + u'\'';
}

namespace {

CurlCommand buildCommand(const RequestRecord &record, const QString &bodyFileDir, bool masked)
{
    CurlCommand out;
    if (record.bodySize > 0 && !record.bodyKept) {
        out.problem = u"请求体有 %1，没有保留在记录中，无法复制为 curl"_s.arg(byteSizeText(record.bodySize));
        return out;
    }
    const bool hasBody = record.bodySize > 0;
    // Text goes on the command line; anything else goes through a file, and so
    // does a text curl would take for a file name ("@...") or one with a CR,
    // which a terminal may not paste as it is.
    const bool inFile = hasBody
        && (record.bodyKind != BodyKind::Text || record.body.startsWith('@') || record.body.contains('\r'));

    QStringList args { u"curl"_s, u"--path-as-is"_s, u"--globoff"_s };
    // The HTTP version the record went over, so curl does not choose another.
    if (record.httpVersion == "HTTP/2")
        args << u"--http2"_s;
    else if (record.httpVersion == "HTTP/1.0")
        args << u"--http1.0"_s;
    else if (!record.httpVersion.isEmpty())
        args << u"--http1.1"_s;
    // The private authority the settings trust, so the replay trusts it too.
    if (const QString ca = kivoConfig().caFile; !ca.isEmpty() && record.address.startsWith("https:"))
        args << u"--cacert"_s << shellQuoted(ca.toUtf8());
    const bool curlDefault = (record.method == "GET" && !hasBody) || (record.method == "POST" && hasBody);
    if (!curlDefault)
        args << u"--request"_s << shellQuoted(record.method);
    for (const auto &[name, value] : record.requestHeaders) {
        // curl answers a proxy from the proxy's address, as the program did;
        // the record holds the credentials hidden.
        if (name.compare("Proxy-Authorization", Qt::CaseInsensitive) == 0)
            continue;
        args << u"--header"_s << shellQuoted(name + ": " + value);
    }
    const bool fromTheWire = !record.requestHead.isEmpty();
    for (const char *own : kCurlOwnHeaders) {
        if (hasHeader(record, own))
            continue;
        if (fromTheWire)
            args << u"--header"_s << shellQuoted(QByteArray(own) + ':');
        else if (qstrcmp(own, "User-Agent") == 0)
            args << u"--header"_s << shellQuoted("User-Agent: " + XmlHttp::userAgent());
    }
    if (hasBody) {
        // curl would add these for a body of its own accord.
        if (!hasHeader(record, "Content-Type"))
            args << u"--header"_s << shellQuoted("Content-Type:");
        if (!hasHeader(record, "Expect"))
            args << u"--header"_s << shellQuoted("Expect:");
        if (inFile && masked) {
            args << u"--data-binary"_s << shellQuoted("@request-" + QByteArray::number(record.id) + ".body");
        } else if (inFile) {
            out.bodyFile = writeBodyFile(record, bodyFileDir, &out.problem);
            if (out.bodyFile.isEmpty())
                return out;
            args << u"--data-binary"_s << shellQuoted('@' + out.bodyFile.toUtf8());
        } else {
            args << u"--data-binary"_s << shellQuoted(record.body);
        }
    }
    args << shellQuoted(record.address);
    out.command = args.join(u' ');
    return out;
}

} // namespace

CurlCommand curlCommand(const RequestRecord &record, const QString &bodyFileDir)
{
    return buildCommand(record, bodyFileDir, false);
}

CurlCommand maskedCurlCommand(const RequestRecord &record, RequestMask mask)
{
    CurlCommand out = buildCommand(record, QString(), true);
    // The signature lets nobody in on its own, but with the rest it replays.
    if (record.signing)
        mask.addValue(record.signing->signature, Sensitivity::Secret);
    static const QRegularExpression signaturePair(u"(?:^|[?&\\s'\",])oauth_signature=\"?([^&\\s'\",]+)"_s);
    QStringList texts { QString::fromUtf8(record.address), QString::fromUtf8(record.body) };
    for (const auto &header : record.requestHeaders)
        texts << QString::fromUtf8(header.second);
    for (const QString &text : std::as_const(texts)) {
        for (auto it = signaturePair.globalMatch(text); it.hasNext();)
            mask.addValue(it.next().captured(1), Sensitivity::Secret);
        mask.learn(text);
    }
    out.command = mask.apply(out.command);
    return out;
}

} // namespace kivo
