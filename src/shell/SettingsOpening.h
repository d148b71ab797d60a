// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

class clsKivo;
class SettingsLocation;

// How the window and kivo-cli open their settings, so both read and write
// the same file under the same rules. A refused folder is not used at all:
// no settings path, empty fields, nothing kept. Otherwise the folder is made
// owner only, the sixteen keys are read into the client (a missing one is
// created empty) and the optional keys are applied, the time limit included.
// Returns the refusal, empty when the folder is used.
QString openSettings(clsKivo &client, const SettingsLocation &where);

// The same for a settings file named by the user, in whatever folder.
void openSettingsFile(clsKivo &client, const QString &iniPath);

} // namespace kivo
