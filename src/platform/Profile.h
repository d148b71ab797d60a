// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

namespace kivo {

// INI profile reader and writer in the manner the settings store relies on:
// section and key names case-insensitive, values trimmed and unquoted, the first
// of duplicate sections or keys wins, the file read and written in GBK.
namespace Profile {

// Whether a value can be written at all: a line break or NUL cannot.
bool canHold(const QString &value);

struct ReadResult
{
    bool found = false; // entry present (its value may be empty)
    QString value;
    // The value is the entry's bytes whole: GBK throughout and without NUL,
    // so that writing it back gives the same bytes.
    bool exact = true;
    // The file was there but is not to be used (not a regular file, another
    // user's, writable by others, unreadable): nothing was read.
    bool refused = false;
};

ReadResult read(const QString &path, const QString &section, const QString &key);

// Writes in place / appends to the section / adds the section / creates the
// file, atomically, keeping every other byte. Returns false with a reason when
// nothing was written (unwritable, refused, value with CR, LF or NUL, ...).
bool write(const QString &path, const QString &section, const QString &key, const QString &value,
    QString *error = nullptr);

struct Entry
{
    QString key;
    QString value;
};

// Several keys of one section in one replacement of the file, each placed as
// write() places it, in order. Returns the keys not written: those refused
// (line break or NUL, unusable name) and, when the file could not be written,
// all of them; the first reason goes to *error.
//
// Every write holds an exclusive lock on the file while it reads, changes and
// replaces it, so writers in several processes never lose each other's
// changes, and a reader always sees one writer's work whole. The file, new or
// rewritten, is its owner's alone (0600). Reads and writes go to the file
// TrustedFile opens and checks, never through a link it did not see. A lock
// that another program keeps for longer than lockWait fails the write.
QStringList writeAll(const QString &path, const QString &section, const QList<Entry> &entries,
    QString *error = nullptr, std::chrono::milliseconds lockWait = std::chrono::seconds(10));

} // namespace Profile

} // namespace kivo
