// SPDX-License-Identifier: MIT
#include "modules/Module_Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

// Reads one value out of JSON text by a dotted member path and turns it into text without losing
// digits of long whole numbers. JsonValue parses the text with Qt, follows the path through nested
// objects and lets toScalar copy the value found into a JsonScalar. If that is a number of
// magnitude 2^63 or more, LiteralFinder walks the same path over the raw text to recover the
// digits as written. toText then prefers the exact forms, integer before digits, and uses the
// double only when both are missing.
QString JsonScalar::toText() const
{
    switch (kind) {
    case Kind::Text:
    case Kind::Object:
    case Kind::Array:
        return text;
    case Kind::Boolean:
        return boolean ? u"true"_s : u"false"_s;
    case Kind::Null:
        return QString();
    case Kind::Number:
        break;
    }
    if (integer)
        return QString::number(*integer);
    if (!digits.isEmpty())
        return digits;
    // A whole double prints without exponent or fraction: 1e20, which has neither integer nor
    // digits, becomes "100000000000000000000".
    if (std::isfinite(number) && number == std::trunc(number)) {
        if (number == 0)
            return u"0"_s; // also for -0
        return QString::number(number, 'f', 0);
    }
    // The shortest form that reads back as the same double, so 0.1 stays "0.1".
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

bool JsonScalar::isZero() const
{
    if (kind == Kind::Number)
        return integer ? *integer == 0 : number == 0;
    if (kind != Kind::Text)
        return false;
    // Text that is no number, the empty text included, leaves ok false and so is not zero, while "
    // 0.0 " is.
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && value == 0;
}

namespace {

// A walk over text already known to be valid JSON, to find the literal of the
// number at path as written. Of members with the same name the last counts, as
// in Qt's parsed object.
class LiteralFinder
{
public:
    // Only a view is kept, so the text must outlive the finder and each view numberAt returns.
    explicit LiteralFinder(QStringView text)
        : m_text(text)
    {
    }

    // Takes one object level per name and returns the literal as a view into the text, empty when
    // the path meets something other than an object or a missing member.
    QStringView numberAt(const QStringList &path)
    {
        m_at = 0;
        for (const QString &name : path) {
            skipBlanks();
            if (!peek(u'{'))
                return {};
            const qsizetype member = lastMember(name);
            if (member < 0)
                return {};
            // lastMember has read on to the end of the object, so step back to the value it found.
            m_at = member;
        }
        skipBlanks();
        const qsizetype start = m_at;
        skipValue();
        return m_text.sliced(start, m_at - start);
    }

private:
    bool peek(char16_t c) const { return m_at < m_text.size() && m_text.at(m_at) == c; }
    void skipBlanks()
    {
        while (m_at < m_text.size()
            && (m_text.at(m_at) == u' ' || m_text.at(m_at) == u'\t' || m_text.at(m_at) == u'\n'
                || m_text.at(m_at) == u'\r'))
            ++m_at;
    }
    // At '{': the position of the value of the last member called name, or -1;
    // leaves m_at after the object.
    qsizetype lastMember(const QString &name)
    {
        qsizetype found = -1;
        ++m_at;
        for (;;) {
            skipBlanks();
            if (peek(u'}')) {
                ++m_at;
                return found;
            }
            const QString key = readString();
            skipBlanks();
            ++m_at; // ':'
            skipBlanks();
            // In {"id":1} this is 6, the position of the 1; a later "id" would overwrite it.
            if (key == name)
                found = m_at;
            // Passing the whole value keeps members of nested objects from being taken for members
            // of this one.
            skipValue();
            skipBlanks();
            if (peek(u','))
                ++m_at;
        }
    }
    QString readString()
    {
        QString out;
        ++m_at; // '"'
        while (m_at < m_text.size() && m_text.at(m_at) != u'"') {
            const QChar c = m_text.at(m_at++);
            if (c != u'\\' || m_at >= m_text.size()) {
                out += c;
                continue;
            }
            const QChar e = m_text.at(m_at++);
            switch (e.unicode()) {
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'u':
                // One UTF-16 unit per escape; a character beyond the BMP arrives as two escapes,
                // whose units form the surrogate pair in out.
                out += QChar(char16_t(
                    m_text.sliced(m_at, qMin<qsizetype>(4, m_text.size() - m_at)).toUShort(nullptr, 16)));
                m_at += 4;
                break;
            // A quote, backslash or slash after the backslash stands for itself.
            default:
                out += e;
                break;
            }
        }
        ++m_at; // '"'
        return out;
    }
    void skipValue()
    {
        if (peek(u'"')) {
            readString();
            return;
        }
        if (peek(u'{') || peek(u'[')) {
            int depth = 0;
            do {
                // Strings are passed whole, so a bracket inside one, as in ["]"], does not change
                // depth.
                if (peek(u'"')) {
                    readString();
                    continue;
                }
                const QChar c = m_text.at(m_at++);
                if (c == u'{' || c == u'[')
                    ++depth;
                else if (c == u'}' || c == u']')
                    --depth;
            } while (depth > 0 && m_at < m_text.size());
            return;
        }
        // A number, true, false or null has no end mark of its own; it runs up to a separator, a
        // closing bracket or a blank.
        while (m_at < m_text.size() && !QStringView(u",}] \t\r\n").contains(m_text.at(m_at)))
            ++m_at;
    }

    QStringView m_text;
    qsizetype m_at = 0;
};

// "-"? digits, nothing else: a whole number as JSON writes it.
bool isIntegerLiteral(QStringView literal)
{
    // "-12" passes; "1e20", "1.0", "-" and the empty view do not.
    const QStringView digits = literal.startsWith(u'-') ? literal.sliced(1) : literal;
    return !digits.isEmpty()
        && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
}

JsonScalar toScalar(const QJsonValue &value)
{
    JsonScalar scalar;
    switch (value.type()) {
    case QJsonValue::String:
        scalar.kind = JsonScalar::Kind::Text;
        scalar.text = value.toString();
        break;
    case QJsonValue::Double: {
        scalar.kind = JsonScalar::Kind::Number;
        scalar.number = value.toDouble();
        // The variant is a LongLong when Qt holds the number as a 64-bit integer. 9007199254740993
        // keeps its last digit this way, where the double would give 9007199254740992.
        const QVariant exact = value.toVariant();
        if (exact.typeId() == QMetaType::LongLong)
            scalar.integer = exact.toLongLong();
        break;
    }
    case QJsonValue::Bool:
        scalar.kind = JsonScalar::Kind::Boolean;
        scalar.boolean = value.toBool();
        break;
    case QJsonValue::Object:
        scalar.kind = JsonScalar::Kind::Object;
        // Written anew from the parsed object, so the spacing of the source is not kept.
        scalar.text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Array:
        scalar.kind = JsonScalar::Kind::Array;
        scalar.text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        scalar.kind = JsonScalar::Kind::Null;
        break;
    }
    return scalar;
}

} // namespace

// Nothing means invalid JSON or a path that leads nowhere; a member that is present but null gives
// a scalar of kind Null instead.
std::optional<JsonScalar> JsonValue(const QString &text, const QString &path)
{
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || document.isNull())
            return std::nullopt;
        QJsonValue current
            = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        // Each dot separates two names, so a member with a dot in its own name cannot be reached.
        // Arrays cannot be indexed either: a path that continues into one gives nothing.
        for (const QString &name : path.split(u'.')) {
            if (!current.isObject())
                return std::nullopt;
            // A walk, not constFind: Qt 6.4's keyed lookup misses some names
            // (a Latin-1 character followed by a long tail) that are present.
            const QJsonObject object = current.toObject();
            auto member = object.constBegin();
            while (member != object.constEnd() && member.key() != name)
                ++member;
            if (member == object.constEnd())
                return std::nullopt;
            current = *member;
        }
        JsonScalar scalar = toScalar(current);
        // Beyond 64 bits Qt holds only the nearest double.
        if (scalar.kind == JsonScalar::Kind::Number && std::abs(scalar.number) >= 0x1p63) {
            const QString literal = LiteralFinder(text).numberAt(path.split(u'.')).toString();
            // A literal such as 1e20 is left to the double, so toText writes it out in plain
            // digits.
            if (isIntegerLiteral(literal)) {
                scalar.digits = literal;
                // toText looks at integer before digits. 9223372036854775807 gets here with
                // integer set, because its double rounds up to 2^63.
                scalar.integer.reset();
            }
        }
        return scalar;
    } catch (...) {
        return std::nullopt; // a reader never fails its caller
    }
}

QString JsonText(const std::optional<JsonScalar> &value)
{
    return value ? value->toText() : QString();
}

} // namespace kivo
