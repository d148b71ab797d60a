// SPDX-License-Identifier: MIT
#include "cli/CliOptions.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Turns the argument list into a CliOptions or one error text, without touching files, settings or
// the network. parseCommandLine() walks the arguments once: the first non-option names the
// command, whose CommandShape then decides which further options are known, and other non-options
// are held back. These are sorted into step, arguments and values only after the walk, since an
// option such as --url may come later and changes how they are read. The first mistake found ends
// the parse, and the program relies on the combinations checked here, such as a verifier for
// access-token.
struct CommandShape
{
    QString name;
    QStringList valueOptions;
    QStringList flags;
    int minArguments;
    int maxArguments; // -1: any number
    bool takesValues; // name=value arguments
};

const QList<CommandShape> &commandShapes()
{
    // Row order follows the fields. The lower bound for call is 0 because --url makes LINE
    // unnecessary; a separate check in parseCommandLine() asks for LINE otherwise.
    static const QList<CommandShape> shapes {
        { u"post"_s, { u"pic"_s }, {}, 1, 1, false },
        { u"call"_s, { u"list"_s, u"url"_s, u"method"_s }, { u"signed"_s }, 0, 1, true },
        { u"auth"_s, { u"verifier"_s }, { u"open"_s }, 1, 1, false },
        { u"sign"_s,
            { u"method"_s, u"url"_s, u"params"_s, u"key-secret"_s, u"token-secret"_s, u"nonce"_s,
                u"timestamp"_s },
            { u"show-secrets"_s }, 0, 0, false },
        { u"encode"_s, {}, {}, 1, 1, false },
        { u"decode"_s, {}, {}, 1, 1, false },
        { u"run"_s, { u"only"_s, u"values"_s, u"reporter-junit"_s, u"reporter-json"_s }, { u"signed"_s }, 0,
            1, false },
    };
    return shapes;
}

const QStringList &authSteps()
{
    static const QStringList steps { u"request-token"_s, u"authorize"_s, u"access-token"_s, u"oauth2"_s,
        u"status"_s };
    return steps;
}

// Points into the static table, so the result stays valid for the whole parse; null means that the
// name is no command.
const CommandShape *shapeOf(const QString &command)
{
    for (const CommandShape &shape : commandShapes())
        if (shape.name == command)
            return &shape;
    return nullptr;
}

