// SPDX-License-Identifier: MIT
#include "modules/Module_ini.h"

#include "platform/Profile.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace kivo {

namespace {

QString &path()
{
    static QString p;
    return p;
}

// The reader hands a value back through a fixed buffer of this many bytes of
// the GBK form, the last one kept for the terminating NUL.
constexpr qsizetype kValueBufferSize = 1440;

// At most limit bytes, never ending on the lead byte of a double-byte character.
QByteArray cutGbk(const QByteArray &bytes, qsizetype limit)
{
    qsizetype kept = 0;
    while (kept < bytes.size()) {
        const uchar c = static_cast<uchar>(bytes[kept]);
        const qsizetype width = (c >= 0x81 && c <= 0xFE && kept + 1 < bytes.size()) ? 2 : 1;
        if (kept + width > limit)
            break;
        kept += width;
    }
    return bytes.first(kept);
}

} // namespace

void setIniPath(const QString &p)
{
    path() = p;
}

QString iniPath()
{
    return path();
}

QString GetIniValue(const QString &section, const QString &key, const QString &defaultValue)
{
    return readIniValue(section, key, defaultValue).value;
}

IniValue readIniValue(const QString &section, const QString &key, const QString &defaultValue)
{
    const Profile::ReadResult entry = Profile::read(iniPath(), section, key);
    if (!entry.found || entry.value.isEmpty()) {
        SetIniValue(section, key, defaultValue);
        return { defaultValue, !entry.refused };
    }
    QStringEncoder toGbk("GBK");
    const QByteArray stored = toGbk.encode(entry.value);
    const QByteArray delivered = cutGbk(stored, kValueBufferSize - 1);
    QStringDecoder fromGbk("GBK", QStringDecoder::Flag::Stateless);
    const QString value = fromGbk.decode(delivered);
    const qsizetype nul = value.indexOf(QChar(u'\0'));
    const bool whole = entry.exact && nul < 0 && delivered.size() == stored.size();
    return { nul < 0 ? value : value.first(nul), whole };
}

bool SetIniValue(const QString &section, const QString &key, const QString &value, QString *error)
{
    return Profile::write(iniPath(), section, key, value, error);
}

QStringList SetIniValues(
    const QString &section, const QList<std::pair<QString, QString>> &entries, QString *error)
{
    QList<Profile::Entry> list;
    list.reserve(entries.size());
    for (const auto &[key, value] : entries)
        list.append({ key, value });
    return Profile::writeAll(iniPath(), section, list, error);
}

} // namespace kivo
