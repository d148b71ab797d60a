// SPDX-License-Identifier: MIT
#include "requestlog/JsonRefusal.h"

#include "requestlog/RefusalWords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

std::optional<qint64> errcodeOf(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue code = document.object().value(u"errcode"_s);
    if (code.isDouble())
        return qint64(code.toDouble());
    if (code.isString()) {
        bool ok = false;
        const qint64 number = code.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// Depth first: the first string member whose name passes.
QString findMember(const QJsonValue &value, const std::function<bool(const QString &)> &wanted)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isString() && wanted(it.key()))
                return it.value().toString();
        }
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString found = findMember(it.value(), wanted);
            if (!found.isNull())
                return found;
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            const QString found = findMember(item, wanted);
            if (!found.isNull())
                return found;
        }
    }
    return {};
}

// Every string in a JSON value but the base strings: the refusal's own words.
void collectWords(const QJsonValue &value, QStringList &words)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!isBaseStringName(it.key()))
                collectWords(it.value(), words);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectWords(item, words);
    } else if (value.isString()) {
        words.append(value.toString());
    }
}

} // namespace

bool readJsonRefusal(const QByteArray &answer, PlatformRefusal &r, QString &words)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return false;
    const QJsonValue root
        = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    r.expected = findMember(root, isBaseStringName);
    for (const QString &name : problemNames())
        setProblemField(r, name, findMember(root, [&](const QString &key) { return key == name; }));
    QStringList strings;
    collectWords(root, strings);
    words = strings.join(u'\n');
    if (r.expected.isNull())
        r.expected = baseStringFromWords(words);
    for (const QString &name : messageNames()) {
        if (r.message.isEmpty())
            r.message = findMember(root, [&](const QString &key) { return key == name; }).trimmed();
    }
    const std::optional<qint64> code = errcodeOf(answer);
    r.hasErrcode = code && *code != 0;
    return true;
}

} // namespace kivo
