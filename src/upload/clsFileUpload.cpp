#include "upload/clsFileUpload.h"

#include "inspector/RequestNotes.h"
#include "modules/Module_Byte.h"
#include "modules/Module_utf8.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/SystemErrorText.h"
#include "platform/XmlHttp.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

const QString kCrlf = u"\r\n"_s;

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
        const QString separator = i > 0 ? kCrlf + u"--"_s : QString();
        const QString &key = entries.at(i).key;
        QString value = entries.at(i).value;
        if (!value.contains(u'|'))
            value.prepend(u"txt|raw|"_s);

        const QStringList fields = value.split(u'|');
        if (fields.size() < 3) {
            reportFailure(u"字段“%1”：值“%2”含有“|”，却不是 kind|type|data 的形式，什么也没有发送"_s.arg(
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
                reportFailure(u"字段“%1”：无法读取文件 %2（%3），什么也没有发送"_s.arg(key, path, why));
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
    body += TextToAnsiBytes(kCrlf + u"--"_s + boundary + u"--"_s + kCrlf);
    return body;
}

QString clsFileUpload::BuildTextHeader(const QString &field, const QString &boundaryText)
{
    QString header
        = u"{boundary}"_s + kCrlf + u"Content-Disposition: form-data; name=\"{0}\""_s + kCrlf + kCrlf;
    header.replace(u"{0}"_s, field);
    header.replace(u"{boundary}"_s, boundaryText);
    return header;
}

QString clsFileUpload::BuildFileHeader(
    const QString &field, const QString &file, const QString &contentType, const QString &boundaryText)
{
    QString header = u"{boundary}"_s + kCrlf + u"Content-Disposition: form-data; name=\"{field}\";"_s
        + u" filename=\"{file}\""_s + kCrlf + u"Content-Type: {ct}"_s + kCrlf + kCrlf;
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
        c_strErrMsg += kCrlf + QString::fromLocal8Bit(e.what());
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
        if (signing)
            http.setSigning(*signing);
        http.setRequestHeader(QByteArrayLiteral("Content-Type"),
            QByteArrayLiteral("multipart/form-data; boundary=") + boundary.toLatin1());
        noteBodyParts(m_partSizes); // the record steps over the picture instead of reading it
        http.sendBytes(std::move(body));
        c_strResponseText = http.responseText();
    } catch (const HttpError &e) {
        reportFailure(u"上传到 %1 没有得到应答：%2"_s.arg(shownAddress(url), e.description()));
    }
}

namespace {

// Filling hundreds of MB of fresh memory costs more in 4 KiB page faults than
// sending it; large pages make the read about as fast as a streaming client.
// Only a hint: the buffer and its single copy of the file stay as they are.
void adviseHugePages(char *from, qsizetype size)
{
#ifdef MADV_HUGEPAGE
    constexpr quintptr kHugePage = 2 * 1024 * 1024;
    if (size < qsizetype(8 * 1024 * 1024))
        return;
    const quintptr begin = (quintptr(from) + kHugePage - 1) & ~(kHugePage - 1);
    const quintptr end = (quintptr(from) + quintptr(size)) & ~(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(from);
    Q_UNUSED(size);
#endif
}

} // namespace

namespace {

// Opens path for reading only when it is a regular file within the size cap.
// Non-blocking, so a FIFO (or a device) is turned away instead of waiting in
// open() for a writer; sizes are those of the file itself, after symlinks.
bool openPicture(const QString &path, QFile &file, qint64 &size, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = name.isEmpty() ? -1 : ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(systemErrorText(name.isEmpty() ? ENOENT : errno));
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(u"不是普通文件"_s);
    }
    const qint64 cap = kivoConfig().maxAnswerBytes();
    if (qint64(info.st_size) > cap) {
        ::close(fd);
        return refuse(u"大于 %1 MB（maxAnswerMB）"_s.arg(cap >> 20));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    size = qint64(info.st_size);
    return true;
}

} // namespace

bool clsFileUpload::ReadFileBytes(const QString &path, QByteArray &buffer, QString *why)
{
    QFile file;
    qint64 expected = 0;
    if (!openPicture(path, file, expected, why))
        return false;
    // Read straight into the tail of the body: the file's bytes exist once.
    const qsizetype start = buffer.size();
    qsizetype filled = start;
    buffer.resize(start + qsizetype(expected));
    adviseHugePages(buffer.data() + start, qsizetype(expected));
    while (filled < buffer.size()) {
        const qint64 got = file.read(buffer.data() + filled, buffer.size() - filled);
        if (got <= 0)
            break;
        filled += qsizetype(got);
    }
    buffer.truncate(filled);
    // A file that grew meanwhile is read on to its end, within the cap.
    const qint64 cap = kivoConfig().maxAnswerBytes();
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
        if (buffer.size() - start + got > cap) {
            buffer.truncate(start);
            if (why)
                *why = u"大于 %1 MB（maxAnswerMB）"_s.arg(cap >> 20);
            return false;
        }
        buffer.append(chunk, qsizetype(got));
    }
    return true;
}

bool clsFileUpload::canRead(const QString &path, QString *why)
{
    QFile file;
    qint64 size = 0;
    return openPicture(path, file, size, why);
}

void clsFileUpload::reportFailure(const QString &description)
{
    c_strErrMsg += kCrlf + description;
    m_failed = true;
}

} // namespace kivo
