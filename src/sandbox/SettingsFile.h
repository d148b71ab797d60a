#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sandbox {

// The program's setting.ini as the sandbox needs it: read and change keys of
// one section, leave every other line alone, write it back in GBK, owner only.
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

    QString m_path;
    QStringList m_lines;
    QByteArray m_eol = "\r\n";
    bool m_exists = false;
};

} // namespace sandbox
