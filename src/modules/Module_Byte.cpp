// SPDX-License-Identifier: MIT
#include "modules/Module_Byte.h"

#include "platform/settings/KivoConfig.h"

#include <QStringEncoder>

namespace kivo {

QByteArray TextToAnsiBytes(const QString &text)
{
    QStringEncoder encoder(kivo::kivoConfig().codePage.toLatin1().constData());
    if (!encoder.isValid())
        encoder = QStringEncoder("GBK"); // an unknown name in the settings must not lose the text
    return encoder.encode(text);
}

QByteArray TextToCharsetBytes(const QString &text, const QString &charset)
{
    // Empty text gives no bytes: an empty form field must arrive empty.
    if (text.isEmpty())
        return QByteArray();
    const QString name = charset.toUpper();
    if (name == QLatin1String("UTF-8"))
        return text.toUtf8();
    if (name == QLatin1String("UNICODE")) {
        QStringEncoder utf16le(QStringConverter::Utf16LE);
        return utf16le.encode(text);
    }
    QStringEncoder encoder(charset.toLatin1().constData());
    return encoder.encode(text);
}

} // namespace kivo
