// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/PlatformRefusal.h"

#include <QByteArray>
#include <QString>

namespace kivo {

// A JSON answer, its fields found at any depth. False when the answer is no
// JSON, r untouched; words: every string of it but the base strings.
bool readJsonRefusal(const QByteArray &answer, PlatformRefusal &r, QString &words);

} // namespace kivo
