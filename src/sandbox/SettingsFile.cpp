#include "SettingsFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']'))
        return t.mid(1, t.size() - 2).trimmed();
    return {};
}

bool isSection(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(u'[') && t.endsWith(u']');
}

// The key of a "key=value" line, or empty.
QString keyOf(const QString &line)
{
    const qsizetype eq = line.indexOf(u'=');
    return eq <= 0 ? QString() : line.left(eq).trimmed();
}

} // namespace

bool SettingsFile::load(const QString &path, QString *error)
{
    m_path = path;
    m_lines.clear();
    QFile file(path);
    m_exists = file.exists();
    if (!m_exists)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.contains('\n') && !bytes.contains("\r\n"))
        m_eol = "\n";
    QStringDecoder gbk("GBK");
    QString text = gbk.decode(bytes);
    text.replace(u"\r\n"_s, u"\n"_s);
    m_lines = text.split(u'\n');
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
    return true;
}

qsizetype SettingsFile::sectionStart(const QString &section) const
{
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        if (isSection(m_lines.at(i)) && sectionName(m_lines.at(i)).compare(section, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype SettingsFile::sectionEnd(qsizetype start) const
{
    qsizetype end = start + 1;
    while (end < m_lines.size() && !isSection(m_lines.at(end)))
        ++end;
    return end;
}

QString SettingsFile::value(const QString &section, const QString &key) const
{
    const qsizetype start = sectionStart(section);
    if (start < 0)
        return {};
    const qsizetype end = sectionEnd(start);
    for (qsizetype i = start + 1; i < end; ++i) {
        const QString &line = m_lines.at(i);
        if (keyOf(line).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        QString v = line.mid(line.indexOf(u'=') + 1).trimmed();
        if (v.size() >= 2 && (v.startsWith(u'"') || v.startsWith(u'\'')) && v.endsWith(v.at(0)))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return {};
}

void SettingsFile::setValue(const QString &section, const QString &key, const QString &value)
{
    qsizetype start = sectionStart(section);
    if (start < 0) {
        m_lines.append(u'[' + section + u']');
        m_lines.append(key + u'=' + value);
        return;
    }
    const qsizetype end = sectionEnd(start);
    for (qsizetype i = start + 1; i < end; ++i) {
        if (keyOf(m_lines.at(i)).compare(key, Qt::CaseInsensitive) == 0) {
            m_lines[i] = keyOf(m_lines.at(i)) + u'=' + value;
            return;
        }
    }
    // After the section's last entry, before any blank lines that close it.
    qsizetype at = end;
    while (at > start + 1 && m_lines.at(at - 1).trimmed().isEmpty())
        --at;
    m_lines.insert(at, key + u'=' + value);
}

bool SettingsFile::save(QString *error) const
{
    QStringEncoder gbk("GBK");
    QByteArray bytes;
    for (const QString &line : m_lines)
        bytes += QByteArray(gbk.encode(line)) + m_eol;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = u"cannot write %1: %2"_s.arg(m_path, file.errorString());
        return false;
    }
    // It holds the application secret and the tokens.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        *error = u"cannot write %1: %2"_s.arg(m_path, file.errorString());
        return false;
    }
    return true;
}

} // namespace sandbox
