// SPDX-License-Identifier: MIT
#include "shell/SettingsOpening.h"

#include "client/SettingsBinding.h"
#include "modules/Module_ini.h"
#include "platform/KivoConfig.h"
#include "platform/SettingsLocation.h"
#include "platform/XmlHttp.h"

namespace kivo {

namespace {

void openAt(clsKivo &client, const QString &iniFile)
{
    setIniPath(iniFile);
    loadSettings(client);
    const KivoConfig config = KivoConfig::load(iniPath(), settingsSection());
    setKivoConfig(config);
    XmlHttp::setTimeoutSeconds(config.timeoutSeconds);
}

} // namespace

QString openSettings(clsKivo &client, const SettingsLocation &where)
{
    // A failure to create the folder shows up as the failed writes later.
    const QString refusal = where.refusal();
    if (refusal.isEmpty())
        where.createDir();
    openAt(client, refusal.isEmpty() ? where.iniPath() : QString());
    return refusal;
}

void openSettingsFile(clsKivo &client, const QString &iniFile)
{
    openAt(client, iniFile);
}

} // namespace kivo
