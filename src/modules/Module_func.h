// SPDX-License-Identifier: MIT
#pragma once

// Module_func: regular-expression captures over answers (PCRE2).

#include <QString>

namespace kivo {

// Chosen capture groups (zero-based, "0|1") of the first or every match,
// joined by "$$" within a match and "|" between matches. stripFlags is "True",
// "False" or one flag per group position separated by "|". Failures show one
// message and return what was packed so far.
QString RegexExtract(const QString &text, const QString &pattern, const QString &groupList,
    const QString &stripFlags, bool allMatches);
inline QString RegexExtract(
    const QString &text, const QString &pattern, const QString &groupList, bool strip, bool allMatches)
{
    return RegexExtract(
        text, pattern, groupList, strip ? QStringLiteral("True") : QStringLiteral("False"), allMatches);
}

// Every match (case ignored) replaced; "$" references of the replacement honoured.
// Throws std::runtime_error when the engine fails.
QString RegexReplace(const QString &text, const QString &pattern, const QString &replacement);

bool FileExistsOnDisk(const QString &path);

} // namespace kivo
