/*
 * Reads one value out of a JSON text by a dotted path and gives it as text. JsonValue parses the
 * whole text on each call, walks down the objects name by name and hands what it finds to
 * toScalar, whose JsonScalar holds its own copy, so toText and isZero need no document. A failed
 * parse or walk is an empty optional; JsonText turns that into an empty string, which is also what
 * a JSON null gives.
 */
#include "auth/Module_Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

using namespace Qt::StringLiterals;

namespace kivo {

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
    // The integer goes first because a double is exact only up to 2^53: 9007199254740993 would
    // come out as 9007199254740992.
    if (integer)
        return QString::number(*integer);
    // Whole numbers are written without an exponent, so 1e20 gives "100000000000000000000" and not
    // "1e+20".
    if (std::isfinite(number) && number == std::trunc(number)) {
        if (number == 0)
            return u"0"_s; // also for -0
        return QString::number(number, 'f', 0);
    }
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

bool JsonScalar::isZero() const
{
    if (kind == Kind::Number)
        return integer ? *integer == 0 : number == 0;
    // Text counts as zero when it reads as a number equal to 0: " 0.0 " does, while "" and "abc"
    // fail the conversion. Null, false, objects and arrays are not zero.
    if (kind != Kind::Text)
        return false;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && value == 0;
}

namespace {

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

std::optional<JsonScalar> JsonValue(const QString &text, const QString &path)
{
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || document.isNull())
            return std::nullopt;
        QJsonValue current
            = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        // "a.b" takes two steps, each of which needs an object, so an array cannot be entered. An
        // empty path still gives one step, for a member whose name is empty.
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
        return toScalar(current);
    } catch (...) {
        return std::nullopt; // a reader never fails its caller
    }
}

QString JsonText(const std::optional<JsonScalar> &value)
{
    return value ? value->toText() : QString();
}

} // namespace kivo
