// SPDX-License-Identifier: MIT
#include "shell/ProcessSeams.h"

namespace kivo {

// Passes null, empty or default-built values to the process-wide setters; the time limit comes
// from a fresh KivoConfig, matching the one installed just before it.
void resetProcessSeams()
{
    setUiServices(nullptr);
    Clock::reset();
    setNonceSource(nullptr);
    setAppDirForTests(QString());
    setIniPath(QString());
    SettingsLocation::setOwnerOverride(nullptr);
    setKivoConfig(KivoConfig());
    XmlHttp::setObserver(nullptr);
    XmlHttp::setTimeoutSeconds(KivoConfig().timeoutSeconds);
}

} // namespace kivo
