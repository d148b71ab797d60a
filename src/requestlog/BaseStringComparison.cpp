// SPDX-License-Identifier: MIT
#include "requestlog/BaseStringComparison.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

QString defaultPort(const QString &scheme)
{
    if (scheme == u"http")
        return u"80"_s;
    if (scheme == u"https")
        return u"443"_s;
    return {};
}

QString shownPort(const DecodedBaseString &base)
{
    return base.port.isEmpty() ? defaultPort(base.scheme) + u"（默认）"_s : base.port;
}

// A value with every layer of encoding undone: "%XX" (up to three times over)
// and "+", the form encoding's blank.
QString plainValue(QString value)
{
    for (int layer = 0; layer < 3; ++layer) {
        value.replace(u'+', u' ');
        const QString decoded = percentDecoded(value);
        if (decoded == value)
            break;
        value = decoded;
    }
    return value;
}

// Two writings of one value: "a+b", "a%20b" and "a%2520b" are all "a b".
bool sameValueEncodedDifferently(const QString &a, const QString &b)
{
    return plainValue(a) == plainValue(b);
}

// A value with its "%XX" layers undone, "+" kept as a plus.
QString literalValue(QString value)
{
    for (int layer = 0; layer < 3; ++layer) {
        const QString decoded = percentDecoded(value);
        if (decoded == value)
            break;
        value = decoded;
    }
    return value;
}

// The two are one value only when a "+" of one side is read as the blank the
// other side writes: a literal plus on both sides is no blank.
bool plusStandsForBlank(const QString &a, const QString &b)
{
    const QString plainA = literalValue(a);
    const QString plainB = literalValue(b);
    if (plainA == plainB)
        return false;
    return (plainA.contains(u'+') && plainB.contains(u' '))
        || (plainB.contains(u'+') && plainA.contains(u' '));
}

BaseComparison differ(BaseDifference kind, const QString &name, const QString &expected, const QString &sent,
    const QString &hint)
{
    return BaseComparison { kind, name, expected, sent, hint };
}

} // namespace

