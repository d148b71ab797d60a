// SPDX-License-Identifier: MIT
#pragma once

// Module_ini: the settings file's path and its 1,440-byte value reads.

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace kivo {

inline QString settingsSection()
{
    return QStringLiteral("微博");
}

// The settings-file path; set once while the window opens.
void setIniPath(const QString &path);
QString iniPath();

// Value read through a 1440-byte buffer (at most 1439 bytes come back).
// When the entry is missing or empty the default is written and returned.
QString GetIniValue(const QString &section, const QString &key, const QString &defaultValue);

// GetIniValue's answer, and whether it is the stored value whole: false when
// it was cut at 1439 bytes or at a NUL, when the stored bytes were not GBK,
// or when the file was refused and nothing could be read. Writing such an
// answer back would lose what it left out.
struct IniValue
{
    QString value;
    bool whole = true;
};
IniValue readIniValue(const QString &section, const QString &key, const QString &defaultValue);

// Returns whether the write reached the disk; most callers ignore it.
bool SetIniValue(const QString &section, const QString &key, const QString &value, QString *error = nullptr);

// Several keys at once, as one replacement of the file under its lock: a
// reader or a second instance sees all of them or none. Returns the keys not
// written, the first reason in *error.
QStringList SetIniValues(
    const QString &section, const QList<std::pair<QString, QString>> &entries, QString *error = nullptr);

} // namespace kivo
