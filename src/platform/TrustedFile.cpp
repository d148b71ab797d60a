// SPDX-License-Identifier: MIT
#include "platform/TrustedFile.h"

#include "platform/SettingsLocation.h"
#include "platform/SystemErrorText.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// As many links in a row as the system itself follows.
constexpr int kMaxLinks = 40;
// Bounds the search for a free name in replace(); each try draws a new random suffix.
constexpr int kTemporaryNameTries = 100;

// Without a slash the folder is the working directory: "a.ini" gives ".", "/a.ini" gives "/",
// "/x/a.ini" gives "/x".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return u"."_s;
    return slash == 0 ? u"/"_s : path.first(slash);
}

// With no slash lastIndexOf gives -1, so the slice starts at 0 and the whole path is the name. A
// path ending in a slash gives an empty name, which openPath() refuses.
QString nameOf(const QString &path)
{
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

QString refusal(const QString &path, const QString &problem)
{
    return u"不使用 %1：%2"_s.arg(path, problem);
}

} // namespace

TrustedFile::~TrustedFile()
{
    reset();
}

// Setting both descriptors to -1 keeps a second call from closing a number the system has since
// given to another file.
void TrustedFile::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
    m_fd = m_dirFd = -1;
    m_created = false;
}

TrustedFile::Status TrustedFile::open(const QString &path, QString *error)
{
    return openPath(path, false, error);
}

TrustedFile::Status TrustedFile::openOrCreate(const QString &path, QString *error)
{
    return openPath(path, true, error);
}

// Each round opens the folder of current, then the name inside it; a link only changes current and
// starts another round. The file's checks run on m_fd rather than on the path, so a rename in
// between cannot swap what was checked.
TrustedFile::Status TrustedFile::openPath(const QString &path, bool create, QString *error)
{
    reset();
    if (path.isEmpty()) {
        *error = u"没有指定设置文件。"_s;
        return Status::Refused;
    }
    QString current = path;
    // Rounds 0 to 40 allow 40 links to be followed; a 41st ends in the refusal after the loop.
    for (int links = 0; links <= kMaxLinks; ++links) {
        reset();
        const QString folder = folderOf(current);
        m_name = QFile::encodeName(nameOf(current));
        m_path = current;
        if (m_name.isEmpty() || m_name == "." || m_name == "..") {
            *error = u"%1 不是普通文件。"_s.arg(current);
            return Status::Refused;
        }
        // The folder's own path may pass through links: what counts is the
        // folder opened, and that is checked and written into.
        m_dirFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dirFd < 0) {
            // Saved first, because building the message may change errno.
            const int failure = errno;
            *error
                = (create ? u"无法写入 %1：%2"_s : u"无法读取 %1：%2"_s).arg(path, systemErrorText(failure));
            // A missing folder counts as Missing only for the path as passed and only when nothing
            // is to be created.
            return failure == ENOENT && !create && links == 0 ? Status::Missing : Status::Refused;
        }
        struct stat folderInfo
        {
        };
        if (::fstat(m_dirFd, &folderInfo) != 0) {
            *error = u"无法打开 %1：%2"_s.arg(folder, systemErrorText(errno));
            return Status::Refused;
        }

        // Non-blocking, so a FIFO in the file's place cannot hold the program.
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        // With O_NOFOLLOW a link as the last part fails with ELOOP, which leads to the branch
        // below.
        m_fd = ::openat(m_dirFd, m_name.constData(), flags);
        if (m_fd < 0 && errno == ELOOP) {
            // A link: its target, read now, is opened and checked in turn.
            QByteArray target(4096, Qt::Uninitialized);
            const ssize_t size = ::readlinkat(m_dirFd, m_name.constData(), target.data(), target.size());
            // readlinkat does not report a cut target, so one that fills the whole buffer is
            // refused as possibly incomplete.
            if (size <= 0 || size >= target.size()) {
                *error = u"无法读取符号链接 %1：%2"_s.arg(current, systemErrorText(errno));
                return Status::Refused;
            }
            target.truncate(size);
            const QString next = QFile::decodeName(target);
            // A relative target counts from the link's folder, not the working directory: /x/a.ini
            // leading to ../y/b.ini becomes /x/../y/b.ini.
            current = next.startsWith(u'/') ? next : folder + u'/' + next;
            continue;
        }
        if (m_fd < 0 && errno == ENOENT) {
            if (links > 0) {
                *error = refusal(path, u"是符号链接，而目标 %1 不存在"_s.arg(current));
                return Status::Refused;
            }
            // Nothing is made in a folder that is not to be used.
            if (const QString problem = SettingsLocation::ownerProblem(folder, folderInfo);
                !problem.isEmpty()) {
                *error = refusal(folder, problem);
                return Status::Refused;
            }
            if (!create)
                return Status::Missing;
            // O_EXCL makes this fail if the name has appeared since, so m_created is set only for
            // a file made by this very call.
            m_fd = ::openat(m_dirFd, m_name.constData(), flags | O_CREAT | O_EXCL, 0600);
            if (m_fd < 0 && errno == EEXIST)
                continue; // made meanwhile: look again
            m_created = m_fd >= 0;
        }
        if (m_fd < 0) {
            *error = u"无法打开 %1：%2"_s.arg(current, systemErrorText(errno));
            return Status::Refused;
        }
        // m_info also serves stillNamed() later as the identity of the opened file.
        if (::fstat(m_fd, &m_info) != 0) {
            *error = u"无法打开 %1：%2"_s.arg(current, systemErrorText(errno));
            return Status::Refused;
        }
        if (S_ISDIR(m_info.st_mode)) {
            *error = u"%1 是文件夹，不是设置文件。"_s.arg(current);
            return Status::Refused;
        }
        if (!S_ISREG(m_info.st_mode)) {
            *error = u"%1 不是普通文件。"_s.arg(current);
            return Status::Refused;
        }
        if (const QString problem = SettingsLocation::ownerProblem(current, m_info); !problem.isEmpty()) {
            *error = refusal(current, problem);
            return Status::Refused;
        }
        if (const QString problem = SettingsLocation::ownerProblem(folder, folderInfo); !problem.isEmpty()) {
            *error = refusal(folder, problem);
            return Status::Refused;
        }
        // Both descriptors stay open, since stillNamed(), replace() and removeCreated() work
        // through them.
        return Status::Ok;
    }
    *error = refusal(path, u"符号链接太多"_s);
    return Status::Refused;
}

