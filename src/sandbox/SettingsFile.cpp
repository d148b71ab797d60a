// SPDX-License-Identifier: MIT
#include "SettingsFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

using namespace Qt::StringLiterals;

namespace sandbox {

namespace {

// Keeps an ini file as two parallel lists, decoded lines for lookups and raw bytes for writing, so
// that untouched lines go back byte for byte. A lookup finds the section's header and scans up to
// the next header; a change must update both lists at the same index. load() comes first, since it
// sets the path that save() writes to, and nothing reaches the disk before save().
QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (t.startsWith(u'[') && t.endsWith(u']'))
        return t.mid(1, t.size() - 2).trimmed();
    return {};
}

// Kept apart from sectionName() because "[]" is a header with an empty name, which by name alone
// looks like a line that is no header.
bool isSection(const QString &line)
{
    const QString t = line.trimmed();
    return t.startsWith(u'[') && t.endsWith(u']');
}

// The key of a "key=value" line, or empty.
QString keyOf(const QString &line)
{
    // Position 0 counts as no key too, so "=x" yields nothing. A commented-out ";port=1" yields
    // ";port" and so never matches "port".
    const qsizetype eq = line.indexOf(u'=');
    return eq <= 0 ? QString() : line.left(eq).trimmed();
}

QByteArray gbkBytes(const QString &text)
{
    QStringEncoder gbk("GBK");
    return gbk.encode(text);
}

} // namespace

bool SettingsFile::load(const QString &path, QString *error)
{
    m_path = path;
    m_lines.clear();
    m_raw.clear();
    QFile file(path);
    m_exists = file.exists();
    if (!m_exists)
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Added lines end in a bare "\n" only if the file has no "\r\n" at all; a mixed or empty file
    // gets "\r\n".
    if (bytes.contains('\n') && !bytes.contains("\r\n"))
        m_eol = "\n";
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype newline = bytes.indexOf('\n', from);
        // The last line may lack a newline: "a\r\nb" splits into "a\r\n" and "b".
        const qsizetype next = newline < 0 ? bytes.size() : newline + 1;
        QByteArray raw = bytes.mid(from, next - from);
        from = next;
        QByteArrayView text(raw);
        if (text.endsWith('\n'))
            text.chop(1);
        if (text.endsWith('\r'))
            text.chop(1);
        // A byte-order mark is stepped over, as the program does.
        if (m_raw.isEmpty() && text.startsWith("\xEF\xBB\xBF"))
            text = text.sliced(3);
        // A fresh decoder for each line keeps a broken byte sequence in one line from spilling
        // into the next.
        QStringDecoder gbk("GBK");
        m_lines.append(gbk.decode(text));
        m_raw.append(raw);
    }
    return true;
}

// The first header of that name wins; a second section with the same name is not looked at.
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

// A missing section, a missing key and an empty value all give an empty string, so callers cannot
// tell them apart.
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
        // Trimming came first, so blanks inside the quotes survive. The size check keeps a lone
        // quote from counting as both ends, and unequal quotes stay.
        if (v.size() >= 2 && (v.startsWith(u'"') || v.startsWith(u'\'')) && v.endsWith(v.at(0)))
            v = v.mid(1, v.size() - 2);
        return v;
    }
    return {};
}

void SettingsFile::insertLine(qsizetype at, const QString &text)
{
    // A last line without its line end gets one before anything follows it.
    if (at > 0 && at == m_raw.size() && !m_raw.last().endsWith('\n'))
        m_raw.last() += m_eol;
    m_lines.insert(at, text);
    m_raw.insert(at, gbkBytes(text) + m_eol);
}

void SettingsFile::setValue(const QString &section, const QString &key, const QString &value)
{
    qsizetype start = sectionStart(section);
    if (start < 0) {
        insertLine(m_lines.size(), u'[' + section + u']');
        insertLine(m_lines.size(), key + u'=' + value);
        return;
    }
    const qsizetype end = sectionEnd(start);
    for (qsizetype i = start + 1; i < end; ++i) {
        if (keyOf(m_lines.at(i)).compare(key, Qt::CaseInsensitive) == 0) {
            // The key and "=" keep their bytes, and so does the line end.
            QByteArray &raw = m_raw[i];
            // The second byte of a GBK pair is 0x40 or higher, so a raw 0x3D is a real "=" and
            // never half a character.
            const qsizetype eq = raw.indexOf('=');
            const QByteArray ending = raw.endsWith("\r\n") ? QByteArray("\r\n")
                : raw.endsWith('\n')                       ? QByteArray("\n")
                                                           : QByteArray();
            raw = raw.left(eq + 1) + gbkBytes(value) + ending;
            m_lines[i] = m_lines.at(i).left(m_lines.at(i).indexOf(u'=') + 1) + value;
            return;
        }
    }
    // After the section's last entry, before any blank lines that close it.
    qsizetype at = end;
    // With the header at 0, entries at 1 and 2, a blank line at 3 and the next header at 4, the
    // new entry goes in at 3. An empty section gets it right below its header.
    while (at > start + 1 && m_lines.at(at - 1).trimmed().isEmpty())
        --at;
    insertLine(at, key + u'=' + value);
}

bool SettingsFile::save(QString *error) const
{
    QByteArray bytes;
    for (const QByteArray &raw : m_raw)
        bytes += raw;
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the old settings in place.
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