BaseComparison compareBaseStrings(const QString &expectedText, const QString &sentText)
{
    const DecodedBaseString expected = decodeBaseString(expectedText);
    const DecodedBaseString sent = decodeBaseString(sentText);
    if (!expected.valid && sent.valid) {
        // A base string encoded once or twice more is still the platform's.
        QString layer = expectedText;
        for (int extra = 0; extra < 2; ++extra) {
            const QString decoded = percentDecoded(layer);
            if (decoded == layer)
                break;
            layer = decoded;
            if (decodeBaseString(layer).valid) {
                BaseComparison c = compareBaseStrings(layer, sentText);
                c.hint = u"平台的签名基串多编码了 %1 层，解开后比较：%2"_s.arg(extra + 1).arg(c.hint);
                return c;
            }
        }
    }
    if (!expected.valid || !sent.valid) {
        const QString which = !expected.valid ? u"平台期望的"_s : u"本程序发送的"_s;
        return differ(BaseDifference::Malformed, {}, expectedText, sentText,
            which + u"签名基串不是“方法&地址&参数”的形式，无法比较"_s);
    }
    if (expected.method != sent.method)
        return differ(BaseDifference::Method, u"method"_s, expected.method, sent.method,
            u"请求方法不同：平台按 %1 签名，本程序按 %2 签名"_s.arg(expected.method, sent.method));
    if (expected.scheme != sent.scheme)
        return differ(BaseDifference::Scheme, u"scheme"_s, expected.scheme, sent.scheme,
            u"地址的协议不同：平台为 %1，本程序为 %2"_s.arg(expected.scheme, sent.scheme));
    if (expected.host != sent.host)
        return differ(BaseDifference::Host, u"host"_s, expected.host, sent.host,
            u"地址的主机不同：平台为 %1，本程序为 %2"_s.arg(expected.host, sent.host));
    if (expected.port != sent.port) {
        // The signing rules drop a default port: whichever side kept it wrote it against them.
        const QString standard = defaultPort(sent.scheme);
        QString hint = u"地址的端口不同：平台为 %1，本程序为 %2"_s.arg(shownPort(expected), shownPort(sent));
        if (!standard.isEmpty() && expected.port == standard && sent.port.isEmpty())
            hint
                = u"平台的签名基串保留了默认端口 :%1，签名规则要去掉默认端口（本程序已去掉）"_s.arg(standard);
        else if (!standard.isEmpty() && sent.port == standard && expected.port.isEmpty())
            hint
                = u"本程序的签名基串保留了默认端口 :%1，签名规则要去掉默认端口（平台已去掉）"_s.arg(standard);
        return differ(BaseDifference::Port, u"port"_s, expected.port, sent.port, hint);
    }
    if (expected.path != sent.path)
        return differ(BaseDifference::Path, u"path"_s, expected.path, sent.path,
            u"地址的路径不同：平台为 %1，本程序为 %2"_s.arg(expected.path, sent.path));

    // Each of the platform's parameters is paired with one of ours of the same
    // name, the same value first: a name may stand more than once.
    QList<bool> used(sent.parameters.size(), false);
    const auto unusedWith = [&](const QString &name, const QString *value) -> qsizetype {
        for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
            if (!used.at(j) && sent.parameters.at(j).first == name
                && (!value || sent.parameters.at(j).second == *value))
                return j;
        }
        return -1;
    };
    QList<bool> paired(expected.parameters.size(), false);
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        const qsizetype j = unusedWith(expected.parameters.at(i).first, &expected.parameters.at(i).second);
        if (j >= 0)
            used[j] = paired[i] = true;
    }
    for (qsizetype i = 0; i < expected.parameters.size(); ++i) {
        if (paired.at(i))
            continue;
        const auto &[name, value] = expected.parameters.at(i);
        const qsizetype j = unusedWith(name, nullptr);
        if (j < 0)
            return differ(BaseDifference::MissingParameter, name, value, {},
                u"缺少参数 %1：平台签名时有它，本程序签名时没有"_s.arg(name));
        used[j] = true;
        const QString &ours = sent.parameters.at(j).second;
        if (sameValueEncodedDifferently(value, ours)) {
            QString hint = u"参数 %1 的值编码不同：平台写作 %2，本程序写作 %3"_s.arg(name, value, ours);
            if (plusStandsForBlank(value, ours))
                hint += u"（同一个值：“+” 是表单里空格的写法，签名基串里空格写作 %20）"_s;
            return differ(BaseDifference::ValueEncoding, name, value, ours, hint);
        }
        return differ(BaseDifference::Value, name, value, ours,
            u"参数 %1 的值不同：平台为 %2，本程序为 %3"_s.arg(name, value, ours));
    }
    for (qsizetype j = 0; j < sent.parameters.size(); ++j) {
        if (!used.at(j))
            return differ(BaseDifference::ExtraParameter, sent.parameters.at(j).first, {},
                sent.parameters.at(j).second,
                u"多出参数 %1：本程序签名时有它，平台签名时没有"_s.arg(sent.parameters.at(j).first));
    }
    for (qsizetype i = 0; i < expected.parameters.size() && i < sent.parameters.size(); ++i) {
        const QString &theirs = expected.parameters.at(i).first;
        const QString &ours = sent.parameters.at(i).first;
        if (theirs != ours)
            return differ(BaseDifference::Order, theirs, theirs, ours,
                u"参数顺序不同：第 %1 个参数平台为 %2，本程序为 %3"_s.arg(i + 1).arg(theirs, ours));
    }
    if (expectedText != sentText)
        return differ(BaseDifference::ValueEncoding, {}, expectedText, sentText,
            u"两个签名基串拆开后相同，但写法不同（外层编码不同）"_s);
    return differ(BaseDifference::None, {}, {}, {},
        u"两个签名基串相同：签名密钥不同，应是 App_Secret 或令牌密钥（secret）有误"_s);
}

} // namespace kivo
