// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVarLengthArray>

#include <utility>
#include <vector>

namespace sandbox {

// value as QJsonDocument writes it indented, at the given depth (what its
// nested lines are indented by, four blanks a level), without the document's
// trailing line break. Written straight into one buffer instead of through a
// document, which is most of the time of a short answer.
void appendJson(QByteArray &out, const QJsonValue &value, int depth);
QByteArray jsonText(const QJsonValue &value, int depth);
// A string value, without making a QJsonValue of it first.
void appendJsonString(QByteArray &out, const QString &text);

// An object of strings and whole numbers written as a QJsonObject of the same
// members would be, without building one: its members sorted by name, each
// name given once.
class JsonObjectText
{
public:
    JsonObjectText &add(const QString &name, const QString &text);
    JsonObjectText &add(const QString &name, qint64 number);
    QByteArray text(int depth) const;
    void appendTo(QByteArray &out, int depth) const;

private:
    struct Member
    {
        QString name;
        qsizetype from, to; // its value as written, in m_values
    };
    QVarLengthArray<Member, 8> m_members;
    QByteArray m_values;
};

} // namespace sandbox
