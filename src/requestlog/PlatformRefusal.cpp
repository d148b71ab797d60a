// SPDX-License-Identifier: MIT
#include "requestlog/PlatformRefusal.h"

#include "requestlog/ChallengeRefusal.h"
#include "requestlog/JsonRefusal.h"
#include "requestlog/RefusalWords.h"
#include "requestlog/TextRefusal.h"

using namespace Qt::StringLiterals;

namespace kivo {

PlatformRefusal readRefusal(const QByteArray &answer, const HeaderList &headers)
{
    PlatformRefusal r;
    QString words;
    // An answer that parses as JSON is read as JSON; any other as text.
    if (!readJsonRefusal(answer, r, words))
        readTextRefusal(answer, r, words);
    // A challenge only adds what the body left unsaid.
    readChallengeRefusal(headers, r);
    if (r.message.isEmpty())
        r.message = r.advice;
    for (const auto &[name, value] : headers) {
        if (name.compare("Retry-After", Qt::CaseInsensitive) == 0 && r.retryAfter.isEmpty())
            r.retryAfter = QString::fromLatin1(value).trimmed();
    }
    r.namesTimestamp
        = r.problem == u"timestamp_refused" || wordsNameTimestamp(words) || wordsNameTimestamp(r.advice);
    return r;
}

QString expectedBaseString(const QByteArray &answer, const HeaderList &headers)
{
    return readRefusal(answer, headers).expected;
}

bool isRefusal(int status, const PlatformRefusal &refusal)
{
    return status >= 400 || refusal.hasErrcode || !refusal.problem.isEmpty() || !refusal.expected.isEmpty();
}

} // namespace kivo
