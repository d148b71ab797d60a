#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace sandbox {

// value as QJsonDocument writes it indented, at the given depth (what its
// nested lines are indented by, four blanks a level), without the document's
// trailing line break. Written straight into one buffer instead of through a
// document, which is most of the time of a short answer.
void appendJson(QByteArray &out, const QJsonValue &value, int depth);
QByteArray jsonText(const QJsonValue &value, int depth);
// A string value, without making a QJsonValue of it first.
void appendJsonString(QByteArray &out, const QString &text);

} // namespace sandbox