// A name=value argument: a name of letters, digits, "_", "-" or "." before
// the first "=".
bool isValueArgument(const QString &argument)
{
    const qsizetype eq = argument.indexOf(u'=');
    // -1 means no "=" and 0 an empty name, so neither "abc" nor "=x" is a value argument.
    if (eq <= 0)
        return false;
    for (qsizetype i = 0; i < eq; ++i) {
        const QChar c = argument.at(i);
        // Letters of any script pass, but a colon or slash does not, so an address with a query
        // part is not mistaken for a pair.
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.'))
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> CliOptions::option(const QString &name) const
{
    // The first occurrence wins when an option is repeated. An option given with an empty value
    // yields an empty string, unlike the nullopt for one not given.
    for (const auto &[key, value] : named)
        if (key == name)
            return value;
    return std::nullopt;
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    CliOptions &o = parsed.options;
    const CommandShape *shape = nullptr;
    QStringList positional;
    bool optionsEnded = false;
    auto fail = [&parsed](const QString &text) {
        parsed.error = text;
        return parsed;
    };

    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // A lone "-" is no option because of the size test, and after "--" nothing is: "post --
        // -x" takes -x as the text.
        const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg.startsWith(u'-');
        if (!looksLikeOption) {
            // Until shape is set, only the shared options are known; a command's own options have
            // to follow it.
            if (!shape && o.command.isEmpty()) {
                shape = shapeOf(arg);
                if (!shape)
                    return fail(u"unknown command '%1'"_s.arg(arg));
                o.command = arg;
            } else {
                positional.append(arg);
            }
            continue;
        }
        if (arg == u"--"_s) {
            optionsEnded = true;
            continue;
        }
        QString name = arg.mid(arg.startsWith(u"--"_s) ? 2 : 1);
        std::optional<QString> inlineValue;
        if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
            // Only the first "=" splits: --params=a=1 gives the name params and the value a=1.
            inlineValue = name.mid(eq + 1);
            name.truncate(eq);
        }
        const bool shortForm = !arg.startsWith(u"--"_s);
        // Short options cannot be bundled: -vh has the name "vh" and is refused.
        if (shortForm && name != u"h"_s && name != u"v"_s)
            return fail(u"unknown option '%1'"_s.arg(arg));
        // Without an inline value the next argument is consumed whatever it looks like, even with
        // a leading dash, and ++i keeps the loop from reading it again.
        auto takeValue = [&]() -> std::optional<QString> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 >= arguments.size())
                return std::nullopt;
            return arguments.at(++i);
        };
        auto flag = [&](bool &target) {
            if (inlineValue)
                return false;
            target = true;
            return true;
        };
        bool ok = true;
        if (name == u"h"_s || name == u"help"_s)
            ok = flag(o.help);
        else if (name == u"version"_s)
            ok = flag(o.version);
        else if (name == u"v"_s || name == u"verbose"_s)
            ok = flag(o.verbose);
        else if (name == u"show-tokens"_s)
            ok = flag(o.showTokens);
        else if (name == u"curl"_s)
            ok = flag(o.curl);
        else if (name == u"har"_s || name == u"settings"_s || name == u"timeout"_s) {
            const std::optional<QString> value = takeValue();
            // An empty value is refused for these three, since an empty har or settings later
            // means that the option was not given.
            if (!value || value->isEmpty())
                return fail(u"option '--%1' needs a value"_s.arg(name));
            if (name == u"har"_s)
                o.har = *value;
            else if (name == u"settings"_s)
                o.settings = *value;
            else {
                bool number = false;
                const int seconds = value->toInt(&number);
                if (!number || seconds < 0)
                    return fail(u"option '--timeout' needs a number of seconds, not '%1'"_s.arg(*value));
                o.timeout = seconds;
            }
        } else if (shape && shape->flags.contains(name)) {
            // Every flag but signed and open ends at showSecrets, so a new flag in the table needs
            // its own case here.
            ok = flag(name == u"signed"_s ? o.signedCall : name == u"open"_s ? o.open : o.showSecrets);
        } else if (shape && shape->valueOptions.contains(name)) {
            const std::optional<QString> value = takeValue();
            if (!value)
                return fail(u"option '--%1' needs a value"_s.arg(name));
            o.named.append({ name, *value });
        } else {
            return fail(u"unknown option '%1'"_s.arg(arg));
        }
        if (!ok)
            return fail(u"option '%1' takes no value"_s.arg(arg));
    }

    // Help and version skip the checks below, so "post --help" works without TEXT.
    if (o.help || o.version || !shape) {
        if (!shape && !o.help && !o.version)
            return fail(u"no command given"_s);
        return parsed;
    }

    if (o.command == u"auth"_s) {
        if (positional.isEmpty())
            return fail(u"auth needs a step: %1"_s.arg(authSteps().join(u" | "_s)));
        o.step = positional.takeFirst();
        if (!authSteps().contains(o.step))
            return fail(u"unknown auth step '%1'"_s.arg(o.step));
        if (o.step == u"access-token"_s && !o.option(u"verifier"_s))
            return fail(u"auth access-token needs --verifier CODE"_s);
        if (o.step != u"access-token"_s && o.option(u"verifier"_s))
            return fail(u"--verifier belongs to auth access-token"_s);
        if (o.open && o.step != u"authorize"_s)
            return fail(u"--open belongs to auth authorize"_s);
        if (!positional.isEmpty())
            return fail(u"unexpected argument '%1'"_s.arg(positional.first()));
        return parsed;
    }

    // For call, the first positional is the LINE even if it holds a "=", unless --url was given:
    // "call a=b c=d" yields the line a=b and the value c=d, while with --url both are values.
    for (const QString &arg : std::as_const(positional)) {
        if (shape->takesValues && isValueArgument(arg) && !(o.arguments.isEmpty() && !o.option(u"url"_s)))
            o.values.append({ arg.left(arg.indexOf(u'=')), arg.mid(arg.indexOf(u'=') + 1) });
        else
            o.arguments.append(arg);
    }
    if (o.command == u"call"_s) {
        const bool byUrl = o.option(u"url"_s).has_value();
        if (byUrl != o.option(u"method"_s).has_value())
            return fail(u"call --url and --method go together"_s);
        if (byUrl && o.option(u"list"_s))
            return fail(u"call --url takes no --list"_s);
        if (!byUrl && o.arguments.isEmpty())
            return fail(u"call needs a line of the list (its title, path or number) or --url and --method"_s);
        if (byUrl && !o.arguments.isEmpty())
            return fail(u"unexpected argument '%1' (values are name=value)"_s.arg(o.arguments.first()));
    }
    if (o.command == u"sign"_s && (!o.option(u"method"_s) || !o.option(u"url"_s)))
        return fail(u"sign needs --method and --url"_s);
    if (o.arguments.size() < shape->minArguments)
        return fail(u"%1 needs an argument"_s.arg(o.command));
    // maxArguments doubles as the index of the first surplus argument: "post a b" names b.
    if (shape->maxArguments >= 0 && o.arguments.size() > shape->maxArguments)
        return fail(u"unexpected argument '%1'"_s.arg(o.arguments.at(shape->maxArguments)));
    return parsed;
}

} // namespace kivo
