// SPDX-License-Identifier: MIT
#include "upload/clsFileUpload.h"

#include "modules/Module_Byte.h"
#include "modules/Module_utf8.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/SystemErrorText.h"
#include "platform/XmlHttp.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Ends the header lines of a part, and also starts each entry in c_strErrMsg.
const QString kCrlf = u"\r\n"_s;

// Maps the type field of a pic or file item to its Content-Type, ignoring case. A type not listed,
// such as "jpeg", gets the last value.
QString contentTypeFor(const QString &type)
{
    const QString t = type.toLower();
    if (t == "gif"_L1)
        return u"image/gif"_s;
    if (t == "jpg"_L1)
        return u"image/pjpeg"_s;
    if (t == "png"_L1)
        return u"image/x-png"_s;
    if (t == "txt"_L1)
        return u"application/upload"_s;
    return u"image/unknow"_s;
}

// A part's header filled placeholder after placeholder, every occurrence, as
// the templates are; what lands between the quotes of name="…" or
// filename="…" (a name, and anything later placeholders put into it) is
// escaped as browsers escape it, so a name cannot end its quotes or its line.
class HeaderTemplate
{
public:
    explicit HeaderTemplate(const QString &text)
        : m_text(text)
        , m_inName(text.size(), false)
    {
    }

    void replace(const QString &placeholder, const QString &value, bool quotedName = false)
    {
        QString text;
        QList<bool> inName;
        qsizetype from = 0;
        for (qsizetype at = m_text.indexOf(placeholder); at >= 0; at = m_text.indexOf(placeholder, from)) {
            text += QStringView(m_text).sliced(from, at - from);
            inName += m_inName.mid(from, at - from);
            text += value;
            inName += QList<bool>(value.size(), quotedName || m_inName.at(at));
            from = at + placeholder.size();
        }
        text += QStringView(m_text).sliced(from);
        inName += m_inName.mid(from);
        m_text = text;
        m_inName = inName;
    }

    QString text() const
    {
        QString text;
        text.reserve(m_text.size());
        for (qsizetype i = 0; i < m_text.size(); ++i) {
            const QChar c = m_text.at(i);
            if (!m_inName.at(i))
                text += c;
            else if (c == u'\r')
                text += u"%0D"_s;
            else if (c == u'\n')
                text += u"%0A"_s;
            else if (c == u'"')
                text += u"%22"_s;
            else
                text += c;
        }
        return text;
    }

private:
    QString m_text;
    QList<bool> m_inName; // per UTF-16 unit of m_text
};

} // namespace

// The boundary is fixed here, so repeated uploads by one object share it unless c_strBoundary is
// set anew.
clsFileUpload::clsFileUpload()
    : c_strBoundary(makeBoundary())
{
}

QString clsFileUpload::makeBoundary()
{
    const QDateTime now = Clock::now();
    // Puts the time into decimal digits: the 5th at 14:30:00 gives 5143000, or 4e79d8 in hex. The
    // largest value, 31235959, fits in 32 bits.
    const qint32 stamp = now.date().day() * 1000000 + now.time().hour() * 10000 + now.time().minute() * 100
        + now.time().second();
    return u"---------------------------"_s + ToBaseString(stamp, 16).toLower();
}

// Neither c_strErrMsg nor c_strResponseText is cleared here, so an object used twice keeps the
// earlier text until something replaces it.
void clsFileUpload::vbsUpload()
{
    m_failed = false;
    PrepareUpload();
    if (!c_boolPrepared) {
        // PrepareUpload has already added its message, so only the flag is set.
        m_failed = true;
        return;
    }
    if (!c_param) {
        reportFailure(u"没有上传参数（c_param 未设置），什么也没有发送"_s);
        return;
    }
    SendUpload(c_strDestURL, *c_param);
}

bool clsFileUpload::SaveRemoteFile2Bin(const QString &RemoteFileUrl, QByteArray &RemoteFileCon)
{
    try {
        XmlHttp http;
        http.open(u"GET"_s, RemoteFileUrl);
        http.send();
        // Assigned only after the request went through, so RemoteFileCon keeps its old content
        // when HttpError leads to false.
        RemoteFileCon = http.responseBody();
        return true;
    } catch (const HttpError &) {
        return false;
    }
}

