// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace kivo {

// Where setting.ini and the API list live, decided by the program's layout:
// an installed program (a ../share/kivo beside its folder, or a folder under
// /usr) keeps them in $XDG_CONFIG_HOME/kivo (~/.config/kivo by default) and
// never writes beside itself, root included; any other program (a build
// tree, a folder holding setting.ini) is portable and keeps them beside it.
//
// A folder or file of someone else, or one that group or others can write,
// or a symbolic link to either or into such a folder, is refused: its
// settings would be chosen by another user and the tokens would go where
// that user likes.
class SettingsLocation
{
public:
    enum class Mode { Portable, UserConfig };

    // Looks only; creates nothing, so --help can name the folder.
    static SettingsLocation choose(const QString &programDir);
    static bool isInstalledLayout(const QString &programDir);

    Mode mode() const { return m_mode; }
    QString dir() const { return m_dir; } // no trailing separator
    QString iniPath() const;
    // Portable: kivoapi.txt next to the program. Otherwise the user's own
    // copy when the folder has one, else the installed sample list.
    QString apiListPath() const;
    // Where files made for the user to pass on (a request body for curl)
    // go: $XDG_CACHE_HOME/kivo when installed, the settings folder when
    // portable.
    QString cacheDir() const;

    // Empty when the folder and the file may be used; otherwise one message
    // naming what is refused and why. Nothing is to be read or written
    // there then.
    QString refusal() const { return m_refusal; }

    // Creates the user's configuration folder (and missing parents) owner
    // only, and takes group and others' access away from an existing one;
    // nothing to do when portable. Fails on a refused location.
    bool createDir(QString *error = nullptr) const;
    // Makes cacheDir() as createDir() makes the settings folder, refusing
    // it on the same terms; returns it, or an empty string on failure.
    QString createCacheDir(QString *error = nullptr) const;

    // $XDG_CONFIG_HOME / $XDG_CACHE_HOME when set to an absolute path, else
    // ~/.config / ~/.cache.
    static QString configHome();
    static QString cacheHome();

    // Who owns a path, for tests that cannot give a file away (only root
    // can): an owner returned here replaces the real one; std::nullopt
    // keeps it. nullptr restores the real owners.
    using OwnerOverride = std::function<std::optional<uid_t>(const QString &path)>;
    static void setOwnerOverride(OwnerOverride override);

    // Why the folder or file that stat (or fstat) found at path may not hold
    // settings: another user's, or one group or others can write. Empty
    // when it may.
    static QString ownerProblem(const QString &path, const struct stat &st);

private:
    Mode m_mode = Mode::Portable;
    QString m_dir;
    QString m_programDir;
    QString m_refusal;
};

} // namespace kivo
