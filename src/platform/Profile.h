#pragma once

#include <QString>

namespace kivo {

// INI profile reader and writer in the manner the settings store relies on:
// section and key names case-insensitive, values trimmed and unquoted, the first
// of duplicate sections or keys wins, the file read and written in GBK.
namespace Profile {

struct ReadResult
{
    bool found = false;  // entry present (its value may be empty)
    QString value;
};

ReadResult read(const QString &path, const QString &section, const QString &key);

// Writes in place / appends to the section / adds the section / creates the
// file, atomically, keeping every other byte. Returns false with a reason when
// nothing was written (unwritable, value with CR, LF or NUL, ...).
bool write(const QString &path, const QString &section, const QString &key,
           const QString &value, QString *error = nullptr);

} // namespace Profile

} // namespace kivo
