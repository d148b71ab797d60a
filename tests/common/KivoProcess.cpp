// SPDX-License-Identifier: MIT
#include "KivoProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a private copy of a program as a child process and turns the inotify events of its folder
// into a count of setting.ini versions. setUp() has to succeed first, as start() runs the copy it
// makes and nextVersion() polls the descriptor it opens. The pid from start() goes back to
// finish(), which reaps the child. nextVersion() and drainEvents() share the descriptor and the
// pending count, so versions left from an earlier step keep counting until they are drained.
extern char **environ;

namespace kivotest {

KivoProcess::~KivoProcess()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

QString KivoProcess::setUp(const QString &binDir)
{
    const QString source = binDir + "/kivo";
    if (!QFile::exists(source))
        return source + " is missing";
    m_dir = std::make_unique<QTemporaryDir>();
    m_logDir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid() || !m_logDir->isValid())
        return "no temporary folder";
    m_kivo = m_dir->filePath("kivo");
    if (!QFile::copy(source, m_kivo)
        || !QFile::setPermissions(m_kivo, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return "could not copy " + source;
    // Non-blocking, so the read loop in drainEvents() ends once the queue is empty instead of
    // hanging there.
    m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify < 0)
        return "no inotify";
    if (::inotify_add_watch(m_inotify, QFile::encodeName(m_dir->path()).constData(), IN_MOVED_TO | IN_CREATE)
        < 0)
        return "cannot watch " + m_dir->path();
    return {};
}

pid_t KivoProcess::start(const QString &log)
{
    const QByteArray program = QFile::encodeName(m_kivo);
    const QByteArray logFile = QFile::encodeName(logPath(log));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, logFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *const argv[] = { const_cast<char *>(program.constData()), nullptr };
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int KivoProcess::finish(pid_t pid)
{
    int status = 0;
    // A signal can interrupt the wait with EINTR while the child still runs, so only that error
    // repeats it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return status;
}

void KivoProcess::drainEvents()
{
    alignas(inotify_event) char buffer[4096];
    while (::read(m_inotify, buffer, sizeof buffer) > 0) { }
    m_pending = 0;
}

bool KivoProcess::nextVersion()
{
    alignas(inotify_event) char buffer[4096];
    QElapsedTimer clock;
    clock.start();
    while (m_pending == 0 && clock.elapsed() < 20000) {
        pollfd p { m_inotify, POLLIN, 0 };
        if (::poll(&p, 1, int(20000 - clock.elapsed())) <= 0)
            continue;
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        // One read can return several events, each a header followed by len bytes of name. If
        // three renames arrive together, m_pending becomes 3, this call uses one up and the next
        // two return true without polling.
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->len > 0 && qstrcmp(event->name, "setting.ini") == 0)
                ++m_pending;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (m_pending == 0)
        return false;
    --m_pending;
    return true;
}

} // namespace kivotest
