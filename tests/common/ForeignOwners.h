// SPDX-License-Identifier: MIT
#pragma once

#include "platform/settings/SettingsLocation.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>

#include <memory>

#include <unistd.h>

namespace kivotest {

// Makes paths another user's: really (lchown to nobody) when the test runs
// as root, else through SettingsLocation's owner override, as only root can
// give a file away. The override goes with the next SeamGuard.
class ForeignOwners
{
public:
    static constexpr uid_t kOther = 65534;

    bool giveAway(const QString &path)
    {
        if (::geteuid() == 0)
            return ::lchown(QFile::encodeName(path).constData(), kOther, kOther) == 0;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty())
            return false;
        m_paths->insert(canonical);
        kivo::SettingsLocation::setOwnerOverride(
            [paths = m_paths](const QString &asked) -> std::optional<uid_t> {
                if (paths->contains(QFileInfo(asked).canonicalFilePath()))
                    return uid_t(::geteuid() + 1);
                return std::nullopt;
            });
        return true;
    }

private:
    std::shared_ptr<QSet<QString>> m_paths = std::make_shared<QSet<QString>>();
};

} // namespace kivotest
