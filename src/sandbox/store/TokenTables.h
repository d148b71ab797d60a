// SPDX-License-Identifier: MIT
#pragma once

#include "sandbox/store/SqliteDb.h"
#include "sandbox/store/StoreRecords.h"

#include <QHash>
#include <QString>

#include <optional>

namespace sandbox {

class StoreDatabase;

// The three kinds of token the platform hands out, each in its table, and
// the access tokens looked up lately.
class TokenTables
{
public:
    // Prepares its statements on the database set up already. Throws StoreError.
    explicit TokenTables(StoreDatabase &database);

    void addRequestToken(const RequestToken &token);
    std::optional<RequestToken> requestToken(const QString &token);
    void setVerifier(const QString &token, const QString &verifier);
    void removeRequestToken(const QString &token);

    void addAccessToken(const AccessToken &token);
    std::optional<AccessToken> accessToken(const QString &token);
    bool hasAccessToken();

    void addOAuth2Token(const OAuth2Token &token);
    std::optional<OAuth2Token> oauth2Token(const QString &token);
    std::optional<OAuth2Token> latestOAuth2Token();

    // Deletes the tokens the platform has forgotten by now.
    void sweep(qint64 now);
    // Whenever changes are undone: what was looked up may be gone.
    void forgetLookups() { m_accessTokens.clear(); }

private:
    StoreDatabase &m_database;
    Statement m_addRequestToken, m_requestToken, m_setVerifier, m_removeRequestToken, m_sweepRequestTokens;
    Statement m_addAccessToken, m_accessToken, m_anyAccessToken;
    Statement m_addOAuth2Token, m_oauth2Token, m_latestOAuth2Token, m_sweepOAuth2Tokens;
    // Every signed call looks its own access token up, and they change only
    // by being added.
    QHash<QString, AccessToken> m_accessTokens;
};

} // namespace sandbox
