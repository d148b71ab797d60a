// SPDX-License-Identifier: MIT
#include "requestlog/RecordCompare.h"

#include "requestlog/SignatureDiagnosis.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Compares two request records line by line and picks one sentence naming their first relevant
// difference. compareRecords adds the method, path and status, then the signature base strings if
// either record is signed, then parameters and headers paired by addSide. The hint comes from
// baseHint when both records are signed, otherwise from the first suitable line, so the order of
// the lines matters. Comparisons use the raw values, and masking is applied to what is shown.
QList<QPair<QString, QString>> pairsOf(const QString &text)
{
    QList<QPair<QString, QString>> out;
    if (text.isEmpty())
        return out;
    for (const QString &item : text.split(u'&')) {
        const qsizetype eq = item.indexOf(u'=');
        out.append(eq < 0 ? qMakePair(item, QString()) : qMakePair(item.left(eq), item.mid(eq + 1)));
    }
    return out;
}

// Lines for two lists of named values: in the first's order, then what only
// the second has; a name that stands twice is paired by its place.
void addSide(QList<ComparedLine> &lines, const QString &section, const QList<QPair<QString, QString>> &first,
    const QList<QPair<QString, QString>> &second, const RequestMask &mask, Qt::CaseSensitivity names)
{
    // Marks entries of second already paired, so repeated names match in order. With a=1, a=2
    // against a=2, the first line pairs 1 with 2 and differs; the second a finds no partner and
    // keeps the initial differs = true.
    QList<bool> used(second.size(), false);
    for (const auto &[name, value] : first) {
        ComparedLine line { section, name, mask.apply(value), QString(), true };
        for (qsizetype j = 0; j < second.size(); ++j) {
            if (!used.at(j) && second.at(j).first.compare(name, names) == 0) {
                used[j] = true;
                line.second = mask.apply(second.at(j).second);
                // Compared before masking, so two different secrets count as different even if
                // their masked texts look alike.
                line.differs = second.at(j).second != value;
                break;
            }
        }
        lines.append(line);
    }
    for (qsizetype j = 0; j < second.size(); ++j) {
        if (!used.at(j))
            lines.append({ section, second.at(j).first, QString(), mask.apply(second.at(j).second), true });
    }
}

QList<QPair<QString, QString>> headersOf(const RequestRecord &record)
{
    QList<QPair<QString, QString>> out;
    for (const auto &[name, value] : record.requestHeaders)
        out.append({ QString::fromLatin1(name), QString::fromUtf8(value) });
    return out;
}

// Differ between any two signed requests: no hint is made of them.
bool alwaysDiffers(const QString &name)
{
    return name == u"oauth_nonce" || name == u"oauth_timestamp" || name == u"oauth_signature";
}

QString leftOut()
{
    return u"（oauth_nonce 和 oauth_timestamp 每次请求都不同，比较时略去）"_s;
}

// The second base string with the first one's nonce and timestamp: what is
// left to differ once those two, new for every request, are left out.
QString withFirstsNonceAndTimestamp(const QString &first, QString second)
{
    const DecodedBaseString a = decodeBaseString(first);
    const DecodedBaseString b = decodeBaseString(second);
    for (const QString &name : { u"oauth_nonce"_s, u"oauth_timestamp"_s }) {
        if (a.hasParameter(name) && b.hasParameter(name))
            second.replace(name + u"%3D"_s + b.parameter(name), name + u"%3D"_s + a.parameter(name));
    }
    return second;
}

// The base strings' first difference, told of the two records.
QString baseHint(const QString &first, const QString &second)
{
    const BaseComparison c = compareBaseStrings(first, withFirstsNonceAndTimestamp(first, second));
    if (c.kind == BaseDifference::None)
        return u"两条记录的签名基串相同"_s + leftOut();
    QString hint = c.hint;
    hint.replace(u"平台"_s, u"第一条记录"_s);
    hint.replace(u"本程序"_s, u"第二条记录"_s);
    return u"签名基串的第一处不同："_s + hint + leftOut();
}

} // namespace

