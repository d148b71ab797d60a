// SPDX-License-Identifier: MIT
#include "cli/CliOptions.h"

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Holds the help texts of kivo-cli as plain strings and picks one by command name. helpText()
// compares the command with each known name in turn and falls through to the program's general
// text when none matches; commonOptions() supplies the block on shared options that all but the
// encode/decode text end with. The texts are written by hand, apart from the table the parser
// reads, so an option or step added to parseCommandLine() shows up here only if it is added here
// too.
const QString &commonOptions()
{
    // Built once, on first use, and then handed out by reference. The leading line break leaves a
    // blank line after the command's text, which already ends its own last line. Neighbouring
    // pieces form one literal, so the single _s at the end covers them all.
    static const QString text
        = u"\nOptions of every command:\n"
          u"  --settings FILE  Read and write this setting.ini instead of the window's.\n"
          u"  --timeout S      Seconds without progress before a request fails (0: none).\n"
          u"  -v, --verbose    Write each request's record to standard error, masked.\n"
          u"  --show-tokens    Show tokens in the records (secrets never).\n"
          u"  --har FILE       Write the run's records to FILE as HAR 1.2, masked.\n"
          u"  --curl           Print each request as a curl command instead of sending it.\n"
          u"  -h, --help       Print the help and exit.\n"
          u"  --version        Print kivo-cli's version and exit.\n"_s;
    return text;
}

} // namespace

// The match is exact and case-sensitive. parseCommandLine() lets through only a name from its
// table or an empty one, and the empty one is what reaches the last return.
QString helpText(const QString &command)
{
    if (command == u"post"_s)
        return u"Usage: kivo-cli post TEXT [--pic FILE]\n\n"
               u"Publishes TEXT as the post tab's 发布 does: t/add, or with --pic t/add_pic with the\n"
               u"picture streamed from FILE (a progress line on a terminal). The answer's bytes go to\n"
               u"standard output unchanged.\n"_s
            + commonOptions();
    if (command == u"call"_s)
        return u"Usage: kivo-cli call LINE [name=value ...] [--list FILE] [--signed]\n"
               u"       kivo-cli call --url URL --method GET|POST [name=value ...] [--signed]\n\n"
               u"Sends one call as the explorer's 测试结果 does. LINE is a line of the API list, by its\n"
               u"title, its API path or its number (1 for the first line); its form's boxes take the\n"
               u"values given, the others stay empty. The call is token-authorized (the OAuth 2 token is\n"
               u"renewed first when due), or signed with --signed. --url sends to an address not in the\n"
               u"list. The answer's bytes go to standard output unchanged.\n\n"
               u"  --list FILE  Another API list (code page GBK unless codePage says otherwise).\n"_s
            + commonOptions();
    // The steps named here are the five of authSteps(). The parser ties --open to authorize and
    // --verifier to access-token and refuses them with the other steps.
    if (command == u"auth"_s)
        return u"Usage: kivo-cli auth request-token\n"
               u"       kivo-cli auth authorize [--open]\n"
               u"       kivo-cli auth access-token --verifier CODE\n"
               u"       kivo-cli auth oauth2\n"
               u"       kivo-cli auth status\n\n"
               u"The four steps of the authorization tab, one a command; each writes the tokens back to\n"
               u"setting.ini as the window does. authorize prints the address to open and opens the\n"
               u"browser only with --open; status prints the token state line.\n"_s
            + commonOptions();
    // Both secrets have to be given for a run without setting.ini: with only one of them,
    // Program::run() still opens the settings for the other.
    if (command == u"sign"_s)
        return u"Usage: kivo-cli sign --method M --url URL [--params TEXT] [--key-secret S]\n"
               u"                     [--token-secret T] [--nonce N] [--timestamp T] [--show-secrets]\n\n"
               u"The signature calculator: prints the base string, the key and the HMAC-SHA1\n"
               u"signature. The key is masked unless --show-secrets. Without --key-secret and\n"
               u"--token-secret, the App_Secret and access_token_secret of setting.ini are used. As in\n"
               u"the calculator, a nonce and a timestamp count only as far as --params holds them.\n"_s
            + commonOptions();
    // One text serves both names. It is the only one without the shared block; Program::run()
    // opens no settings for these two commands.
    if (command == u"encode"_s || command == u"decode"_s)
        return u"Usage: kivo-cli encode TEXT\n"
               u"       kivo-cli decode TEXT\n\n"
               u"The UTF-8 converter: percent-encodes TEXT as UTF-8 (转换), or decodes it (反转).\n"_s;
    // An entry of the values file is looked up by the whole title first and by the API path
    // second, whereas --only looks for TEXT anywhere in either.
    if (command == u"run"_s)
        return u"Usage: kivo-cli run [LIST] [--only TEXT] [--values FILE] [--signed]\n"
               u"                    [--reporter-junit FILE] [--reporter-json FILE]\n\n"
               u"Calls every line of the API list in turn (those whose title or path contains TEXT with\n"
               u"--only), as 测试结果 does, and writes a line per call to standard error. Values come\n"
               u"from FILE, one line per call: title-or-path|name=value&name=value; other boxes stay\n"
               u"empty. The reports are JUnit XML and JSON.\n"_s
            + commonOptions();
    // The exit statuses described here have to stay in step with the kExit constants that
    // Program::run() returns.
    return u"Usage: kivo-cli COMMAND [ARGUMENTS] [OPTIONS]\n\n"
           u"The command-line companion of Kivo Workbench: the window's actions from a shell, on the\n"
           u"same settings, with the same requests and the same records.\n\n"
           u"Commands:\n"
           u"  post TEXT [--pic FILE]              publish a post\n"
           u"  call LINE [name=value ...]          one call of the API list (or --url, --method)\n"
           u"  auth STEP                           request-token | authorize | access-token | oauth2 | "
           u"status\n"
           u"  sign --method M --url URL ...       compute an OAuth 1.0 signature\n"
           u"  encode TEXT, decode TEXT            the UTF-8 converter\n"
           u"  run [LIST] ...                      every call of a list, with reports\n\n"
           u"Exit status: 0 when every call answered below 400 (and errcode 0 for a JSON answer that\n"
           u"has one), 1 when a call failed or was refused, 2 for a wrong command line, 3 for settings\n"
           u"that cannot be read, are refused or cannot be written, 4 for a list or file that cannot\n"
           u"be read.\n\n"
           u"'kivo-cli COMMAND --help' describes one command.\n"_s
        + commonOptions();
}

} // namespace kivo
