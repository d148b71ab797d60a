// SPDX-License-Identifier: MIT
#include "requestlog/ProblemHints.h"

#include <QStringList>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// What a hint adds of the refusal's other fields.
enum class HintDetail {
    None,
    TimestampWindow, // the accepted window against our timestamp, when both are given
    ParametersAbsent, // "%1": the names in oauth_parameters_absent
    ParametersRejected, // "%1": the names in oauth_parameters_rejected
    AcceptableVersions, // oauth_acceptable_versions after it, when given
};

struct ProblemText
{
    QStringView problem;
    QStringView hint;
    HintDetail detail = HintDetail::None;
};

// Every oauth_problem the hints know, one line each.
constexpr ProblemText kProblemTexts[] = {
    { u"signature_invalid",
        u"签名无效（signature_invalid）：请核对 App_Secret、令牌密钥（secret）和参数的编码" },
    { u"timestamp_refused", u"时间戳被拒绝（timestamp_refused）：请校准本机的时钟",
        HintDetail::TimestampWindow },
    { u"nonce_used",
        u"随机串已用过（nonce_used）：每个请求都要新的 oauth_nonce，原样重发签过名的请求会被拒绝" },
    { u"token_expired", u"令牌已过期（token_expired）：请重新授权，取得新的令牌" },
    { u"token_rejected", u"令牌被拒绝（token_rejected）：令牌不对，或不属于这个 App_Key；请重新授权" },
    { u"token_revoked", u"令牌已被撤销（token_revoked）：用户取消了授权；请重新授权" },
    { u"consumer_key_unknown", u"平台不认识这个 App_Key（consumer_key_unknown）：请核对 App_Key" },
    { u"consumer_key_rejected",
        u"App_Key 被拒绝（consumer_key_rejected）：应用可能被停用，或不能使用这个接口" },
    { u"parameter_absent", u"缺少参数（parameter_absent）：%1", HintDetail::ParametersAbsent },
    { u"parameter_rejected", u"参数被拒绝（parameter_rejected）：%1", HintDetail::ParametersRejected },
    { u"signature_method_rejected", u"签名方法被拒绝（signature_method_rejected）：平台不接受 HMAC-SHA1" },
    { u"version_rejected", u"OAuth 版本被拒绝（version_rejected）：平台不接受这个 oauth_version",
        HintDetail::AcceptableVersions },
    { u"permission_denied", u"没有权限（permission_denied）：令牌没有这个接口的权限，或用户拒绝了授权" },
    { u"verifier_invalid", u"授权码无效（verifier_invalid）：请重新授权，填入新的授权码（verifier）" },
};

QString namedParameters(const QString &list)
{
    return list.isEmpty() ? u"平台没有说明是哪些"_s : QString(list).replace(u'&', u"、"_s);
}

// How far our timestamp lies outside the window the platform accepts; the
// plain hint when either is missing or no number.
QString timestampWindowHint(const QString &plain, const PlatformRefusal &r, const QString &ourTimestamp)
{
    const QStringList window = r.acceptableTimestamps.split(u'-');
    bool okA = false, okB = false, okOurs = false;
    const qint64 a = window.size() == 2 ? window.at(0).trimmed().toLongLong(&okA) : 0;
    const qint64 b = window.size() == 2 ? window.at(1).trimmed().toLongLong(&okB) : 0;
    const qint64 ours = ourTimestamp.toLongLong(&okOurs);
    if (!okA || !okB || !okOurs)
        return plain;
    const qint64 off = ours < a ? a - ours : (ours > b ? ours - b : 0);
    return u"时间戳被拒绝（timestamp_refused）：平台接受 %1 到 %2，本程序的时间戳为 %3，相差 %4 秒；"
           u"请校准本机的时钟"_s.arg(a)
               .arg(b)
               .arg(ours)
               .arg(off);
}

} // namespace

QString problemHint(const PlatformRefusal &r, const QString &ourTimestamp)
{
    const QString &p = r.problem;
    const auto *known = std::find_if(std::begin(kProblemTexts), std::end(kProblemTexts),
        [&p](const ProblemText &text) { return text.problem == p; });
    QString hint;
    if (known != std::end(kProblemTexts)) {
        hint = known->hint.toString();
        switch (known->detail) {
        case HintDetail::None:
            break;
        case HintDetail::TimestampWindow:
            hint = timestampWindowHint(hint, r, ourTimestamp);
            break;
        case HintDetail::ParametersAbsent:
            hint = hint.arg(namedParameters(r.parametersAbsent));
            break;
        case HintDetail::ParametersRejected:
            hint = hint.arg(namedParameters(r.parametersRejected));
            break;
        case HintDetail::AcceptableVersions:
            if (!r.acceptableVersions.isEmpty())
                hint += u"；平台接受的版本：%1"_s.arg(r.acceptableVersions);
            break;
        }
    } else if (!p.isEmpty()) {
        hint = u"平台报告的问题：%1"_s.arg(p);
    }
    if (!hint.isEmpty() && !r.advice.isEmpty())
        hint += u"；平台的说明：%1"_s.arg(r.advice);
    hint.replace(u'\n', u' ');
    return hint;
}

} // namespace kivo
