// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sys/stat.h>

namespace kivo {

// The settings file opened so that what is read, locked and replaced is the
// file that was checked, whatever renames happen meanwhile: its folder is
// opened first and the file inside it without following a link; a link is
// read and what it names opened the same way, in its own folder. Every
// folder on the way and the file itself are checked on what was opened
// (fstat): the user's own, with no write access for group or others, and
// the file a regular one.
class TrustedFile
{
public:
    enum class Status { Ok, Missing, Refused };

    TrustedFile() = default;
    TrustedFile(const TrustedFile &) = delete;
    TrustedFile &operator=(const TrustedFile &) = delete;
    ~TrustedFile();

    // Missing when nothing, not even a link, has the name (the folder is
    // fine); Refused with a reason in *error otherwise. Nothing is created.
    Status open(const QString &path, QString *error);
    // The same, but a missing file is created, empty and owner only. A link
    // whose target is missing is refused: the file would go where the link's
    // maker chose.
    Status openOrCreate(const QString &path, QString *error);

    int fd() const { return m_fd; }
    bool created() const { return m_created; }
    const struct stat &info() const { return m_info; }
    // Where the file is, after the links followed.
    QString path() const { return m_path; }

    // Whether the name in the opened folder still leads to the opened file.
    bool stillNamed() const;
    // A new owner-only file with bytes, written beside the old one in the
    // same opened folder and renamed over its name, then synced.
    bool replace(QByteArrayView bytes, QString *error) const;
    // Removes the file openOrCreate made, while the name still leads to it.
    void removeCreated();

private:
    Status openPath(const QString &path, bool create, QString *error);
    void reset();

    int m_dirFd = -1;
    int m_fd = -1;
    QByteArray m_name; // inside the folder of m_dirFd
    QString m_path;
    bool m_created = false;
    struct stat m_info
    {
    };
};

} // namespace kivo
