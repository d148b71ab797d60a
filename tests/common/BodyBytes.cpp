// SPDX-License-Identifier: MIT
#include "common/BodyBytes.h"

#include "modules/Module_Byte.h"
#include "modules/Module_utf8.h"
#include "upload/clsFileUpload.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace kivotest {

// Builds the bytes of a request body in two independent ways, so a test can compare one with the
// other. bodyBytes drains the streaming reader slice by slice, while oldMultipartBody takes the
// dictionary entries in order and appends a header and content for each to one array. An entry's
// value is read as kind, type and data parted by bars. Input that cannot be turned into a body
// mostly ends the process through qFatal.
QByteArray bodyBytes(const kivo::RequestBody &body)
{
    kivo::RequestBodyReader reader(body);
    QByteArray out;
    QByteArray scratch;
    for (QByteArrayView slice = reader.next(1 << 20, scratch); !slice.isEmpty();
         slice = reader.next(1 << 20, scratch))
        out += slice;
    // An empty slice ends the loop in either case, so failure and a short total are told apart
    // from success only here.
    if (reader.failed() || out.size() != body.size())
        qFatal("body not readable as built: %s", qPrintable(reader.failure()));
    return out;
}

namespace {

// Matches without regard to case: "JPG" gives image/pjpeg, while "jpeg" is not listed and takes
// the last return.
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

// A name as browsers write it into a header's quoted string.
QString quotedName(QString name)
{
    return name.replace(u'\r', u"%0D"_s).replace(u'\n', u"%0A"_s).replace(u'"', u"%22"_s);
}

// The part heads written from the multipart grammar here, not by the code
// the oracle checks.
QString textHeader(const QString &field, const QString &delimiter)
{
    return delimiter + u"\r\nContent-Disposition: form-data; name=\""_s + quotedName(field) + u"\"\r\n\r\n"_s;
}

QString fileHeader(
    const QString &field, const QString &file, const QString &contentType, const QString &delimiter)
{
    return delimiter + u"\r\nContent-Disposition: form-data; name=\""_s + quotedName(field)
        + u"\"; filename=\""_s + quotedName(file) + u"\"\r\nContent-Type: "_s + contentType + u"\r\n\r\n"_s;
}

} // namespace

// The builder as it was, less its failure reports (the oracle is only asked
// for bodies that can be built).
QByteArray oldMultipartBody(const QString &boundary, const kivo::Dictionary &params)
{
    using kivo::clsFileUpload;
    const QString CRLF = u"\r\n"_s;
    QByteArray body = kivo::TextToAnsiBytes(u"--"_s);
    const QList<kivo::Dictionary::Entry> &entries = params.entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString separator = i > 0 ? CRLF + u"--"_s : QString();
        const QString &key = entries.at(i).key;
        QString value = entries.at(i).value;
        if (!value.contains(u'|'))
            value.prepend(u"txt|raw|"_s);
        const QStringList fields = value.split(u'|');
        if (fields.size() < 3)
            qFatal("the oracle builds only well-formed items");
        const QString kind = fields.at(0).toLower();
        const QString &type = fields.at(1);
        if (kind == "txt"_L1) {
            body += kivo::TextToAnsiBytes(textHeader(key, separator + boundary));
            body += kivo::TextToCharsetBytes(value.section(u'|', 2), u"UTF-8"_s);
        } else if (kind == "pic"_L1 || kind == "file"_L1) {
            const QString &path = fields.at(2);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                qFatal("the oracle cannot read %s", qPrintable(path));
            body += kivo::TextToAnsiBytes(fileHeader(key, path, contentTypeFor(type), separator + boundary));
            body += file.readAll();
        } else if (kind == "url"_L1) {
            const QString &url = fields.at(2);
            QByteArray fetched;
            clsFileUpload fetcher;
            if (fetcher.SaveRemoteFile2Bin(url, fetched)) {
                body += kivo::TextToAnsiBytes(fileHeader(key, url, u"image/unknow"_s, separator + boundary));
                body += fetched;
            }
        }
    }
    body += kivo::TextToAnsiBytes(CRLF + u"--"_s + boundary + u"--"_s + CRLF);
    return body;
}

} // namespace kivotest