QList<QPair<QString, QString>> requestParameters(const RequestRecord &record)
{
    // Takes all that follows the first question mark, later ones included; without one the result
    // is empty. Nothing is decoded, so %20 and + count as different values.
    QList<QPair<QString, QString>> out = pairsOf(QString::fromUtf8(record.address).section(u'?', 1));
    const bool form = record.requestHeader("Content-Type").startsWith("application/x-www-form-urlencoded");
    // A text body without a Content-Type is read as a form too; one with another type, such as
    // JSON, adds no pairs.
    if (record.bodyKind == BodyKind::Text && (form || record.requestHeader("Content-Type").isEmpty()))
        out += pairsOf(QString::fromUtf8(record.body));
    return out;
}

RecordComparison compareRecords(
    const RequestRecord &first, const RequestRecord &second, const RequestMask &mask)
{
    RecordComparison out;
    const auto status = [](const RequestRecord &r) {
        return r.failed() ? u"失败"_s : r.finished ? QString::number(r.status) : u"…"_s;
    };
    const QString firstPath = QString::fromUtf8(first.address).section(u'?', 0, 0);
    const QString secondPath = QString::fromUtf8(second.address).section(u'?', 0, 0);
    out.lines.append({ u"请求"_s, u"方法"_s, QString::fromLatin1(first.method),
        QString::fromLatin1(second.method), first.method != second.method });
    out.lines.append(
        { u"请求"_s, u"地址"_s, mask.apply(firstPath), mask.apply(secondPath), firstPath != secondPath });
    out.lines.append(
        { u"请求"_s, u"状态"_s, status(first), status(second), status(first) != status(second) });

    const QString firstBase = first.signing ? first.signing->baseString : QString();
    const QString secondBase = second.signing ? second.signing->baseString : QString();
    // Marked as the hint tells it: the nonce and the timestamp left out.
    const bool bothSigned = first.signing && second.signing;
    if (first.signing || second.signing)
        out.lines.append({ u"签名基串"_s, u"签名基串"_s, mask.apply(firstBase), mask.apply(secondBase),
            bothSigned ? firstBase != withFirstsNonceAndTimestamp(firstBase, secondBase) : true });
    addSide(
        out.lines, u"参数"_s, requestParameters(first), requestParameters(second), mask, Qt::CaseSensitive);
    addSide(out.lines, u"请求头"_s, headersOf(first), headersOf(second), mask, Qt::CaseInsensitive);

    // The first marked line the hint does not already tell of; the answer's
    // status is what came of the request, told last.
    QString other;
    bool statusDiffers = false;
    const DecodedBaseString firstSigned = decodeBaseString(firstBase);
    const DecodedBaseString secondSigned = decodeBaseString(secondBase);
    const auto told = [&](const ComparedLine &line) {
        return bothSigned
            && (line.section == u"签名基串"
                || (line.section == u"参数"
                    && (firstSigned.hasParameter(line.name) || secondSigned.hasParameter(line.name))));
    };
    for (const ComparedLine &line : std::as_const(out.lines)) {
        if (!line.differs || alwaysDiffers(line.name) || told(line))
            continue;
        if (line.section == u"请求" && line.name == u"状态") {
            statusDiffers = true;
            continue;
        }
        if (other.isEmpty())
            other = line.section + u' ' + line.name;
    }
    if (bothSigned) {
        out.hint = baseHint(firstBase, secondBase);
        if (!other.isEmpty())
            out.hint += u"；签名基串以外的第一处不同：%1"_s.arg(other);
    } else if (!other.isEmpty()) {
        out.hint = u"第一处不同：%1"_s.arg(other);
    } else {
        out.hint
            = statusDiffers ? u"两条记录的请求相同，只有应答状态不同"_s : u"两条记录的参数和请求头相同"_s;
    }
    out.hint = mask.apply(out.hint);
    return out;
}

} // namespace kivo
