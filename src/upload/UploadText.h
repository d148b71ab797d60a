// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// A text meant for a multipart text field, written so the uploader takes it as
// text even when it holds "|" (which would otherwise make it a kind|type|data item).
QString uploadTextValue(const QString &text);

} // namespace kivo
