// SPDX-License-Identifier: MIT
#include "requestlog/RefusalWords.h"

#include "requestlog/BaseString.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace kivo {

// Recognises what a platform's refusal says about its cause: the base string it signed, the
// oauth_problem fields and words that blame the timestamp. Names are compared after lower-casing
// and turning "-", "." and blanks into "_". Running text goes through baseStringFromWords, which
// accepts a candidate only if isBaseString does. problemNames and setProblemField spell out the
// same six names and have to be changed together.
bool isBaseStringName(const QString &name)
{
    QString n = name.toLower();
    for (QChar &c : n) {
        if (c == u'-' || c == u' ' || c == u'.')
            c = u'_';
    }
    static const QStringList names { u"base_string"_s, u"basestring"_s, u"signature_base"_s,
        u"signaturebasestring"_s, u"sig_base_string"_s, u"expected_base"_s, u"expectedbase"_s };
    // The suffix test admits prefixed names such as "oauth_signature_base_string"; the last one
    // admits "Expected-Base-String" once it has become "expected_base_string".
    return names.contains(n) || n.endsWith(u"signature_base_string"_s)
        || (n.startsWith(u"expected"_s) && n.contains(u"base"_s));
}

bool isBaseString(const QString &text)
{
    return decodeBaseString(text).valid && !text.contains(QRegularExpression(u"\\s"_s));
}

QString baseStringFromWords(const QString &text)
{
    // Allows up to 40 characters between "base string" and the colon, then takes one unbroken
    // word. From base string: "POST&a&b". it captures POST&a&b". and the loop below chops the full
    // stop and the quote.
    static const QRegularExpression said(u"base[\\s_-]*string[^:：=\\n]{0,40}?[:：]\\s*[\"'“]?(\\S+)"_s,
        QRegularExpression::CaseInsensitiveOption);
    for (auto it = said.globalMatch(text); it.hasNext();) {
        QString value = it.next().captured(1);
        while (!value.isEmpty() && QStringLiteral(".,;:'\"”)]").contains(value.back()))
            value.chop(1);
        if (isBaseString(value))
            return value;
        // Decoding is tried second: a base string valid as it stands would gain extra "&" from its
        // own "%26" and fall apart.
        if (isBaseString(percentDecoded(value)))
            return percentDecoded(value);
    }
    return {};
}

const QStringList &problemNames()
{
    static const QStringList names { u"oauth_problem"_s, u"oauth_problem_advice"_s,
        u"oauth_acceptable_timestamps"_s, u"oauth_parameters_absent"_s, u"oauth_parameters_rejected"_s,
        u"oauth_acceptable_versions"_s };
    return names;
}

void setProblemField(PlatformRefusal &r, const QString &name, const QString &value)
{
    QString *field = nullptr;
    if (name == u"oauth_problem")
        field = &r.problem;
    else if (name == u"oauth_problem_advice")
        field = &r.advice;
    else if (name == u"oauth_acceptable_timestamps")
        field = &r.acceptableTimestamps;
    else if (name == u"oauth_parameters_absent")
        field = &r.parametersAbsent;
    else if (name == u"oauth_parameters_rejected")
        field = &r.parametersRejected;
    else if (name == u"oauth_acceptable_versions")
        field = &r.acceptableVersions;
    // The first non-blank value wins. A blank one is trimmed to empty, which leaves the field open
    // for a later value.
    if (field && field->isEmpty())
        *field = value.trimmed();
}

bool wordsNameTimestamp(const QString &words)
{
    QStringList kept;
    static const QRegularExpression blanks(u"\\s+"_s);
    for (const QString &word : words.split(blanks, Qt::SkipEmptyParts)) {
        if (!word.contains(u'%') && !word.contains(u'&'))
            kept.append(word);
    }
    static const QRegularExpression clauseEnd(
        u"[,;.!?:，。；！？：]\\s|[，。；！？：]|[,;.!?:]$|\\s(?:but|while|whereas|however)\\s|但|而"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression cause(
        u"timestamp.{0,60}?(out of|range|window|expired|behind|ahead|too old|too new|too far|stale|"
        u"refused|rejected|skew|not within|in the future|in the past)"
        u"|(expired|invalid|stale|refused|rejected|bad|old)\\s+(oauth_)?timestamp"
        u"|时间戳.{0,20}(超出|过期|无效|错误|不在|超时)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // A clearing word counts unless negated itself ("not within", "not valid").
    static const QRegularExpression clears(
        u"(?<!not )(?<!n't )(?<!not been )\\b(accepted|within|valid|fine|ok|okay|correct|in range)\\b"
        u"|时间戳.{0,10}(正常|有效|通过|已接受|没有问题|在允许的?范围内)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Each clause is judged alone: "nonce accepted, timestamp expired" splits at the comma, and
    // the "accepted" of the first clause cannot clear the second.
    for (const QString &clause : kept.join(u' ').split(clauseEnd, Qt::SkipEmptyParts)) {
        if (!clause.contains(u"timestamp"_s, Qt::CaseInsensitive) && !clause.contains(u"时间戳"_s))
            continue;
        // "时间戳不在允许的范围内" contains the clearing words "在允许的范围内", so "不在" has to cancel them.
        // Otherwise clearing beats a cause: "timestamp in range" also matches the cause word
        // "range".
        const bool cleared = clause.contains(clears) && !clause.contains(u"不在"_s);
        if (!cleared && clause.contains(cause))
            return true;
    }
    return false;
}

const QStringList &messageNames()
{
    static const QStringList names { u"error_description"_s, u"msg"_s, u"message"_s, u"errmsg"_s,
        u"error_msg"_s, u"error_message"_s, u"oauth_problem_advice"_s, u"error"_s };
    return names;
}

} // namespace kivo
