// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

namespace kivotest {

// The settings section kivo keeps its tokens in, and the nine tokens it
// writes back at close, in the order it reads them.
inline const QString kTokenSection = QStringLiteral("微博");
inline const QStringList kTokenKeys = { "oauth_token", "oauth_token_secret", "oauth_verifier", "access_token",
    "access_token_secret", "accesstoken2_0", "refreshtoken2_0", "expiretime2_0", "getTokenTime" };

// A private copy of the built kivo in a folder of its own, started as our own
// child, with an inotify watch that sees each new version of the setting.ini
// beside it land (kivo writes a file beside it and renames it over).
class KivoProcess
{
public:
    KivoProcess() = default;
    ~KivoProcess();
    KivoProcess(const KivoProcess &) = delete;
    KivoProcess &operator=(const KivoProcess &) = delete;

    // Copies $KIVO_BIN_DIR/kivo and starts the watch; an empty text when all
    // went well, else what failed.
    QString setUp(const QString &binDir);

    QString dirPath() const { return m_dir->path(); }
    QString filePath(const QString &name) const { return m_dir->filePath(name); }
    QString settingsPath() const { return filePath("setting.ini"); }
    QString logPath(const QString &name) const { return m_logDir->filePath(name); }

    // Our own child, reaped only by finish(): until then its pid cannot name
    // another process, so the signals reach kivo or nothing. Its stderr goes
    // to logPath(log). -1 when it did not start.
    pid_t start(const QString &log);
    static int finish(pid_t pid); // wait status

    // Waits for the next version of setting.ini to land; false after 20 s.
    bool nextVersion();
    // Forgets the versions seen so far.
    void drainEvents();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_logDir;
    QString m_kivo;
    int m_inotify = -1;
    int m_pending = 0; // versions read from inotify but not yet counted
};

} // namespace kivotest
