// SPDX-License-Identifier: MIT
#include "requestlog/SignatureDiagnosis.h"

#include "requestlog/ProblemHints.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <initializer_list>

using namespace Qt::StringLiterals;

namespace kivo {

QList<qint64> answerDates(const HeaderList &headers)
{
    QList<qint64> out;
    static const QRegularExpression date(
        u"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} (?:GMT|[+-]\\d{4})"_s);
    for (const auto &[name, value] : headers) {
        if (name.compare("Date", Qt::CaseInsensitive) != 0)
            continue;
        // Two Date headers may arrive joined into one value.
        for (auto it = date.globalMatch(QString::fromLatin1(value)); it.hasNext();) {
            QString text = it.next().captured();
            // HTTP dates end in "GMT", which Qt's RFC 2822 reading does not take.
            if (text.endsWith(u" GMT"_s))
                text = text.chopped(3) + u"+0000"_s;
            const QDateTime moment = QDateTime::fromString(text, Qt::RFC2822Date);
            if (moment.isValid())
                out.append(moment.toSecsSinceEpoch());
        }
    }
    return out;
}

bool failedOrRefused(const RequestRecord &record)
{
    if (record.failed())
        return true;
    if (!record.finished)
        return false;
    return isRefusal(record.status, readRefusal(record.responseBody, record.responseHeaders));
}

namespace {

// Words of the platform's and the step or setting they are about; the
// first entry with a word in the message wins.
struct Concern
{
    std::initializer_list<QStringView> words;
    QStringView concern;
};

const Concern kConcerns[] = {
    { { u"verifier", u"verification code", u"验证码", u"授权码" },
        u"授权码（oauth_verifier）：请填入授权页面上的验证码，再做第 3 步" },
    { { u"authoriz", u"authoris", u"step 2", u"授权页" }, u"第 2 步：请先在授权页面授权，再做第 3 步" },
    { { u"rate", u"too many", u"quota", u"limit", u"频繁", u"频率" }, u"调用频率：请稍后再试" },
    { { u"consumer key", u"consumer_key", u"app key", u"app_key", u"application" }, u"App_Key" },
    { { u"secret", u"signature", u"签名" }, u"签名：请确认 App_Secret 和令牌密钥（secret）" },
    { { u"request token", u"step 1" }, u"第 1 步：请重新取得 request token" },
    { { u"token", u"令牌" }, u"令牌：请重新授权" },
};

// The step or setting the platform's words are about; by the request's
// address when the words name none.
QString concernOf(const QString &message, const RequestRecord &record)
{
    const QString m = message.toLower();
    for (const Concern &c : kConcerns) {
        if (std::any_of(c.words.begin(), c.words.end(), [&m](QStringView w) { return m.contains(w); }))
            return c.concern.toString();
    }
    const QByteArray path = record.path();
    if (path.endsWith("request_token"))
        return u"第 1 步（request_token）"_s;
    if (path.endsWith("access_token"))
        return u"第 3 步（access_token）"_s;
    return u"这个接口的参数"_s;
}

QString retryText(const QString &retryAfter)
{
    bool ok = false;
    const qint64 seconds = retryAfter.toLongLong(&ok);
    if (ok)
        return u"平台要求 %1 秒后再试（Retry-After）"_s.arg(seconds);
    return u"平台要求在 %1 之后再试（Retry-After）"_s.arg(retryAfter);
}

} // namespace

SignatureDiagnosis diagnoseSignature(const RequestRecord &record)
{
    SignatureDiagnosis d;
    if (!record.finished || record.failed())
        return d;
    if (record.signing)
        d.sent = record.signing->baseString;
    const PlatformRefusal refusal = readRefusal(record.responseBody, record.responseHeaders);
    d.refused = isRefusal(record.status, refusal);
    if (!d.refused)
        return d;
    d.expected = refusal.expected;
    d.problem = refusal.problem;

    // The platform's clock from every Date header, against the timestamp we
    // signed: far only when all of them say so.
    const QString timestamp
        = record.signing ? decodeBaseString(d.sent).parameter(u"oauth_timestamp"_s) : QString();
    bool ok = false;
    const qint64 ours = timestamp.toLongLong(&ok);
    const QList<qint64> dates = ok ? answerDates(record.responseHeaders) : QList<qint64>();
    const bool dateFar = !dates.isEmpty() && std::all_of(dates.begin(), dates.end(), [ours](qint64 date) {
        return qAbs(date - ours) > kTimestampWindowSeconds;
    });
    if (dateFar)
        d.dateOffset = qAbs(dates.first() - ours);
    if (!d.expected.isNull() && !d.sent.isNull())
        d.comparison = compareBaseStrings(d.expected, d.sent);
    const bool differs = d.comparison && d.comparison->kind != BaseDifference::None
        && d.comparison->kind != BaseDifference::Malformed;
    const QString clockAdvice
        = u"时间戳超出平台允许的范围（前后 %1 秒）：请校准本机的时钟"_s.arg(kTimestampWindowSeconds);
    const bool throttled = record.status == 429 || record.status >= 500;
    // Words about the signature itself leave the signature's own checks as the advice.
    const QString concern = refusal.message.isEmpty() ? QString() : concernOf(refusal.message, record);
    const bool aboutSignature = concern.startsWith(u"签名"_s) && record.signing && !throttled;

    // Evidence in order: the platform's explicit problem and the comparison
    // first, its words next, the clock of its Date last.
    if (refusal.problem == u"timestamp_refused") {
        d.hint = problemHint(refusal, timestamp);
        d.timestampOutOfRange = true;
    } else if (differs) {
        d.hint = d.comparison->hint;
    } else if (!refusal.problem.isEmpty()) {
        d.hint = problemHint(refusal, timestamp);
    } else if (refusal.namesTimestamp) {
        d.hint = clockAdvice;
        d.timestampOutOfRange = true;
    } else if (d.comparison && d.comparison->kind == BaseDifference::Malformed) {
        d.hint = d.comparison->hint;
    } else if (!refusal.message.isEmpty() && d.expected.isNull() && !aboutSignature) {
        d.hint = u"平台的说明：%1——涉及%2"_s.arg(refusal.message, concern);
    } else if (dateFar) {
        d.hint = clockAdvice + u"（平台的 Date 与本程序的时间戳相差 %1 秒）"_s.arg(*d.dateOffset);
        d.timestampOutOfRange = true;
    } else if (d.comparison) {
        d.hint = d.comparison->hint;
    } else if (!d.expected.isNull()) {
        d.hint = u"平台给出了它期望的签名基串，但这个请求不是本程序签名的"_s;
    } else if (throttled) {
        d.hint = record.status == 429
            ? u"请求太频繁（HTTP 429）：平台限制了调用频率，请稍后再试"_s
            : u"平台出错（HTTP %1）：不是签名的问题，请稍后再试"_s.arg(record.status);
    } else if (record.signing) {
        // Nothing to compare: say so, and what can still be checked.
        const QString clock = !ok ? QString()
            : dates.isEmpty()
            ? u"应答没有 Date，无法核对本机时钟；"_s
            : u"本机时钟与平台的 Date 相差 %1 秒，在允许范围内；"_s.arg(qAbs(dates.first() - ours));
        d.hint
            = u"平台没有给出期望的基串。还可以核对：%1签名密钥为 %2，请确认 App_Secret 和令牌密钥（secret）"_s
                  .arg(clock, record.signing->keyShape());
        if (aboutSignature)
            d.hint += u"；平台的说明：%1"_s.arg(refusal.message);
    }
    // A far Date beside another cause is a side note, never the advice.
    if (dateFar && !d.timestampOutOfRange && !d.hint.isEmpty())
        d.hint += u"；本机时钟与平台的 Date 相差 %1 秒"_s.arg(*d.dateOffset);
    if (!refusal.retryAfter.isEmpty() && !d.hint.isEmpty())
        d.hint += u"；"_s + retryText(refusal.retryAfter);
    else if (!refusal.retryAfter.isEmpty())
        d.hint = retryText(refusal.retryAfter);
    d.hint.replace(u'\n', u' ');
    return d;
}

} // namespace kivo
