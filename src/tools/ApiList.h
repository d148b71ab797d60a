// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace kivo {

// One line of the API list file, whole, and its five fields separated by "|",
// taken exactly.
struct ApiLine
{
    QString line;
    QString title;
    QString apiPath;
    QString paramTemplate;
    QString submitMethod;
    QString docPath;
};

// Lines end at LF, with or without a CR before it; a last line without a line
// break is a line, a final line break adds none.
QStringList apiListLines(const QString &text);

// Nothing when the line has fewer than five fields; fields after the fifth are ignored.
std::optional<ApiLine> parseApiLine(const QString &line);

// Where a line is shown (the list, a message, a label), its start stands for
// it: Qt lays a text out whole, and a line of megabytes would hold the window
// for minutes.
inline constexpr qsizetype kShownLineLength = 1000;
QString shownLine(const QString &line);

// The template split at "=&"; without "=&" the whole template is the one name.
QStringList parameterNames(const QString &paramTemplate);

// The list file as the explorer loads it: its lines, or the one message to show
// instead. An empty file gives no lines and the message that says so.
struct ApiListFile
{
    QStringList lines;
    QString message;
};

ApiListFile loadApiList(const QString &path, const QString &codePage);

// The file's bytes decoded in codePage and split into lines, with the same
// messages for an unknown code page and for no lines.
ApiListFile apiListFromBytes(const QByteArray &bytes, const QString &codePage);

} // namespace kivo
