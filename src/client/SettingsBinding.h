// SPDX-License-Identifier: MIT
#pragma once

#include "client/clsKivo.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// One settings key and the client field it fills.
struct SettingBinding
{
    QString key;
    QString clsKivo::*field;
};

// The sixteen keys in reading order; the last nine are the tokens, in writing order.
const QList<SettingBinding> &settingBindings();
QList<SettingBinding> tokenBindings();

// Opening: reads the sixteen keys (a missing one is created empty), then
// fills the client's fields.
void loadSettings(clsKivo &client);

// What a save left out: the keys, and the first reason given.
struct UnsavedSettings
{
    QStringList keys;
    QString reason;
    bool isEmpty() const { return keys.isEmpty(); }
};

// Closing: writes the nine token fields back.
UnsavedSettings saveTokens(const clsKivo &client);

// The message that names the settings file and the keys a save left out.
QString unsavedSettingsMessage(const UnsavedSettings &unsaved);

// The last picture chosen on the post tab; until one has been chosen AppDir,
// or for an installed program the user's pictures folder (home without one).
QString customPicPath();
UnsavedSettings setCustomPicPath(const QString &path);

} // namespace kivo
