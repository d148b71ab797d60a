// SPDX-License-Identifier: MIT
#include "platform/SettingsLocation.h"

#include "platform/SystemErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

SettingsLocation::OwnerOverride &ownerOverride()
{
    static SettingsLocation::OwnerOverride override;
    return override;
}

QString withoutTrailingSeparator(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir;
}

QString xdgHome(const char *variable, const QString &fallback)
{
    // Relative values are to be ignored, so a program started elsewhere does
    // not find its settings moved.
    const QString xdg = qEnvironmentVariable(variable);
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return withoutTrailingSeparator(xdg);
    return withoutTrailingSeparator(QDir::homePath()) + u'/' + fallback;
}

// Why path may not hold the settings; empty when it may, or when it is not
// there (it will be made owner only). A symbolic link is judged by what it
// points to, and one pointing nowhere is refused: writing through it would
// create a file where its maker chose.
QString trustProblem(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? QString() : systemErrorText(errno);
    if (!S_ISLNK(st.st_mode))
        return SettingsLocation::ownerProblem(path, st);
    const QString target = QFileInfo(path).symLinkTarget();
    if (::stat(name.constData(), &st) != 0)
        return u"是指向 %1 的符号链接，而目标不存在"_s.arg(target);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (const QString problem = SettingsLocation::ownerProblem(canonical, st); !problem.isEmpty())
        return u"是指向 %1 的符号链接，而目标%2"_s.arg(target, problem);
    // Whoever may write in a target file's folder may put another file there.
    if (S_ISDIR(st.st_mode))
        return {};
    const QString folder = QFileInfo(canonical).path();
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return u"是指向 %1 的符号链接，而无法检查目标所在的文件夹：%2"_s.arg(target, systemErrorText(errno));
    if (const QString problem = SettingsLocation::ownerProblem(folder, st); !problem.isEmpty())
        return u"是指向 %1 的符号链接，而目标所在的文件夹 %2 %3"_s.arg(target, folder, problem);
    return {};
}

QString refusalOf(const QStringList &paths)
{
    for (const QString &path : paths) {
        const QString problem = trustProblem(path);
        if (!problem.isEmpty())
            return u"不使用 %1：%2。本次不读取也不保存其中的设置。"_s.arg(path, problem);
    }
    return {};
}

// Creates dir and its missing parents owner only, or takes group and others'
// access away from a trusted, hence the user's own, existing one.
bool makeOwnerOnlyDir(const QString &dir, QString *error)
{
    const QByteArray name = QFile::encodeName(dir);
    struct stat st
    {
    };
    if (::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if ((st.st_mode & 077) && ::chmod(name.constData(), st.st_mode & 0700) != 0) {
            if (error)
                *error = u"无法更改 %1 的权限：%2"_s.arg(dir, systemErrorText(errno));
            return false;
        }
        return true;
    }
    // One folder at a time with mkdir(0700): a folder that is briefly
    // readable by others would defeat the owner-only settings file.
    const QStringList parts = dir.split(u'/', Qt::SkipEmptyParts);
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

} // namespace

QString SettingsLocation::ownerProblem(const QString &path, const struct stat &st)
{
    uid_t owner = st.st_uid;
    if (ownerOverride())
        owner = ownerOverride()(path).value_or(owner);
    if (owner != ::geteuid())
        return u"属于其他用户（uid %1）"_s.arg(owner);
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return u"组或其他用户可以写入"_s;
    return {};
}

void SettingsLocation::setOwnerOverride(OwnerOverride override)
{
    ownerOverride() = std::move(override);
}

QString SettingsLocation::configHome()
{
    return xdgHome("XDG_CONFIG_HOME", u".config"_s);
}

QString SettingsLocation::cacheHome()
{
    return xdgHome("XDG_CACHE_HOME", u".cache"_s);
}

bool SettingsLocation::isInstalledLayout(const QString &programDir)
{
    const QString dir = QDir::cleanPath(programDir);
    // A build tree stays portable wherever it lies, /usr/src included.
    if (QFileInfo::exists(dir + u"/../CMakeCache.txt"_s))
        return false;
    if (QFileInfo(dir + u"/../share/kivo"_s).isDir())
        return true;
    return dir == u"/usr"_s || dir.startsWith(u"/usr/"_s);
}

SettingsLocation SettingsLocation::choose(const QString &programDir)
{
    SettingsLocation where;
    where.m_programDir = withoutTrailingSeparator(programDir);
    if (isInstalledLayout(programDir)) {
        where.m_mode = Mode::UserConfig;
        where.m_dir = configHome() + u"/kivo"_s;
        where.m_refusal = refusalOf({ configHome(), where.m_dir, where.iniPath() });
    } else {
        where.m_mode = Mode::Portable;
        where.m_dir = where.m_programDir;
        where.m_refusal = refusalOf({ where.m_dir, where.iniPath() });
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
    if (m_mode == Mode::Portable || (m_refusal.isEmpty() && QFileInfo::exists(own)))
        return own;
    return QDir::cleanPath(m_programDir + u"/../share/kivo/kivoapi.txt"_s);
}

QString SettingsLocation::cacheDir() const
{
    return m_mode == Mode::Portable ? m_dir : cacheHome() + u"/kivo"_s;
}

bool SettingsLocation::createDir(QString *error) const
{
    if (!m_refusal.isEmpty()) {
        if (error)
            *error = m_refusal;
        return false;
    }
    return m_mode == Mode::Portable || makeOwnerOnlyDir(m_dir, error);
}

QString SettingsLocation::createCacheDir(QString *error) const
{
    if (m_mode == Mode::Portable)
        return createDir(error) ? m_dir : QString();
    const QString dir = cacheDir();
    const QString refusal = refusalOf({ cacheHome(), dir });
    if (!refusal.isEmpty()) {
        if (error)
            *error = refusal;
        return {};
    }
    return makeOwnerOnlyDir(dir, error) ? dir : QString();
}

} // namespace kivo
