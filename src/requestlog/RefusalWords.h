// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/PlatformRefusal.h"

#include <QString>
#include <QStringList>

namespace kivo {

// What every refusal reader looks for, whatever the format carries it.

// The names under which platforms return the base string they signed.
bool isBaseStringName(const QString &name);
// A base string as a whole word: three parts, no blank.
bool isBaseString(const QString &text);
// "Expected signature base string: POST&..." in running text.
QString baseStringFromWords(const QString &text);

// The oauth_problem fields a refusal may carry, by name.
const QStringList &problemNames();
// The field of r the name stands for, when it is still empty.
void setProblemField(PlatformRefusal &r, const QString &name, const QString &value);
// The names refusals give the platform's own words, the most telling first.
const QStringList &messageNames();

// The refusal's own words give the timestamp as the cause; a base string or
// an address that merely carries oauth_timestamp says nothing, and a clause
// that clears the timestamp ("timestamp and nonce were accepted", "within the
// allowed window") names nothing.
bool wordsNameTimestamp(const QString &words);

} // namespace kivo
