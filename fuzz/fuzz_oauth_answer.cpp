// SPDX-License-Identifier: MIT
// Reading the token pair out of OAuth 1.0 answers, as the client does it:
// its own readTokenPair with its request-token and access-token pattern
// (auth/OAuthAnswer.h): RegexExtract, groups "0|1", then splitPair. The
// answer is put together from a token T, a secret S and what may follow them,
// the names in any letter case; the pair read must be (T, S), or nothing where
// the answer says nothing.
// The access-token secret ends at a line break: S there is read up to its first
// CR or LF.
//
// Texts that cannot be told apart from the answer's own structure are left out:
// T holding "&oauth_token_secret=", a text before the answer holding
// "oauth_token=", LF in T (and in S for the request token, whose "." stops at
// LF), "&" in the access-token secret, "&oauth_callback_confirmed=true" in the
// request-token secret or after it, "$$" in T or S or "$" at their ends (the
// packed text could not be split back), and unpaired surrogates in T or S.

#include "FuzzSupport.h"

#include "auth/OAuthAnswer.h"
#include "platform/system/UiServices.h"

#include <QStringList>

using kivofuzz::show;

namespace {

class FailOnMessage final : public kivo::UiServices
{
public:
    void showMessage(const QString &text) override
    {
        kivofuzz::fail(__FILE__, __LINE__, "RegexExtract reported a failure", text);
    }
    void openInBrowser(const QString &) override { }
    QString getOpenFileName(const kivo::FileDialogOptions &) override { return {}; }
};

// What the client stores: the pair when the packed text splits into exactly two.
std::optional<std::pair<QString, QString>> readPair(const QString &answer, const QString &pattern)
{
    QString token, secret;
    if (!kivo::readTokenPair(answer, pattern, token, secret))
        return std::nullopt;
    return std::make_pair(token, secret);
}

QString anyCase(const char *name, FuzzedDataProvider &in)
{
    QString out = QLatin1String(name);
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return out.toUpper();
    case 1: {
        const uint64_t bits = in.ConsumeIntegral<uint64_t>();
        for (qsizetype i = 0; i < out.size(); ++i) {
            if (bits & (uint64_t(1) << (i % 64)))
                out[i] = out[i].toUpper();
        }
        return out;
    }
    default:
        return out;
    }
}

bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

bool packable(const QString &value)
{
    return !value.contains(QStringLiteral("$$")) && !value.startsWith(u'$') && !value.endsWith(u'$')
        && !hasUnpairedSurrogate(value);
}

bool has(const QString &text, const char *literal)
{
    return text.contains(QLatin1String(literal), Qt::CaseInsensitive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FailOnMessage failOnMessage;
    kivo::setUiServices(&failOnMessage);

    FuzzedDataProvider in(data, size);
    const QString prefix = in.ConsumeBool() ? kivofuzz::pickText(in, 12) : QString();
    const QString token = kivofuzz::pickText(in, 16);
    const QString secret = kivofuzz::pickText(in, 16);
    const QString name = kivofuzz::pickText(in, 8);
    const bool confirmed = in.ConsumeBool();
    const bool named = in.ConsumeBool();

    QString answer
        = prefix + anyCase("oauth_token=", in) + token + anyCase("&oauth_token_secret=", in) + secret;
    if (confirmed)
        answer += anyCase("&oauth_callback_confirmed=true", in);
    if (named)
        answer += anyCase("&name=", in) + name;

    if (has(prefix, "oauth_token=") || has(token, "&oauth_token_secret=") || token.contains(u'\n')
        || !packable(token) || !packable(secret))
        return 0;
    const QString detail = QStringLiteral("answer %1").arg(show(answer));
    auto withRead = [&](const std::optional<std::pair<QString, QString>> &pair) {
        return pair ? detail + QStringLiteral("\nread %1 %2").arg(show(pair->first), show(pair->second))
                    : detail;
    };

    // Request token: only an answer that confirms the callback right after the secret.
    if (!secret.contains(u'\n') && !has(secret, "&oauth_callback_confirmed=true")
        && !has(name, "&oauth_callback_confirmed=true")) {
        const auto pair = readPair(answer, kivo::requestTokenPattern());
        if (confirmed && !token.isEmpty()) {
            FUZZ_CHECK(pair && pair->first == token && pair->second == secret, withRead(pair));
        } else {
            FUZZ_CHECK(!pair, withRead(pair));
        }
    }

    // Access token: the secret runs to the next "&", line break or the end, whatever follows.
    if (!secret.contains(u'&')) {
        const auto pair = readPair(answer, kivo::accessTokenPattern());
        qsizetype lineEnd = 0;
        while (lineEnd < secret.size() && secret.at(lineEnd) != u'\r' && secret.at(lineEnd) != u'\n')
            ++lineEnd;
        const QString secretRead = secret.left(lineEnd);
        if (!token.isEmpty()) {
            FUZZ_CHECK(pair && pair->first == token && pair->second == secretRead, withRead(pair));
        } else {
            FUZZ_CHECK(!pair, withRead(pair));
        }
    }
    return 0;
}
