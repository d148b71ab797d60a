// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// How the OAuth 1.0 flow reads its token pair out of an answer: RegexExtract
// with one of these patterns and groups "0|1", then splitPair. The fuzz
// target checks the same reading, so it is written only here.

// Get_oauth_token: the pair only when the callback is confirmed right after it.
const QString &requestTokenPattern();
// Get_access_token: the secret ends at the next "&", at a line break or with
// the text: the answer may carry further pairs after it, or none, and many
// servers end a body with CRLF.
const QString &accessTokenPattern();

// Exactly two parts or nothing: a "$$" inside a value, or an empty token (whose
// empty group leaves no separator), must not store a half-read pair.
bool splitPair(const QString &packed, QString &first, QString &second);

// The pair the pattern finds in the answer into token and secret; both are
// left as they were when there is none.
bool readTokenPair(const QString &answer, const QString &pattern, QString &token, QString &secret);

} // namespace kivo
