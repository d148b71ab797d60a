// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

namespace kivo {

// Qt's own texts (message box buttons, context menus, the file dialog) in
// Chinese like the rest of the window, from the Qt translations installed on
// the system. False when they are not installed: Qt then speaks English.
bool installQtChineseTranslation(QCoreApplication &app);

} // namespace kivo
