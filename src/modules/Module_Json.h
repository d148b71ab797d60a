// SPDX-License-Identifier: MIT
#pragma once

// Module_Json: the JSON reader of answers.

#include <QString>
#include <QVariant>

#include <optional>

namespace kivo {

// A JSON value as read by JsonValue: text, number, boolean or null.
struct JsonScalar
{
    enum class Kind { Text, Number, Boolean, Null, Object, Array };
    Kind kind = Kind::Null;
    QString text; // Text
    double number = 0; // Number
    // Whole numbers that fit 64 bits keep every digit here (ids beyond 2^53).
    std::optional<qint64> integer;
    // Whole numbers beyond 64 bits: the digits as written (a double would
    // round them).
    QString digits;
    bool boolean = false; // Boolean

    // Text unchanged; a whole number in plain decimal digits; others as JSON writes them;
    // null as "".
    QString toText() const;
    bool isZero() const; // the number 0, or a text that reads as the number 0
};

// The value at a dotted member path, or nothing. Never throws.
std::optional<JsonScalar> JsonValue(const QString &text, const QString &path);

// Text form of a possibly missing value: nothing gives "".
QString JsonText(const std::optional<JsonScalar> &value);

} // namespace kivo
