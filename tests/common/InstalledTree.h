// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace kivotest {

// The permission bits of a path; -1 when it is not there.
inline int modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// An installed program's tree: <root>/usr/bin next to <root>/usr/share/kivo,
// and a home of its own in HOME with no XDG_CONFIG_HOME, so nothing touches
// the real ~/.config. Gone, it gives both variables back as they were.
class InstalledTree
{
public:
    InstalledTree()
        : m_savedHome(qgetenv("HOME"))
        , m_savedXdg(qgetenv("XDG_CONFIG_HOME"))
        , m_hadXdg(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        m_valid = m_root.isValid() && QDir().mkpath(programDir()) && QDir().mkpath(shareDir())
            && QDir().mkpath(home());
        qputenv("HOME", QFile::encodeName(home()));
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~InstalledTree()
    {
        qputenv("HOME", m_savedHome);
        if (m_hadXdg)
            qputenv("XDG_CONFIG_HOME", m_savedXdg);
        else
            qunsetenv("XDG_CONFIG_HOME");
        // A test may have left the program folder read-only.
        QFile::setPermissions(programDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    InstalledTree(const InstalledTree &) = delete;
    InstalledTree &operator=(const InstalledTree &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_root.path(); }
    QString programDir() const { return path() + "/usr/bin"; }
    QString shareDir() const { return path() + "/usr/share/kivo"; }
    QString home() const { return path() + "/home"; }

private:
    QTemporaryDir m_root;
    QByteArray m_savedHome;
    QByteArray m_savedXdg;
    bool m_hadXdg;
    bool m_valid = false;
};

} // namespace kivotest
