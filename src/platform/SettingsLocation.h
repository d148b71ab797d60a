#pragma once

#include <QString>

#include <functional>

namespace kivo {

// Where setting.ini and the API list live. Next to the program (portable)
// when its folder is writable or already holds setting.ini; otherwise, as
// for a program installed under /usr, in the user's configuration folder
// $XDG_CONFIG_HOME/kivo (~/.config/kivo by default).
class SettingsLocation
{
public:
    enum class Mode { Portable, UserConfig };

    // Looks only; creates nothing, so --help can name the folder.
    static SettingsLocation choose(const QString &programDir);

    Mode mode() const { return m_mode; }
    QString dir() const { return m_dir; } // no trailing separator
    QString iniPath() const;
    // Portable: kivoapi.txt next to the program. Otherwise the user's own
    // copy when the folder has one, else the installed sample list.
    QString apiListPath() const;

    // Creates the user's configuration folder (and missing parents) owner
    // only; nothing to do when portable or when it exists.
    bool createDir(QString *error = nullptr) const;

    // $XDG_CONFIG_HOME when set to an absolute path, else ~/.config.
    static QString configHome();

    // Whether a folder takes new files. Tests replace it (permissions do not
    // bind root); nullptr restores the real check.
    using WritableCheck = std::function<bool(const QString &dir)>;
    static void setWritableCheck(WritableCheck check);

private:
    Mode m_mode = Mode::Portable;
    QString m_dir;
    QString m_programDir;
};

} // namespace kivo
