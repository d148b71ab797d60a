#include "upload/clsFileUpload.h"

#include "platform/Clock.h"
#include "platform/RequestNotes.h"
#include "platform/XmlHttp.h"
#include "tools/Module_utf8.h"
#include "upload/Module_Byte.h"

#include <QFile>

#include <sys/mman.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

const QString CRLF = u"\r\n"_s;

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

} // namespace

clsFileUpload::clsFileUpload()
    : c_strBoundary(makeBoundary())
{
}

QString clsFileUpload::makeBoundary()
{
    const QDateTime now = Clock::now();
    const qint32 stamp = now.date().day() * 1000000 + now.time().hour() * 10000 + now.time().minute() * 100
        + now.time().second();
    return u"---------------------------"_s + ToBaseString(stamp, 16).toLower();
}

void clsFileUpload::vbsUpload()
{
    m_failed = false;
    PrepareUpload();
    if (!c_boolPrepared) {
        m_failed = true;
        return;
    }
    if (!c_param) {
        reportFailure(u"No upload parameters (c_param is not set); nothing was sent"_s);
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
        RemoteFileCon = http.responseBody();
        return true;
    } catch (const HttpError &) {
        return false;
    }
}

QByteArray clsFileUpload::BuildBody(const QString &boundary, const Dictionary &params)
{
    m_failed = false;
    m_partSizes.clear();
    QByteArray body = TextToAnsiBytes(u"--"_s);
    bool broken = false; // once set, later items are only checked, not read or fetched

    const QList<Dictionary::Entry> &entries = params.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString separator = i > 0 ? CRLF + u"--"_s : QString();
        const QString &key = entries.at(i).key;
        QString value = entries.at(i).value;
        if (!value.contains(u'|'))
            value.prepend(u"txt|raw|"_s);

        const QStringList fields = value.split(u'|');
        if (fields.size() < 3) {
            reportFailure(
                u"Field \"%1\": the value \"%2\" holds \"|\" but not kind|type|data; nothing was sent"_s.arg(
                    key, entries.at(i).value));
            broken = true;
            continue;
        }
        const QString kind = fields.at(0).toLower();
        const QString &type = fields.at(1);

        if (kind == "txt"_L1) {
            if (broken)
                continue;
            body += TextToAnsiBytes(BuildTextHeader(key, separator + boundary));
            // Everything after the second "|" is the text, so a text may hold "|" itself.
            const QByteArray text = TextToCharsetBytes(value.section(u'|', 2), u"UTF-8"_s);
            body += text;
            m_partSizes.append(text.size());
            // The CRLF in front of the next delimiter belongs to it: nothing more here.
        } else if (kind == "pic"_L1 || kind == "file"_L1) {
            const QString &path = fields.at(2);
            const qsizetype mark = body.size();
            if (!broken)
                body += TextToAnsiBytes(
                    BuildFileHeader(key, path, contentTypeFor(type), separator + boundary));
            const qsizetype contentStart = body.size();
            QString why;
            const bool readable = broken ? canRead(path, &why) : ReadFileBytes(path, body, &why);
            if (readable && !broken)
                m_partSizes.append(body.size() - contentStart);
            if (!readable) {
                body.truncate(mark);
                reportFailure(
                    u"Field \"%1\": cannot read the file %2 (%3); nothing was sent"_s.arg(key, path, why));
                broken = true;
            }
        } else if (kind == "url"_L1) {
            if (broken)
                continue;
            const QString &url = fields.at(2);
            QByteArray fetched;
            if (SaveRemoteFile2Bin(url, fetched)) {
                body += TextToAnsiBytes(BuildFileHeader(key, url, u"image/unknow"_s, separator + boundary));
                body += fetched;
                m_partSizes.append(fetched.size());
            }
        }
    }
    body += TextToAnsiBytes(CRLF + u"--"_s + boundary + u"--"_s + CRLF);
    return body;
}

