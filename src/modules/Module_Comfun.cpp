// SPDX-License-Identifier: MIT
#include "modules/Module_Comfun.h"

#include "platform/system/Clock.h"
#include "platform/system/UiServices.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {
QString &appDirOverride()
{
    static QString dir;
    return dir;
}
} // namespace

void setAppDirForTests(const QString &dir)
{
    appDirOverride() = dir;
}

QString AppDir()
{
    QString dir = appDirOverride().isEmpty() ? QCoreApplication::applicationDirPath() : appDirOverride();
    if (dir.endsWith(u'/') || dir.endsWith(u'\\'))
        dir.chop(1);
    return dir;
}

namespace {

std::function<QString(int)> &nonceSource()
{
    static std::function<QString(int)> source;
    return source;
}

// Seeded once from the system's entropy: a clock seed per call would repeat
// nonces for calls within the same second.
QRandomGenerator &nonceGenerator()
{
    static QRandomGenerator generator = QRandomGenerator::securelySeeded();
    return generator;
}

// A code in [low, high] from one uniform draw.
char16_t drawCode(int low, int high)
{
    const double r = nonceGenerator().generateDouble();
    return char16_t(std::floor((high - low + 1) * r + low));
}

} // namespace

QString RandomNonce(int length)
{
    if (nonceSource())
        return nonceSource()(length);
    QString nonce;
    if (length < 1)
        return nonce;
    nonce.reserve(length);
    for (int i = 0; i < length; ++i) {
        const bool letter = std::floor(2 * nonceGenerator().generateDouble()) == 0;
        nonce.append(QChar(letter ? drawCode(100, 122) : drawCode(48, 57)));
    }
    return nonce;
}

void setNonceSource(std::function<QString(int)> source)
{
    nonceSource() = std::move(source);
}

QString OAuthTimestamp()
{
    // Unix time, whatever zone the local clock runs in: the platform checks
    // timestamps against UTC.
    return QString::number(Clock::secsSinceEpoch());
}

QString HmacSha1Base64(const QString &key, const QString &data)
{
    const QByteArray digest
        = QMessageAuthenticationCode::hash(data.toUtf8(), key.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(digest.toBase64());
}

namespace {

QStringDecoder decoderFor(const QString &charset)
{
    constexpr auto kFlags = QStringConverter::Flag::ConvertInitialBom;
    const QString name = charset.trimmed();
    // "unicode" is the stream component's name for little-endian UTF-16.
    if (name.compare(u"unicode"_s, Qt::CaseInsensitive) == 0)
        return QStringDecoder(QStringConverter::Utf16LE, kFlags);
    // The platform reads "GB2312" as code page 936, GBK; a strict GB2312
    // decoder would garble every character GBK adds.
    if (name.compare(u"GB2312"_s, Qt::CaseInsensitive) == 0)
        return decoderFor(u"GBK"_s);
    QStringDecoder decoder(name.toLatin1().constData(), kFlags);
    if (decoder.isValid())
        return decoder;
    // Unknown names fall back to the Chinese code pages this tool's files use,
    // widest last, and to the system code page when none is available.
    for (const char *fallback : { "GBK", "GB18030" }) {
        QStringDecoder gb(fallback, kFlags);
        if (gb.isValid())
            return gb;
    }
    return QStringDecoder(QStringConverter::System, kFlags);
}

} // namespace

QString ReadTextFile(const QString &path, const QString &charset)
{
    QFile file(path);
    QByteArray bytes;
    bool loaded = file.open(QIODevice::ReadOnly);
    if (loaded) {
        bytes = file.readAll();
        loaded = file.error() == QFileDevice::NoError;
    }
    if (!loaded) {
        ui().showMessage(u"文件"_s + path + u"无法被打开，请检查是否存在!"_s);
        return QString();
    }
    if (bytes.size() <= 2)
        return QString();
    QStringDecoder decoder = decoderFor(charset.isEmpty() ? u"GBK"_s : charset);
    return decoder.decode(QByteArrayView(bytes).sliced(2));
}

} // namespace kivo
