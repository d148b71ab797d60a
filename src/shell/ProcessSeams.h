// SPDX-License-Identifier: MIT
#pragma once

// Every process-wide setting the program keeps outside its objects, in one
// list. The window sets them while it opens; tests replace them and put all of
// them back with one guard (tests/common/SeamGuard.h).
//
//   UI services        setUiServices                   platform/UiServices.h
//   clock              Clock::setSource, setFixed      platform/Clock.h
//   nonce source       setNonceSource                  modules/Module_Comfun.h
//   program folder     setAppDirForTests               modules/Module_Comfun.h
//   settings path      setIniPath                      modules/Module_ini.h
//   settings owners    SettingsLocation::setOwnerOverride platform/SettingsLocation.h
//   optional settings  setKivoConfig                   platform/KivoConfig.h
//   request observers  XmlHttp::setObserver, add/remove platform/XmlHttp.h
//   time limit         XmlHttp::setTimeoutSeconds      platform/XmlHttp.h

#include "modules/Module_Comfun.h"
#include "modules/Module_ini.h"
#include "platform/Clock.h"
#include "platform/KivoConfig.h"
#include "platform/SettingsLocation.h"
#include "platform/UiServices.h"
#include "platform/XmlHttp.h"

namespace kivo {

// Every seam above back to what a fresh process has.
void resetProcessSeams();

} // namespace kivo
