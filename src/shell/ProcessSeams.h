// SPDX-License-Identifier: MIT
#pragma once

// Every process-wide setting the program keeps outside its objects, in one
// list. The window sets them while it opens; tests replace them and put all of
// them back with one guard (tests/common/SeamGuard.h).
//
//   UI services        setUiServices                   platform/system/UiServices.h
//   clock              Clock::setSource, setFixed      platform/system/Clock.h
//   nonce source       setNonceSource                  modules/Module_Comfun.h
//   program folder     setAppDirForTests               modules/Module_Comfun.h
//   settings path      setIniPath                      modules/Module_ini.h
//   settings owners    SettingsLocation::setOwnerOverride platform/settings/SettingsLocation.h
//   optional settings  setKivoConfig                   platform/settings/KivoConfig.h
//   request observers  XmlHttp::setObserver, add/remove platform/http/XmlHttp.h
//   time limit         XmlHttp::setTimeoutSeconds      platform/http/XmlHttp.h

#include "modules/Module_Comfun.h"
#include "modules/Module_ini.h"
#include "platform/http/XmlHttp.h"
#include "platform/settings/KivoConfig.h"
#include "platform/settings/SettingsLocation.h"
#include "platform/system/Clock.h"
#include "platform/system/UiServices.h"

namespace kivo {

// Every seam above back to what a fresh process has.
void resetProcessSeams();

} // namespace kivo
