// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/PlatformRefusal.h"

#include <QByteArray>
#include <QString>

namespace kivo {

// Any answer but JSON: a form-encoded body in the OAuth problem-reporting
// style, or plain or HTML text. words: the text it shows.
void readTextRefusal(const QByteArray &answer, PlatformRefusal &r, QString &words);

} // namespace kivo
