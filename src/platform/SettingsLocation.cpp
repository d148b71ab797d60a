#include "platform/SettingsLocation.h"

#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

SettingsLocation::WritableCheck &writableCheck()
{
    static SettingsLocation::WritableCheck check;
    return check;
}

// access() rather than the permission bits: it answers for this process,
// read-only mounts and ACLs included.
bool isWritable(const QString &dir)
{
    if (writableCheck())
        return writableCheck()(dir);
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

QString withoutTrailingSeparator(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir;
}

} // namespace

void SettingsLocation::setWritableCheck(WritableCheck check)
{
    writableCheck() = std::move(check);
}

QString SettingsLocation::configHome()
{
    // Relative values are to be ignored, so a program started elsewhere does
    // not find its settings moved.
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return withoutTrailingSeparator(xdg);
    return withoutTrailingSeparator(QDir::homePath()) + u"/.config"_s;
}

SettingsLocation SettingsLocation::choose(const QString &programDir)
{
    SettingsLocation where;
    where.m_programDir = programDir;
    const bool holdsSettings = QFileInfo::exists(programDir + u"/setting.ini"_s);
    if (holdsSettings || isWritable(programDir)) {
        where.m_mode = Mode::Portable;
        where.m_dir = programDir;
    } else {
        where.m_mode = Mode::UserConfig;
        where.m_dir = configHome() + u"/kivo"_s;
    }
    return where;
}

QString SettingsLocation::iniPath() const
{
    return m_dir + u"/setting.ini"_s;
}

QString SettingsLocation::apiListPath() const
{
    const QString own = m_dir + u"/kivoapi.txt"_s;
    if (m_mode == Mode::Portable || QFileInfo::exists(own))
        return own;
    return QDir::cleanPath(m_programDir + u"/../share/kivo/kivoapi.txt"_s);
}

bool SettingsLocation::createDir(QString *error) const
{
    if (m_mode == Mode::Portable || QFileInfo(m_dir).isDir())
        return true;
    // One folder at a time with mkdir(0700): a folder that is briefly
    // readable by others would defeat the owner-only settings file.
    const QStringList parts = m_dir.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += u'/' + part;
        if (QFileInfo(path).isDir())
            continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = u"无法创建 %1：%2"_s.arg(path, systemErrorText(errno));
            return false;
        }
    }
    return true;
}

} // namespace kivo