QString clsFileUpload::BuildTextHeader(const QString &field, const QString &boundaryText)
{
    QString header = u"{boundary}"_s + CRLF + u"Content-Disposition: form-data; name=\"{0}\""_s + CRLF + CRLF;
    header.replace(u"{0}"_s, field);
    header.replace(u"{boundary}"_s, boundaryText);
    return header;
}

QString clsFileUpload::BuildFileHeader(
    const QString &field, const QString &file, const QString &contentType, const QString &boundaryText)
{
    QString header = u"{boundary}"_s + CRLF + u"Content-Disposition: form-data; name=\"{field}\";"_s
        + u" filename=\"{file}\""_s + CRLF + u"Content-Type: {ct}"_s + CRLF + CRLF;
    header.replace(u"{field}"_s, field);
    header.replace(u"{file}"_s, file);
    header.replace(u"{boundary}"_s, boundaryText);
    header.replace(u"{ct}"_s, contentType);
    return header;
}

void clsFileUpload::PrepareUpload()
{
    try {
        XmlHttp probe;
        c_boolPrepared = true;
    } catch (const std::exception &e) {
        c_strErrMsg += CRLF + QString::fromLocal8Bit(e.what());
    }
}

void clsFileUpload::SendUpload(const QString &url, const Dictionary &params)
{
    QByteArray body = BuildBody(c_strBoundary, params);
    if (m_failed)
        return;
    PostBody(url, std::move(body), c_strBoundary);
}

void clsFileUpload::PostBody(const QString &url, QByteArray body, const QString &boundary)
{
    try {
        XmlHttp http;
        http.open(u"POST"_s, url);
        http.setRequestHeader(QByteArrayLiteral("Content-Type"),
            QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toLatin1());
        noteBodyParts(m_partSizes); // the record steps over the picture instead of reading it
        http.sendBytes(std::move(body));
        c_strResponseText = http.responseText();
    } catch (const HttpError &e) {
        reportFailure(u"No answer to the upload to %1: %2"_s.arg(url, e.description()));
    }
}

namespace {

// Filling hundreds of MB of fresh memory costs more in 4 KiB page faults than
// sending it; large pages make the read about as fast as a streaming client.
// Only a hint: the buffer and its single copy of the file stay as they are.
void adviseHugePages(char *from, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    constexpr quintptr hugePage = 2 * 1024 * 1024;
    if (size < qsizetype(8 * 1024 * 1024))
        return;
    const quintptr begin = (quintptr(from) + hugePage - 1) & ~(hugePage - 1);
    const quintptr end = (quintptr(from) + quintptr(size)) & ~(hugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(from);
    Q_UNUSED(size);
#endif
}

} // namespace

bool clsFileUpload::ReadFileBytes(const QString &path, QByteArray &buffer, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    // Read straight into the tail of the body: the file's bytes exist once.
    const qsizetype start = buffer.size();
    qsizetype filled = start;
    const qint64 expected = file.isSequential() ? 0 : file.size();
    buffer.resize(start + qsizetype(expected));
    adviseHugePages(buffer.data() + start, qsizetype(expected));
    while (filled < buffer.size()) {
        const qint64 got = file.read(buffer.data() + filled, buffer.size() - filled);
        if (got <= 0)
            break;
        filled += qsizetype(got);
    }
    buffer.truncate(filled);
    // Files whose size is not known ahead (or that grew) are read on to their end.
    for (;;) {
        char chunk[65536];
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0) {
                buffer.truncate(start);
                if (why)
                    *why = file.errorString();
                return false;
            }
            break;
        }
        buffer.append(chunk, qsizetype(got));
    }
    return true;
}

bool clsFileUpload::canRead(const QString &path, QString *why)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        return true;
    if (why)
        *why = file.errorString();
    return false;
}

void clsFileUpload::reportFailure(const QString &description)
{
    c_strErrMsg += CRLF + description;
    m_failed = true;
}

} // namespace kivo
