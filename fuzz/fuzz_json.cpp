// SPDX-License-Identifier: MIT
// JsonValue on any text and any dotted path: it never throws, and it finds
// exactly what a walk of our own over the parsed document finds, with the text
// form of numbers as the client stores them.

#include "FuzzSupport.h"

#include "modules/Module_Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>
#include <string>

using kivo::JsonScalar;
using kivofuzz::show;

namespace {

// Splitting keeps empty names: "a..b" gives "a", "", "b", and an empty path gives one empty name.
// The result therefore holds one name more than the path has dots, and walk() takes at least one
// step.
QStringList splitAtDots(const QString &path)
{
    QStringList names;
    QString name;
    for (const QChar c : path) {
        if (c == u'.') {
            names.append(name);
            name.clear();
        } else {
            name += c;
        }
    }
    names.append(name);
    return names;
}

// Member by member from the top-level value; nothing unless each step is an
// object holding a member of exactly that name.
std::optional<QJsonValue> walk(const QJsonDocument &document, const QString &path)
{
    // A top-level array is kept as it is, so the first step of the walk ends with nothing: array
    // elements cannot be reached, not even by a path such as "0".
    QJsonValue current = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    for (const QString &name : splitAtDots(path)) {
        if (current.type() != QJsonValue::Object)
            return std::nullopt;
        const QJsonObject object = current.toObject();
        bool found = false;
        // Keys are compared whole and case-sensitively. The loop runs over its own copy of the
        // object, so assigning to current does not disturb the iterator.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == name) {
                current = it.value();
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return current;
}

// A path that mostly follows members that exist, with a twist now and then.
QString guidedPath(const QJsonDocument &document, FuzzedDataProvider &in)
{
    QString path;
    QJsonValue current = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const int depth = in.ConsumeIntegralInRange(1, 6);
    for (int level = 0; level < depth; ++level) {
        QString name;
        // An empty object has no key to draw and would make the index range 0 to -1, so it is
        // treated like a scalar. From there on current is null and the remaining levels are free
        // text.
        if (current.isObject() && !current.toObject().isEmpty()) {
            const QJsonObject object = current.toObject();
            const QStringList keys = object.keys();
            name = keys.at(in.ConsumeIntegralInRange<qsizetype>(0, keys.size() - 1));
            // Descends by the real key before the twist below changes the name, so later levels
            // still follow the document.
            current = object.value(name);
        } else {
            name = kivofuzz::pickText(in, 4);
            current = QJsonValue();
        }
        // Five of the eight draws leave the name alone. The twists may miss a member or hit
        // another one; either is fine, since walk() judges the finished path.
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0:
            name = name.toUpper();
            break;
        case 1:
            name += u' ';
            break;
        case 2:
            name.chop(1);
            break;
        default:
            break;
        }
        // A key that itself holds a dot is not escaped: for {"a.b":1} the path "a.b" is walked as
        // "a" then "b" and finds nothing.
        path += (level > 0 ? QStringLiteral(".") : QString()) + name;
    }
    return path;
}

QString describe(const QString &text, const QString &path)
{
    return QStringLiteral("text %1\npath %2").arg(show(text), show(path));
}

// The forms are tried in order: stored integer, stored digits, whole double, then any other
// double. Each has its own rule for the text.
void checkNumber(const JsonScalar &scalar, double expected, const QString &detail)
{
    FUZZ_CHECK(scalar.number == expected, detail);
    const QString text = scalar.toText();
    FUZZ_CHECK(scalar.isZero() == (expected == 0), detail);
    if (scalar.integer) {
        // The integer may be more exact than the double: 9007199254740993 converts to
        // 9007199254740992, and it is the integer's digits that the text must show.
        FUZZ_CHECK(double(*scalar.integer) == expected, detail);
        FUZZ_CHECK(text == QString::fromStdString(std::to_string(*scalar.integer)), detail + show(text));
        return;
    }
    if (!scalar.digits.isEmpty()) {
        // Beyond 64 bits: the digits as written, which read as the same double.
        bool ok = false;
        // The bound includes 2^63 itself because rounding can land on it: -9223372036854775809
        // reads as exactly -2^63.
        FUZZ_CHECK(text == scalar.digits && std::abs(expected) >= 0x1p63, detail + show(text));
        FUZZ_CHECK(text.toDouble(&ok) == expected && ok, detail + show(text));
        return;
    }
    if (std::isfinite(expected) && expected == std::trunc(expected)) {
        // A whole number is plain decimal digits: no exponent, no "+", no "-0".
        char buffer[400];
        // The largest double has 309 digits before the point, so the buffer has room. Negative
        // zero is replaced first, as "%.0f" would print it as "-0"; 1e3 must read "1000".
        std::snprintf(buffer, sizeof buffer, "%.0f", expected == 0 ? 0.0 : expected);
        FUZZ_CHECK(text == QLatin1String(buffer), detail + show(text));
        return;
    }
    bool ok = false;
    // For fractions the spelling is left open; only reading back to the identical double counts.
    FUZZ_CHECK(text.toDouble(&ok) == expected && ok, detail + show(text));
}

void checkAgrees(
    const std::optional<JsonScalar> &got, const std::optional<QJsonValue> &want, const QString &detail)
{
    // Presence must match first; the dereference of got below depends on it.
    FUZZ_CHECK(got.has_value() == want.has_value(), detail);
    if (!want)
        return;
    const JsonScalar &scalar = *got;
    switch (want->type()) {
    case QJsonValue::String:
        FUZZ_CHECK(scalar.kind == JsonScalar::Kind::Text && scalar.text == want->toString(), detail);
        FUZZ_CHECK(scalar.toText() == want->toString(), detail);
        break;
    case QJsonValue::Double:
        FUZZ_CHECK(scalar.kind == JsonScalar::Kind::Number, detail);
        checkNumber(scalar, want->toDouble(), detail);
        break;
    case QJsonValue::Bool:
        FUZZ_CHECK(scalar.kind == JsonScalar::Kind::Boolean && scalar.boolean == want->toBool(), detail);
        FUZZ_CHECK(
            scalar.toText() == (want->toBool() ? QStringLiteral("true") : QStringLiteral("false")), detail);
        break;
    case QJsonValue::Null:
        // A member holding null is found, unlike a missing one, though both end up as empty text.
        FUZZ_CHECK(scalar.kind == JsonScalar::Kind::Null && scalar.toText().isEmpty(), detail);
        break;
    case QJsonValue::Object:
    case QJsonValue::Array: {
        const bool object = want->type() == QJsonValue::Object;
        FUZZ_CHECK(scalar.kind == (object ? JsonScalar::Kind::Object : JsonScalar::Kind::Array), detail);
        // Its text is JSON for the same value.
        const QJsonDocument again = QJsonDocument::fromJson(scalar.text.toUtf8());
        // Compared as parsed values, so spacing and member order in the text do not matter.
        FUZZ_CHECK(object ? again.isObject() && again.object() == want->toObject()
                          : again.isArray() && again.array() == want->toArray(),
            detail + show(scalar.text));
        break;
    }
    case QJsonValue::Undefined:
        FUZZ_CHECK(false, detail);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool guided = in.ConsumeBool();
    // The string ends at a backslash followed by a character other than a backslash, which leaves
    // input over for the path.
    const std::string bytes = in.ConsumeRandomLengthString(size);
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));

    QJsonParseError error;
    // Parses the re-encoded text, not the raw bytes: invalid UTF-8 was already replaced in text,
    // and both sides must see the same document.
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    const bool parsed = error.error == QJsonParseError::NoError && !document.isNull();
    const QString path = guided && parsed ? guidedPath(document, in) : kivofuzz::pickText(in, 24);
    const QString detail = describe(text, path);

    std::optional<JsonScalar> got;
    try {
        got = kivo::JsonValue(text, path);
    } catch (...) {
        FUZZ_CHECK(false, QStringLiteral("JsonValue threw\n") + detail);
    }
    if (!parsed) {
        // Text that does not parse must give no value, whatever the path.
        FUZZ_CHECK(!got, detail);
        return 0;
    }
    checkAgrees(got, walk(document, path), detail);
    FUZZ_CHECK(kivo::JsonText(got) == (got ? got->toText() : QString()), detail);
    return 0;
}
