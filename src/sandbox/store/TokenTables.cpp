// SPDX-License-Identifier: MIT
#include "sandbox/store/TokenTables.h"

#include "sandbox/store/StoreDatabase.h"

namespace sandbox {

namespace {

// The access tokens of as many applications under test at once as anyone runs.
constexpr qsizetype kRememberedAccessTokens = 1024;

std::optional<OAuth2Token> readOAuth2Token(Statement &s)
{
    if (!s.step())
        return std::nullopt;
    OAuth2Token t { s.text(0), s.text(1), s.text(2), s.text(3), s.number(4), s.number(5) };
    s.reset();
    return t;
}

} // namespace

TokenTables::TokenTables(StoreDatabase &database)
    : m_database(database)
    , m_addRequestToken(database.db().prepare("INSERT OR REPLACE INTO request_tokens(token, secret, "
                                              "consumer_key, callback, verifier, issued) "
                                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"))
    , m_requestToken(database.db().prepare("SELECT token, secret, consumer_key, callback, verifier, issued "
                                           "FROM request_tokens WHERE token = ?1"))
    , m_setVerifier(database.db().prepare("UPDATE request_tokens SET verifier = ?2 WHERE token = ?1"))
    , m_removeRequestToken(database.db().prepare("DELETE FROM request_tokens WHERE token = ?1"))
    , m_sweepRequestTokens(database.db().prepare("DELETE FROM request_tokens WHERE issued < ?2 "
                                                 "OR (issued < ?1 AND verifier = '')"))
    , m_addAccessToken(database.db().prepare("INSERT OR REPLACE INTO access_tokens(token, secret, "
                                             "consumer_key, issued) VALUES (?1, ?2, ?3, ?4)"))
    , m_accessToken(database.db().prepare("SELECT token, secret, consumer_key, issued FROM access_tokens "
                                          "WHERE token = ?1"))
    , m_anyAccessToken(database.db().prepare("SELECT 1 FROM access_tokens LIMIT 1"))
    , m_addOAuth2Token(database.db().prepare("INSERT OR REPLACE INTO oauth2_tokens(token, refresh_token, "
                                             "consumer_key, access_token, issued, lifetime, ends) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?5 + ?6)"))
    , m_oauth2Token(database.db().prepare("SELECT token, refresh_token, consumer_key, access_token, issued, "
                                          "lifetime FROM oauth2_tokens WHERE token = ?1"))
    , m_latestOAuth2Token(database.db().prepare("SELECT token, refresh_token, consumer_key, access_token, "
                                                "issued, lifetime FROM oauth2_tokens "
                                                "ORDER BY seq DESC LIMIT 1"))
    , m_sweepOAuth2Tokens(database.db().prepare("DELETE FROM oauth2_tokens WHERE ends < ?1"))
{
}

void TokenTables::addRequestToken(const RequestToken &t)
{
    m_database.begin();
    m_addRequestToken.bind(1, t.token)
        .bind(2, t.secret)
        .bind(3, t.consumerKey)
        .bind(4, t.callback)
        .bind(5, t.verifier)
        .bind(6, t.issued)
        .run();
}

std::optional<RequestToken> TokenTables::requestToken(const QString &token)
{
    Statement &s = m_requestToken;
    s.bind(1, token);
    if (!s.step())
        return std::nullopt;
    RequestToken t { s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.number(5) };
    s.reset();
    return t;
}

void TokenTables::setVerifier(const QString &token, const QString &verifier)
{
    m_database.begin();
    m_setVerifier.bind(1, token).bind(2, verifier).run();
}

void TokenTables::removeRequestToken(const QString &token)
{
    m_database.begin();
    m_removeRequestToken.bind(1, token).run();
}

void TokenTables::addAccessToken(const AccessToken &t)
{
    m_database.begin();
    m_accessTokens.remove(t.token);
    m_addAccessToken.bind(1, t.token).bind(2, t.secret).bind(3, t.consumerKey).bind(4, t.issued).run();
}

std::optional<AccessToken> TokenTables::accessToken(const QString &token)
{
    if (const auto it = m_accessTokens.constFind(token); it != m_accessTokens.cend())
        return *it;
    Statement &s = m_accessToken;
    s.bind(1, token);
    if (!s.step())
        return std::nullopt;
    AccessToken t { s.text(0), s.text(1), s.text(2), s.number(3) };
    s.reset();
    if (m_accessTokens.size() >= kRememberedAccessTokens)
        m_accessTokens.clear();
    m_accessTokens.insert(token, t);
    return t;
}

bool TokenTables::hasAccessToken()
{
    const bool any = m_anyAccessToken.step();
    m_anyAccessToken.reset();
    return any;
}

void TokenTables::addOAuth2Token(const OAuth2Token &t)
{
    m_database.begin();
    m_addOAuth2Token.bind(1, t.token)
        .bind(2, t.refreshToken)
        .bind(3, t.consumerKey)
        .bind(4, t.accessToken)
        .bind(5, t.issued)
        .bind(6, t.lifetime)
        .run();
}

std::optional<OAuth2Token> TokenTables::oauth2Token(const QString &token)
{
    m_oauth2Token.bind(1, token);
    return readOAuth2Token(m_oauth2Token);
}

std::optional<OAuth2Token> TokenTables::latestOAuth2Token()
{
    return readOAuth2Token(m_latestOAuth2Token);
}

void TokenTables::sweep(qint64 now)
{
    m_database.begin();
    m_sweepRequestTokens.bind(1, now - RequestToken::kAuthorizeSeconds)
        .bind(2, now - RequestToken::kExchangeSeconds)
        .run();
    m_sweepOAuth2Tokens.bind(1, now - OAuth2Token::kKeptExpiredSeconds).run();
}

} // namespace sandbox