// One bad item spoils the whole body: reportFailure sets m_failed, and the caller must check that
// before using what is returned.
RequestBody clsFileUpload::BuildBody(const QString &boundary, const Dictionary &params)
{
    m_failed = false;
    RequestBody body;
    QList<MultipartPart> parts;
    body.appendBytes(TextToAnsiBytes(u"--"_s));
    bool broken = false; // once set, later items are only checked, not fetched

    const QList<Dictionary::Entry> &entries = params.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The opening dashes are already in the body, so only later items bring CRLF and dashes.
        // With boundary B, two items give --B, the first part, CRLF--B, the second part.
        const QString separator = i > 0 ? kCrlf + u"--"_s : QString();
        const QString &key = entries.at(i).key;
        QString value = entries.at(i).value;
        // A value without "|" is plain text: hello becomes txt|raw|hello and then splits into the
        // three fields needed.
        if (!value.contains(u'|'))
            value.prepend(u"txt|raw|"_s);

        const QStringList fields = value.split(u'|');
        if (fields.size() < 3) {
            reportFailure(u"字段“%1”：值“%2”含有“|”，却不是 kind|type|data 的形式，什么也没有发送"_s.arg(
                key, entries.at(i).value));
            // The loop goes on after a failure so that one run reports further bad items too.
            broken = true;
            continue;
        }
        const QString kind = fields.at(0).toLower();
        const QString &type = fields.at(1);

        if (kind == "txt"_L1) {
            if (broken)
                continue;
            body.appendBytes(TextToAnsiBytes(BuildTextHeader(key, separator + boundary)));
            // Everything after the second "|" is the text, so a text may hold "|" itself.
            const QByteArray text = TextToCharsetBytes(value.section(u'|', 2), u"UTF-8"_s);
            body.appendBytes(text);
            parts.append({ key, QString(), QString(), text.size() });
            // The kCrlf in front of the next delimiter belongs to it: nothing more here.
        } else if (kind == "pic"_L1 || kind == "file"_L1) {
            const QString &path = fields.at(2);
            QString why;
            qint64 size = 0;
            // Files are checked even when the body is already broken, so that each unreadable one
            // is named in the error text.
            if (!checkPicture(path, size, &why)) {
                reportFailure(u"字段“%1”：无法读取文件 %2（%3），什么也没有发送"_s.arg(key, path, why));
                broken = true;
            } else if (!broken) {
                const QString contentType = contentTypeFor(type);
                body.appendBytes(
                    TextToAnsiBytes(BuildFileHeader(key, path, contentType, separator + boundary)));
                body.appendFile(path, size);
                parts.append({ key, path, contentType, size });
            }
        } else if (kind == "url"_L1) {
            if (broken)
                continue;
            const QString &url = fields.at(2);
            QByteArray fetched;
            if (SaveRemoteFile2Bin(url, fetched)) {
                body.appendBytes(
                    TextToAnsiBytes(BuildFileHeader(key, url, u"image/unknow"_s, separator + boundary)));
                body.appendBytes(fetched);
                parts.append({ key, url, u"image/unknow"_s, fetched.size() });
            }
        }
    }
    // The CRLF ends the last part's data, and the two dashes after the boundary mark the end of
    // the body.
    body.appendBytes(TextToAnsiBytes(kCrlf + u"--"_s + boundary + u"--"_s + kCrlf));
    body.setParts(parts);
    return body;
}

QString clsFileUpload::BuildTextHeader(const QString &field, const QString &boundaryText)
{
    HeaderTemplate header(
        u"{boundary}"_s + kCrlf + u"Content-Disposition: form-data; name=\"{0}\""_s + kCrlf + kCrlf);
    header.replace(u"{0}"_s, field, true);
    header.replace(u"{boundary}"_s, boundaryText);
    return header.text();
}

QString clsFileUpload::BuildFileHeader(
    const QString &field, const QString &file, const QString &contentType, const QString &boundaryText)
{
    HeaderTemplate header(u"{boundary}"_s + kCrlf + u"Content-Disposition: form-data; name=\"{field}\";"_s
        + u" filename=\"{file}\""_s + kCrlf + u"Content-Type: {ct}"_s + kCrlf + kCrlf);
    header.replace(u"{field}"_s, field, true);
    header.replace(u"{file}"_s, file, true);
    header.replace(u"{boundary}"_s, boundaryText);
    header.replace(u"{ct}"_s, contentType);
    return header.text();
}

void clsFileUpload::PrepareUpload()
{
    try {
        // Constructing the object is the whole test: if it throws, c_boolPrepared is not set and
        // the reason is kept.
        XmlHttp probe;
        c_boolPrepared = true;
    } catch (const std::exception &e) {
        c_strErrMsg += kCrlf + QString::fromLocal8Bit(e.what());
    }
}

void clsFileUpload::SendUpload(const QString &url, const Dictionary &params)
{
    const RequestBody body = BuildBody(c_strBoundary, params);
    if (m_failed)
        return;
    PostBody(url, body, c_strBoundary);
}

void clsFileUpload::PostBody(const QString &url, const RequestBody &body, const QString &boundary)
{
    try {
        XmlHttp http;
        http.open(u"POST"_s, url);
        if (signing)
            http.setSigning(*signing);
        // Must name the same boundary that BuildBody used, without the delimiters' two leading
        // dashes, or the receiver cannot split the body.
        http.setRequestHeader(QByteArrayLiteral("Content-Type"),
            QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toLatin1());
        http.sendBody(body);
        c_strResponseText = http.responseText();
    } catch (const HttpError &e) {
        reportFailure(u"上传到 %1 没有得到应答：%2"_s.arg(shownAddress(url), e.description()));
    }
}

// Only the size is taken now; the bytes are read while they go out.
bool clsFileUpload::checkPicture(const QString &path, qint64 &size, QString *why)
{
    QFile file;
    if (!openRegularFile(path, file, size, why))
        return false;
    const qint64 cap = kivoConfig().maxPictureBytes();
    // A cap of zero or less means no limit, and a file of exactly the cap passes.
    if (cap > 0 && size > cap) {
        // Shifting by 20 bits turns bytes into whole megabytes: 5242880 is shown as 5.
        if (why)
            *why = u"大于 %1 MB（maxPictureMB）"_s.arg(cap >> 20);
        return false;
    }
    return true;
}

void clsFileUpload::reportFailure(const QString &description)
{
    c_strErrMsg += kCrlf + description;
    m_failed = true;
}

} // namespace kivo
