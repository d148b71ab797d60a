// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace sandbox {

// The program's setting.ini as the sandbox needs it: read and change keys of
// one section, written back in GBK, owner only. Only the lines it changes or
// adds are new bytes; every other byte of the file stays as it was, even
// where it is no valid GBK.
class SettingsFile
{
public:
    // A missing file reads as empty; false only when it exists but cannot be read.
    bool load(const QString &path, QString *error);
    bool exists() const { return m_exists; }

    // Section and key names match without regard to case; the value is trimmed
    // and loses one pair of enclosing quotes.
    QString value(const QString &section, const QString &key) const;
    void setValue(const QString &section, const QString &key, const QString &value);

    bool save(QString *error) const;

private:
    qsizetype sectionStart(const QString &section) const; // index of the header line, or -1
    qsizetype sectionEnd(qsizetype start) const; // index after the section's last line
    void insertLine(qsizetype at, const QString &text);

    QString m_path;
    QStringList m_lines; // decoded, for matching only, without line ends
    QList<QByteArray> m_raw; // each line's bytes as read, line end included
    QByteArray m_eol = "\r\n";
    bool m_exists = false;
};

} // namespace sandbox
