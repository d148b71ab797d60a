// SPDX-License-Identifier: MIT
#pragma once

#include "platform/http/SigningDetails.h"
#include "platform/system/Dictionary.h"

#include <QList>
#include <QString>

#include <utility>

namespace kivo {

// The OAuth 1.0 signature (HMAC-SHA1) and the base string it covers. Every
// signed request and the calculator build it here, so their bytes agree.

// The percent-encoding of the base string's parts: only "=", "&", ":" and "/",
// the characters that would cut it; everything else stays as it is.
QString signatureEncode(const QString &text);

// method & encoded endpoint & encoded parameter text.
QString signatureBaseString(const QString &method, const QString &endpoint, const QString &paraText);
// The same, from a template whose endpoint placeholder is {encode_tokenUrl}
// or {encode_request_tokenUrl}.
QString signatureBaseString(
    const QString &baseTemplate, const QString &method, const QString &endpoint, const QString &paraText);

// Adds the OAuth entries (oauth_token only when token is given, a new nonce
// and timestamp each time) and then the signature to param, and returns the
// signed parameter text; signing receives what was signed.
QString signParameterList(const QString &method, const QString &endpoint, Dictionary &param,
    const QString &consumerKey, const QString &consumerSecret, const QString *token,
    const QString &tokenSecret, SigningDetails &signing);

// The signed GET address of a request written as templates, word for word:
// fields fill the placeholders besides {0} (endpoint), {2} (nonce), {4}
// (timestamp) and {5} (signature), in the order of their numbers; signing
// receives what was signed.
QString signTemplateRequest(const QString &endpoint, const QString &baseTemplate, const QString &paraTemplate,
    const QString &urlTemplate, const QList<std::pair<QString, QString>> &fields,
    const QString &consumerSecret, const QString &tokenSecret, SigningDetails &signing);

} // namespace kivo
