// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace kivo {

// One kivo-cli command line taken apart. Options may stand anywhere after the
// command, as "--name value" or "--name=value"; "--" ends them.
struct CliOptions
{
    QString command; // post, call, auth, sign, encode, decode, run; empty for the program's own --help
    QString step; // auth: request-token, authorize, access-token, oauth2, status
    QStringList arguments; // the positional arguments that are not name=value
    QList<QPair<QString, QString>> values; // name=value arguments, in order

    bool help = false;
    bool version = false;
    bool verbose = false;
    bool showTokens = false;
    bool showSecrets = false;
    bool curl = false;
    bool signedCall = false;
    bool open = false;
    QString har;
    QString settings;
    std::optional<int> timeout;

    // Options that take a value, by name without the dashes (pic, list, url,
    // method, verifier, params, key-secret, token-secret, nonce, timestamp,
    // only, values, reporter-junit, reporter-json).
    QList<QPair<QString, QString>> named;
    std::optional<QString> option(const QString &name) const;
};

// The command line, or the one line that says what is wrong with it.
struct ParsedCommandLine
{
    CliOptions options;
    QString error;
};

ParsedCommandLine parseCommandLine(const QStringList &arguments);

// The program's --help, or one command's.
QString helpText(const QString &command);

} // namespace kivo