// Device and inode together identify a file, and the open m_fd keeps the inode number from being
// reused. A link put in the file's place is compared itself, not its target.
bool TrustedFile::stillNamed() const
{
    struct stat named
    {
    };
    return m_fd >= 0 && ::fstatat(m_dirFd, m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
        && named.st_dev == m_info.st_dev && named.st_ino == m_info.st_ino;
}

// Needs the folder descriptor of an earlier successful open. Afterwards m_fd and m_info still
// belong to the old file, so stillNamed() turns false.
bool TrustedFile::replace(QByteArrayView bytes, QString *error) const
{
    QByteArray temporary;
    int out = -1;
    for (int i = 0; i < kTemporaryNameTries && out < 0; ++i) {
        temporary = m_name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        out = ::openat(
            m_dirFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; other errors would come back with the next name
        // too.
        if (out < 0 && errno != EEXIST)
            break;
    }
    // The message is built before the cleanup, because close and unlinkat may overwrite errno. No
    // partly written temporary file is left under its name when unlinkat succeeds.
    auto fail = [&](const QString &what) {
        *error = what.arg(m_path, systemErrorText(errno));
        if (out >= 0) {
            ::close(out);
            ::unlinkat(m_dirFd, temporary.constData(), 0);
        }
        return false;
    };
    if (out < 0)
        return fail(u"无法写入 %1：%2"_s);
    // One write may take only part: of 10000 bytes with 4096 taken, the next round offers the
    // remaining 5904. Empty input skips the loop and leaves an empty file.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(out, bytes.data() + done, size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could turn without advancing.
        if (wrote <= 0)
            return fail(u"无法写入 %1：%2"_s);
        done += wrote;
    }
    // Private from its first byte; 0600 whatever the umask or the old file allowed.
    if (::fchmod(out, 0600) != 0)
        return fail(u"无法收紧 %1 的访问权限：%2"_s);
    // The contents must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (::fsync(out) != 0)
        return fail(u"无法写入 %1：%2"_s);
    // Within one folder the rename is atomic: a reader opening the name gets the old file or the
    // complete new one.
    if (::renameat(m_dirFd, temporary.constData(), m_dirFd, m_name.constData()) != 0)
        return fail(u"无法写入 %1：%2"_s);
    ::close(out);
    // The rename is only durable once the folder entry is on disk too.
    ::fsync(m_dirFd);
    return true;
}

void TrustedFile::removeCreated()
{
    // A file that has since taken the name, such as one put there by replace(), is left alone.
    if (m_created && stillNamed())
        ::unlinkat(m_dirFd, m_name.constData(), 0);
    m_created = false;
}

} // namespace kivo
