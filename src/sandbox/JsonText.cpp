// SPDX-License-Identifier: MIT
#include "sandbox/JsonText.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>

namespace sandbox {

namespace {

// A scalar as the document writes it, for the rare kinds (escapes, doubles)
// whose exact form is the document's business.
void appendByDocument(QByteArray &out, const QJsonValue &value)
{
    // A QJsonDocument takes an array or an object at its top, not a bare scalar, so the value
    // travels in a one-element array and the two brackets are cut off again: 1.5 becomes [1.5],
    // then 1.5.
    const QByteArray text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
    out.append(QByteArrayView(text).sliced(1, text.size() - 2));
}

} // namespace

void appendJsonString(QByteArray &out, const QString &s)
{
    // Printable ASCII without quotes or backslashes is copied as it is, in
    // one pass; other text without those, control characters or surrogates
    // is written as its UTF-8; anything else the document escapes.
    const qsizetype at = out.size();
    // One byte for each UTF-16 unit plus two quotes, which is exact as long as every character is
    // ASCII. The first one that is not ends this pass.
    out.resize(at + s.size() + 2);
    char *to = out.data() + at;
    *to++ = '"';
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < u' ' || u >= 0x80 || u == u'"' || u == u'\\') {
            // Takes back the opening quote, what was copied so far and the unwritten tail, so that
            // the slower paths append the whole string from its start.
            out.truncate(at);
            const bool plain = std::all_of(s.begin(), s.end(),
                [](QChar c) { return c >= u' ' && c != u'"' && c != u'\\' && !c.isSurrogate(); });
            if (plain)
                out.append('"').append(s.toUtf8()).append('"');
            else
                appendByDocument(out, s);
            return;
        }
        *to++ = char(u);
    }
    *to = '"';
}

namespace {

void appendIndent(QByteArray &out, int depth)
{
    out.append(qsizetype(4) * depth, ' ');
}

} // namespace

// The caller has already indented the line the value starts on; depth sets only the lines inside
// it and the closing bracket. An empty array at depth 1 is thus "[", a line break, four spaces and
// "]".
void appendJson(QByteArray &out, const QJsonValue &value, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QJsonValue::String:
        appendJsonString(out, value.toString());
        return;
    case QJsonValue::Double: {
        // QJsonValue has one type for all numbers; the CBOR value tells integers apart, so that
        // they are written as plain digits.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger())
            out.append(QByteArray::number(number.toInteger()));
        else
            appendByDocument(out, value);
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append("[\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            appendIndent(out, depth + 1);
            appendJson(out, array.at(i), depth + 1);
            out.append(i + 1 < array.size() ? ",\n" : "\n");
        }
        appendIndent(out, depth);
        out.append(']');
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        out.append("{\n");
        for (auto it = object.begin(); it != object.end(); ++it) {
            appendIndent(out, depth + 1);
            appendJsonString(out, it.key());
            out.append(": ");
            appendJson(out, it.value(), depth + 1);
            out.append(std::next(it) != object.end() ? ",\n" : "\n");
        }
        appendIndent(out, depth);
        out.append('}');
        return;
    }
    }
}

QByteArray jsonText(const QJsonValue &value, int depth)
{
    QByteArray out;
    out.reserve(256);
    appendJson(out, value, depth);
    return out;
}

// The value is turned into JSON at once, at the end of one shared buffer, and the member keeps
// offsets, which stay valid when the buffer grows and moves. Adding "x" and then the number 7
// gives the ranges 0 to 3 and 3 to 4.
JsonObjectText &JsonObjectText::add(const QString &name, const QString &text)
{
    const qsizetype from = m_values.size();
    appendJsonString(m_values, text);
    m_members.append({ name, from, m_values.size() });
    return *this;
}

JsonObjectText &JsonObjectText::add(const QString &name, qint64 number)
{
    const qsizetype from = m_values.size();
    // The longest qint64 takes 20 characters with its sign, so the conversion cannot run out of
    // room.
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    m_values.append(digits, end - digits);
    m_members.append({ name, from, m_values.size() });
    return *this;
}

QByteArray JsonObjectText::text(int depth) const
{
    QByteArray out;
    appendTo(out, depth);
    return out;
}

void JsonObjectText::appendTo(QByteArray &out, int depth) const
{
    QVarLengthArray<const Member *, 8> sorted;
    // An estimate that spares reallocations: a name counts three bytes per UTF-16 unit, and the 6
    // is its quotes, ": " and ",\n". Names with long escapes may pass it, and the array then
    // simply grows.
    qsizetype size = out.size() + 8 + 4 * depth + m_values.size();
    for (const Member &member : m_members) {
        sorted.append(&member);
        size += 4 * (depth + 1) + 3 * member.name.size() + 6;
    }
    // Sorts pointers, so the members keep the order they were added in. A name added twice is
    // written twice.
    std::sort(
        sorted.begin(), sorted.end(), [](const Member *a, const Member *b) { return a->name < b->name; });
    out.reserve(size);
    out.append("{\n");
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        appendIndent(out, depth + 1);
        appendJsonString(out, sorted[i]->name);
        out.append(": ")
            .append(QByteArrayView(m_values).sliced(sorted[i]->from, sorted[i]->to - sorted[i]->from))
            .append(i + 1 < sorted.size() ? ",\n" : "\n");
    }
    appendIndent(out, depth);
    out.append('}');
}

} // namespace sandbox
