// SPDX-License-Identifier: MIT
// cmake --install into a scratch prefix: exactly the expected files, each
// what a desktop expects of it, and the installed programs answering
// --help and --version with no display at all.
#include "common/ForeignOwners.h"
#include "common/InstalledTree.h"
#include "common/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

// Installs the finished build once into a temporary prefix, then inspects that tree from outside,
// through file lists, file contents, external tools and the output of the installed programs.
// initTestCase() reads paths, version and build type from the CMake cache and makes the
// installation; the tests after it depend on those members and share the one prefix. Child
// processes mostly go through run(), with an environment that decides what the program may see.
// The configuration home under the scratch folder must not exist between tests, so a test that
// creates it removes it again.
const QString kAppId = "io.github.kivoworkbench.Kivo";

// What is left of a child process once it has ended. Check finished together with exitCode: the
// code alone does not tell that a program never started or ran out of time.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts a program and waits for it, up to 60 seconds. With a stdoutFile the output goes there and
// out stays empty; an empty name leaves standard output captured.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
    const QString &stdoutFile = QString())
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(60000);
    // False covers both a timeout and a program that could not be started. Killing and waiting
    // again ends a hung child before its QProcess is destroyed.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    // After a crash or a kill exitCode() means nothing, so -1 stands in for it and cannot be
    // mistaken for a program's own status.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// No X11, no Wayland and no Qt platform named: a program that created a
// QApplication here would abort.
QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        env.remove(name);
    return env;
}

// Width and height from a PNG's IHDR chunk; {0, 0} when it is no PNG.
QSize pngSize(const QByteArray &bytes)
{
    // IHDR must be the first chunk: 8 bytes of signature and 4 of chunk length put its name at 12,
    // the width at 16 and the height at 20, hence at least 24 bytes. Anything else yields a
    // default QSize, -1 by -1, which equals none of the expected sizes.
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.size() < 24 || bytes.mid(12, 4) != "IHDR")
        return {};
    // PNG numbers are big-endian: bytes 00 00 01 00 give 256. The casts to uchar matter where char
    // is signed, since a byte from 0x80 up would otherwise spread its sign over the higher bits.
    auto be32 = [&](int at) {
        return int((uchar(bytes[at]) << 24) | (uchar(bytes[at + 1]) << 16) | (uchar(bytes[at + 2]) << 8)
            | uchar(bytes[at + 3]));
    };
    return QSize(be32(16), be32(20));
}

// Cache lines have the form KEY:TYPE=value, so CMAKE_BUILD_TYPE:STRING=Debug gives "Debug". The
// colon right after the key keeps longer keys with the same beginning from matching. A key that is
// absent gives an empty text, the same as one with an empty value.
QString cacheValue(const QByteArray &cache, const QByteArray &key)
{
    const QRegularExpression line("^" + QRegularExpression::escape(QString::fromUtf8(key)) + ":[A-Z]+=(.*)$",
        QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(cache)).captured(1).trimmed();
}

// Whether an ELF file still holds a symbol table or debug information.
bool hasSymbols(const QString &path)
{
    // The wide format keeps each section on one line. The blanks around the names searched for
    // below demand the whole name, and .dynsym, which a stripped program keeps, does not count.
    const Run sections = run("readelf", { "-S", "-W", path }, QProcessEnvironment::systemEnvironment());
    if (!sections.finished || sections.exitCode != 0)
        qFatal("readelf -S %s: %s", qPrintable(path), qPrintable(sections.err));
    return sections.out.contains(" .symtab ") || sections.out.contains(" .debug_info ");
}

} // namespace

// Qt Test runs the private slots in the order declared here, after initTestCase(). A slot ending
// in _data is no test of its own; it fills the table for the slot of the same name, which then
// runs once per row.
class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exactlyTheExpectedFiles();
    void strippedUnlessDebug_data();
    void strippedUnlessDebug();
    void iconSizes_data();
    void iconSizes();
    void desktopEntry();
    void metainfo();
    void validators_data();
    void validators();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void layout_data();
    void layout();
    void refusedFolders_data();
    void refusedFolders();
    void installedRunWritesToConfigHome();
    void commandLineErrors_data();
    void commandLineErrors();

private:
    QString prefixed(const QString &relative) const { return m_prefix.path() + "/" + relative; }
    QMap<QString, QString> desktopKeys() const;
    // No display, and a configuration folder of the test's own.
    QProcessEnvironment scratchEnv() const;
    bool install(const QString &prefix, const QString &destDir = QString()) const;

    // The installation shared by the tests. A test that needs another configuration or prefix
    // installs into a folder of its own, so that this tree stays as initTestCase() made it.
    QTemporaryDir m_prefix;
    // Parent of the configuration and cache homes handed to the programs. Only the parent exists
    // at first; layout() checks that asking for help does not create the configuration home.
    QTemporaryDir m_scratch;
    QString m_cmake;
    QString m_buildDir;
    QString m_version;
    QString m_buildType;
    bool m_installStrips = true;
};

// A skip or a failure here keeps all the other tests from running, so they may take the members as
// filled.
void TestInstall::initTestCase()
{
    const QString binDir = qEnvironmentVariable("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the build's bin folder (ctest sets it)");
    // The build folder is the parent of the bin folder: /b/bin gives /b. The variable must not end
    // in a slash, as /b/bin/ would give /b/bin, where no cache lies.
    const QString buildDir = QFileInfo(binDir).path();
    const QByteArray cache = kivotest::fileBytes(buildDir + "/CMakeCache.txt");
    QVERIFY2(cache != "<missing>", qPrintable(buildDir));
    m_version = cacheValue(cache, "CMAKE_PROJECT_VERSION");
    QVERIFY(!m_version.isEmpty());
    m_buildType = cacheValue(cache, "CMAKE_BUILD_TYPE");
    // Only the exact value OFF turns stripping off. A cache without this key counts as stripping.
    m_installStrips = cacheValue(cache, "KIVO_INSTALL_STRIP") != "OFF";
    // The cmake that configured the build comes first; one found in PATH serves when the recorded
    // path is no longer an executable.
    QString cmake = cacheValue(cache, "CMAKE_COMMAND");
    if (!QFileInfo(cmake).isExecutable())
        cmake = QStandardPaths::findExecutable("cmake");
    QVERIFY(!cmake.isEmpty());

    m_cmake = cmake;
    m_buildDir = buildDir;
    QVERIFY(m_prefix.isValid() && m_scratch.isValid());
    // Has to come after m_cmake and m_buildDir are set, because install() reads both.
    QVERIFY(install(m_prefix.path()));
}

// Runs cmake --install on the build folder and prints its output only on failure. CMake puts
// DESTDIR in front of the prefix, so a prefix of /usr with destDir /tmp/s fills /tmp/s/usr while
// the files are still installed as if for /usr.
bool TestInstall::install(const QString &prefix, const QString &destDir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!destDir.isEmpty())
        env.insert("DESTDIR", destDir);
    const Run done = run(m_cmake, { "--install", m_buildDir, "--prefix", prefix }, env);
    if (!done.finished || done.exitCode != 0)
        qWarning("%s", qPrintable(done.out + done.err));
    return done.finished && done.exitCode == 0;
}

// The basis for running installed programs: the caller's environment without a display, its
// configuration and cache homes moved to m_scratch. HOME stays the caller's unless a test replaces
// it.
QProcessEnvironment TestInstall::scratchEnv() const
{
    QProcessEnvironment env = noDisplay();
    env.insert("XDG_CONFIG_HOME", m_scratch.path() + "/config");
    env.insert("XDG_CACHE_HOME", m_scratch.path() + "/cache");
    return env;
}

void TestInstall::exactlyTheExpectedFiles()
{
    // Must stay in the order found.sort() produces, since the lists are compared item by item.
    // That order goes by characters, not numbers: 128x128 and 256x256 come before 48x48, and
    // kivo-cli.1 before kivo.1 because '-' sorts before '.'.
    const QStringList expected {
        "bin/kivo",
        "bin/kivo-cli",
        "bin/kivo-sandbox",
        "share/applications/" + kAppId + ".desktop",
        "share/bash-completion/completions/kivo-cli",
        "share/icons/hicolor/128x128/apps/" + kAppId + ".png",
        "share/icons/hicolor/256x256/apps/" + kAppId + ".png",
        "share/icons/hicolor/48x48/apps/" + kAppId + ".png",
        "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
        "share/kivo/kivoapi.txt",
        "share/man/man1/kivo-cli.1",
        "share/man/man1/kivo-sandbox.1",
        "share/man/man1/kivo.1",
        "share/metainfo/" + kAppId + ".metainfo.xml",
    };
    QStringList found;
    // Hidden and System bring in dot files and broken links too, so a stray file of that kind also
    // fails the comparison.
    QDirIterator it(m_prefix.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // isDir() follows links, so a link to a folder needs the second test to be listed. Plain
        // folders are left out, which means an empty one goes unnoticed.
        if (!entry.isDir() || entry.isSymLink())
            found << QDir(m_prefix.path()).relativeFilePath(entry.filePath());
    }
    found.sort();
    QCOMPARE(found, expected);
    for (const char *program : { "bin/kivo", "bin/kivo-cli", "bin/kivo-sandbox" })
        QVERIFY2(QFileInfo(prefixed(program)).isExecutable(), qPrintable(program));
    // The sample list unchanged, in its own code page.
    QCOMPARE(kivotest::fileBytes(prefixed("share/kivo/kivoapi.txt")),
        kivotest::fileBytes(qEnvironmentVariable("KIVO_SOURCE_DIR") + "/data/kivoapi.txt"));
}

// The first row expects symbols for a Debug build or when KIVO_INSTALL_STRIP is OFF; a Release
// build with stripping on expects none. The second row asks for Debug at install time and expects
// symbols whatever the build type is.
void TestInstall::strippedUnlessDebug_data()
{
    QTest::addColumn<QString>("config"); // what cmake --install is given with --config
    QTest::addColumn<bool>("symbols");
    const bool debug = m_buildType.compare("Debug", Qt::CaseInsensitive) == 0;
    QTest::newRow("the build's own configuration") << QString() << (debug || !m_installStrips);
    QTest::newRow("--config Debug") << "Debug" << true;
}

void TestInstall::strippedUnlessDebug()
{
    QFETCH(QString, config);
    QFETCH(bool, symbols);
    // The build's programs have symbols to strip: with -g, as every build
    // type but Release and MinSizeRel has.
    for (const char *program : { "kivo", "kivo-sandbox" }) {
        // Looks at the programs in the build tree first: if one of them has no symbols, an
        // installed copy without them would prove nothing about stripping, so the row is skipped.
        const QString built = m_buildDir + "/bin/" + program;
        if (!hasSymbols(built))
            QSKIP(qPrintable(built + " has no symbols to strip"));
    }
    QString prefix = m_prefix.path();
    QTemporaryDir other;
    // A row that names a configuration installs into a folder of its own; into m_prefix it would
    // replace the programs the other tests use. install() has no --config, so cmake is called
    // directly.
    if (!config.isEmpty()) {
        QVERIFY(other.isValid());
        prefix = other.path();
        const Run done = run(m_cmake, { "--install", m_buildDir, "--config", config, "--prefix", prefix },
            QProcessEnvironment::systemEnvironment());
        QVERIFY2(done.finished && done.exitCode == 0, qPrintable(done.out + done.err));
    }
    for (const char *program : { "bin/kivo", "bin/kivo-sandbox" })
        QVERIFY2(hasSymbols(prefix + "/" + program) == symbols, program);
}

void TestInstall::iconSizes_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("48") << 48;
    QTest::newRow("128") << 128;
    QTest::newRow("256") << 256;
}

void TestInstall::iconSizes()
{
    QFETCH(int, size);
    // Both %1 take the size, so 48 leads to share/icons/hicolor/48x48/apps. The size is then read
    // from the image itself, which catches an image filed in the wrong folder.
    const QString png = prefixed(QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QCOMPARE(pngSize(kivotest::fileBytes(png)), QSize(size, size));
    const QByteArray svg
        = kivotest::fileBytes(prefixed("share/icons/hicolor/scalable/apps/" + kAppId + ".svg"));
    QVERIFY(svg.contains("<svg"));
}

// Collects the keys of the [Desktop Entry] group only, as other groups of a desktop file may use
// the same key names. Keys keep their language suffix, as in Name[zh_CN]; of a repeated key the
// last value stays.
QMap<QString, QString> TestInstall::desktopKeys() const
{
    QMap<QString, QString> keys;
    const QStringList lines
        = QString::fromUtf8(kivotest::fileBytes(prefixed("share/applications/" + kAppId + ".desktop")))
              .split('\n');
    bool inEntry = false;
    for (const QString &line : lines) {
        // Any group header switches collecting on or off, and lines before the first header are
        // ignored. The value is everything after the first '=', so further equals signs stay part
        // of it.
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.contains('='))
            keys.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    return keys;
}

void TestInstall::desktopEntry()
{
    // A key missing from the file comes back as an empty text and so fails these checks just as a
    // wrong value does.
    const QMap<QString, QString> keys = desktopKeys();
    QCOMPARE(keys.value("Type"), QString("Application"));
    QCOMPARE(keys.value("Exec"), QString("kivo"));
    QCOMPARE(keys.value("Icon"), kAppId);
    // One main menu.
    QCOMPARE(keys.value("Categories"), QString("Development;Qt;"));
    for (const char *key : { "Name", "Name[zh_CN]", "Comment", "Comment[zh_CN]" })
        QVERIFY2(!keys.value(key).trimmed().isEmpty(), key);
    // The Chinese texts are Chinese, not a copy of the English ones.
    QVERIFY(keys.value("Name[zh_CN]") != keys.value("Name"));
    QVERIFY(keys.value("Comment[zh_CN]").contains(QString("微博")));
}

// Reads the file in one forward pass, sorting element texts into lists and maps, and compares them
// only afterwards. The branches depend on the reader's position: readElementText() moves it past
// the element's end tag.
void TestInstall::metainfo()
{
    QXmlStreamReader xml(kivotest::fileBytes(prefixed("share/metainfo/" + kAppId + ".metainfo.xml")));
    QMap<QString, QString> text; // untranslated element texts by name
    QStringList releases, ratings, screenshots, paragraphs, attributes, releaseNotes;
    QMap<QString, QString> urls;
    bool inRelease = false;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        // Must be looked at before the line that skips everything but start tags, or inRelease
        // would stay set and later description paragraphs would count as release notes.
        if (token == QXmlStreamReader::EndElement && xml.name() == u"release")
            inRelease = false;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        // Name, summary and description also come in translations marked with xml:lang; those are
        // left out below, so that the untranslated texts are the ones compared.
        const bool translated = xml.attributes().hasAttribute("xml:lang");
        if (name == "release") {
            releases << xml.attributes().value("version").toString();
            inRelease = true;
        } else if (name == "p" && inRelease)
            releaseNotes << xml.readElementText();
        else if (name == "url") {
            // The attribute has to be taken before readElementText(), because attributes() speaks
            // of the current token and that call moves on. The id of content_attribute below
            // follows the same rule.
            const QString type = xml.attributes().value("type").toString();
            urls.insert(type, xml.readElementText());
        } else if (name == "content_attribute") {
            const QString id = xml.attributes().value("id").toString();
            attributes << id + "=" + xml.readElementText();
        } else if (name == "content_rating")
            ratings << xml.attributes().value("type").toString();
        else if (name == "image")
            screenshots << xml.readElementText();
        else if (name == "p" && !translated)
            paragraphs << xml.readElementText();
        else if (!translated
            && (name == "id" || name == "summary" || name == "launchable" || name == "name"
                || name == "project_license" || name == "metadata_license"))
            text.insert(name, xml.readElementText());
    }
    // The loop also ends at a syntax error, and readElementText() raises one when it meets a child
    // element. Checked first, this shows the parser's message instead of a puzzling missing value.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(text.value("id"), kAppId);
    QCOMPARE(text.value("launchable"), kAppId + ".desktop");
    QCOMPARE(text.value("name"), desktopKeys().value("Name"));
    QVERIFY(!text.value("summary").isEmpty());
    QVERIFY(!paragraphs.isEmpty());
    // Exactly one release, carrying the project's version from the CMake cache: raising the
    // version without changing the metainfo fails here.
    QCOMPARE(releases, QStringList { m_version });
    QCOMPARE(releaseNotes.size(), 1);
    QCOMPARE(ratings, QStringList { "oars-1.1" });
    QCOMPARE(attributes, QStringList { "social-info=mild" });
    QCOMPARE(text.value("project_license"), QString("MIT"));
    QCOMPARE(text.value("metadata_license"), QString("CC0-1.0"));
    for (const char *type : { "homepage", "bugtracker", "help" })
        QVERIFY2(urls.value(type).startsWith("https://"), type);
    QCOMPARE(screenshots.size(), 1);
    QVERIFY(screenshots.first().startsWith("https://"));
}

// Each row is one external checker with its arguments. With --no-net appstreamcli does not try the
// links, so the result does not hang on a connection.
void TestInstall::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the prefix

    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate" << QStringList { "@/share/applications/" + kAppId + ".desktop" };
    QTest::newRow("appstreamcli validate") << "appstreamcli"
                                           << QStringList { "validate", "--no-net", "--pedantic",
                                                  "@/share/metainfo/" + kAppId + ".metainfo.xml" };
    // Metainfo, desktop entry and icons together, as a software centre reads them.
    QTest::newRow("appstreamcli validate-tree")
        << "appstreamcli" << QStringList { "validate-tree", "--no-net", "--strict", "@" };
}

void TestInstall::validators()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        QSKIP(qPrintable(tool + " is not installed (scripts/package installs it and runs it too)"));
    // Only an "@" at the start of an argument is replaced: "@/share/x" becomes <prefix>/share/x,
    // and "@" alone the prefix itself.
    arguments.replaceInStrings(QRegularExpression("^@"), m_prefix.path());
    const Run check = run(program, arguments, QProcessEnvironment::systemEnvironment());
    QVERIFY2(check.finished && check.exitCode == 0, qPrintable(check.out + check.err));
}

// Besides the two marks named below, "%c" in a pattern stands for the configuration home. With
// version 1.2.0, "^kivo %v\n$" becomes "^kivo 1\.2\.0\n$", anchored at the start of the output.
void TestInstall::answersWithoutDisplay_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("pattern"); // "@" stands for the prefix, "%v" for the version

    QTest::newRow("kivo --version") << "kivo"
                                    << "--version"
                                    << "^kivo %v\\n$";
    QTest::newRow("kivo-sandbox --version") << "kivo-sandbox"
                                            << "--version"
                                            << "^kivo-sandbox %v\\n$";
    // An installed layout: the user's folder, the installed list.
    QTest::newRow("kivo --help") << "kivo"
                                 << "--help"
                                 << "Usage: kivo .*\\nSettings file: +%c/kivo/setting\\.ini\\n.*API list: "
                                    "+@/share/kivo/kivoapi\\.txt\\n$";
    QTest::newRow("kivo -h") << "kivo"
                             << "-h"
                             << "--version.*Settings folder: +%c/kivo\\n";
    QTest::newRow("kivo-cli --version") << "kivo-cli"
                                        << "--version"
                                        << "^kivo-cli %v\\n$";
    // The window's settings in the user's folder, the installed list.
    QTest::newRow("kivo-cli --help")
        << "kivo-cli"
        << "--help"
        << "Usage: kivo-cli .*\\nSettings file: +%c/kivo/setting\\.ini\\n.*API list: "
           "+@/share/kivo/kivoapi\\.txt\\n$";
    QTest::newRow("kivo-sandbox --help") << "kivo-sandbox"
                                         << "--help"
                                         << "--version.*--settings <path>";
}

void TestInstall::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, pattern);
    // Paths and version are escaped because their dots would otherwise match any character. The
    // prefix goes in with links resolved and the program is started by that same path, so both
    // agree even when the temporary folder is reached through a link.
    pattern.replace("@", QRegularExpression::escape(QDir(m_prefix.path()).canonicalPath()))
        .replace("%v", QRegularExpression::escape(m_version))
        .replace("%c", QRegularExpression::escape(m_scratch.path() + "/config"));

    const Run answer
        = run(QDir(m_prefix.path()).canonicalPath() + "/bin/" + program, { argument }, scratchEnv());
    QVERIFY2(answer.finished && answer.exitCode == 0, qPrintable(answer.err));
    // The dot must match line breaks too, since ".*" in the help patterns spans the lines between
    // the usage and the paths.
    QVERIFY2(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)
                 .match(answer.out)
                 .hasMatch(),
        qPrintable(answer.out));
}

// The layout column selects the branch in layout() that builds the place; the other two name the
// paths --help must then print. "%h", used by the ~/.local row, is the home folder made for the
// test.
void TestInstall::layout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("settings"); // "%c" the configuration home, "%p" the program's folder
    QTest::addColumn<QString>("apiList"); // "%s" the share folder beside the program's

    QTest::newRow("cmake --install --prefix <folder>") << "prefix"
                                                       << "%c/kivo/setting.ini"
                                                       << "%s/kivo/kivoapi.txt";
    // In PATH before /usr/bin on Debian: it must not take files there.
    QTest::newRow("cmake --install --prefix ~/.local") << "home-local"
                                                       << "%h/.config/kivo/setting.ini"
                                                       << "%s/kivo/kivoapi.txt";
    QTest::newRow("DESTDIR=<stage> cmake --install --prefix /usr") << "usr"
                                                                   << "%c/kivo/setting.ini"
                                                                   << "%s/kivo/kivoapi.txt";
    QTest::newRow("a folder holding setting.ini") << "with-settings"
                                                  << "%p/setting.ini"
                                                  << "%p/kivoapi.txt";
    QTest::newRow("a copied program alone") << "alone"
                                            << "%p/setting.ini"
                                            << "%p/kivoapi.txt";
    QTest::newRow("the build tree") << "build"
                                    << "%p/setting.ini"
                                    << "%p/kivoapi.txt";
}

// Puts the program into one kind of place, runs --help there and compares the settings file and
// API list it names with the row.
void TestInstall::layout()
{
    QFETCH(QString, layout);
    QFETCH(QString, settings);
    QFETCH(QString, apiList);

    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString home = place.path() + "/home";
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment env = scratchEnv();
    QString programDir;
    if (layout == "prefix") {
        programDir = m_prefix.path() + "/bin";
    } else if (layout == "home-local") {
        QVERIFY(install(home + "/.local"));
        programDir = home + "/.local/bin";
        env.insert("HOME", home);
        // Without XDG_CONFIG_HOME the program has to fall back to .config under HOME, which now
        // points into this test's own folder.
        env.remove("XDG_CONFIG_HOME");
    } else if (layout == "usr") {
        QVERIFY(install("/usr", place.path() + "/stage"));
        programDir = place.path() + "/stage/usr/bin";
    } else if (layout == "build") {
        programDir = qEnvironmentVariable("KIVO_BIN_DIR");
    } else {
        // Both portable layouts copy the program alone; they differ only in whether a setting.ini
        // lies beside it. QFile::copy carries the permissions over, so the copy can be executed.
        programDir = place.path() + "/portable";
        QVERIFY(QDir().mkpath(programDir));
        QVERIFY(QFile::copy(prefixed("bin/kivo"), programDir + "/kivo"));
        if (layout == "with-settings")
            kivotest::putFile(programDir + "/setting.ini", "[x]\r\n");
    }
    // Must wait until the folder exists, as canonicalPath() is empty for a missing one, and must
    // precede the replacements that insert it.
    programDir = QDir(programDir).canonicalPath();
    settings.replace("%c", m_scratch.path() + "/config").replace("%h", home).replace("%p", programDir);
    // For the DESTDIR row programDir is <stage>/usr/bin, so "%s" becomes <stage>/usr/share and the
    // list <stage>/usr/share/kivo/kivoapi.txt.
    apiList.replace("%s", QDir::cleanPath(programDir + "/../share")).replace("%p", programDir);

    const Run answer = run(programDir + "/kivo", { "--help" }, env);
    QVERIFY2(answer.finished && answer.exitCode == 0, qPrintable(answer.err));
    QVERIFY2(answer.out.contains("\nSettings file:   " + settings + "\n"), qPrintable(answer.out));
    QVERIFY2(answer.out.contains("\nAPI list:        " + apiList + "\n"), qPrintable(answer.out));
    // These characters open the line with which a refused folder or file is reported, as
    // refusedFolders() expects it; none of the layouts here may cause one.
    QVERIFY2(!answer.out.contains("不使用"), qPrintable(answer.out));
    // Settings outside the program's folder mark an installed layout, where the list named must
    // really be there. The portable copies were given no list, so only the printed path is checked
    // for them.
    if (layout != "build" && !settings.startsWith(programDir))
        QVERIFY(QFileInfo::exists(apiList));
    // Naming the folder does not create it.
    QVERIFY(!QFileInfo::exists(m_scratch.path() + "/config"));
}

// The setup column selects the one thing made wrong in refusedFolders(); the other is the path the
// program must name as refused, which is the folder or file at fault and not always setting.ini.
void TestInstall::refusedFolders_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("named"); // relative to the configuration home's parent

    QTest::newRow("another owner, run as a second user") << "second-user"
                                                         << "config";
    QTest::newRow("world-writable configuration home") << "config-0777"
                                                       << "config";
    QTest::newRow("group-writable folder") << "folder-0770"
                                           << "config/kivo";
    QTest::newRow("group-writable file") << "file-0660"
                                         << "config/kivo/setting.ini";
    QTest::newRow("symlinked file") << "file-link"
                                    << "config/kivo/setting.ini";
    QTest::newRow("symlinked folder") << "folder-link"
                                      << "config/kivo";
}

// The installed program itself: the refusal named, the planted settings
// neither offered nor changed, nothing new anywhere.
void TestInstall::refusedFolders()
{
    QFETCH(QString, setup);
    QFETCH(QString, named);

    const bool secondUser = setup == "second-user";
    if (secondUser && ::geteuid() != 0)
        QSKIP("only root can start a second user here; tst_settings_location injects the owner instead");
    const QString config = m_scratch.path() + "/config";
    const QString kivo = config + "/kivo";
    const QString elsewhere = m_scratch.path() + "/elsewhere";
    // A failing QVERIFY returns at once, so the clean-up sits in a guard. Leftovers would spoil
    // the next row and the tests that expect no configuration home.
    const auto cleanup = qScopeGuard([&] {
        QDir(config).removeRecursively();
        QDir(elsewhere).removeRecursively();
    });
    auto chmodTo = [](const QString &path, mode_t mode) {
        return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    };
    const QByteArray planted = "[x]\r\nbaseUrl=http://planted.test/{0}\r\n";
    QVERIFY(QDir().mkpath(kivo) && QDir().mkpath(elsewhere));
    // Explicit modes make the start independent of the umask and closed to others, so that what
    // the row changes afterwards is the reason for the refusal.
    QVERIFY(chmodTo(config, 0700) && chmodTo(kivo, 0700));
    QString plantedFile = kivo + "/setting.ini";
    if (setup == "file-link" || setup == "folder-link") {
        // The real file lies outside the configuration home and is reached through a link, either
        // to the file or to the whole folder. The kivo folder is removed first in the second case,
        // because QFile::link() does not replace what exists.
        plantedFile = elsewhere + "/setting.ini";
        kivotest::putFile(plantedFile, planted);
        QVERIFY(chmodTo(plantedFile, 0666) && chmodTo(elsewhere, 0777));
        if (setup == "file-link")
            QVERIFY(QFile::link(plantedFile, kivo + "/setting.ini"));
        else
            QVERIFY(QDir(kivo).removeRecursively() && QFile::link(elsewhere, kivo));
    } else {
        kivotest::putFile(plantedFile, planted);
    }
    // A second bait: the program must still name the installed API list further down. In the
    // folder-link row this lands in elsewhere, through the link.
    kivotest::putFile(kivo + "/kivoapi.txt", "planted|x|y|get|/z\r\n");
    if (setup == "config-0777")
        QVERIFY(chmodTo(config, 0777));
    if (setup == "folder-0770")
        QVERIFY(chmodTo(kivo, 0770));
    if (setup == "file-0660")
        QVERIFY(chmodTo(plantedFile, 0660));
    // Taken before and after the run, the names in both folders show whether the program created
    // or removed anything; the content of the planted file is compared separately.
    const auto listing = [&] {
        return QDir(kivo).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
            + QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList before = listing();

    QProcess kivoProcess;
    kivoProcess.setProcessEnvironment(scratchEnv());
    if (secondUser) {
        // The folders stay root's; nobody may only pass through to them.
        for (const QString &dir : { m_prefix.path(), m_scratch.path(), config })
            QVERIFY(chmodTo(dir, 0755));
        // Runs in the child between fork and exec, hence only plain system calls. The group must
        // change first, since after setuid() the process lacks the right to do so. Status 99 makes
        // a failed switch show up as a wrong exit code instead of a run as root.
        kivoProcess.setChildProcessModifier([] {
            if (::setgid(kivotest::ForeignOwners::kOther) != 0
                || ::setuid(kivotest::ForeignOwners::kOther) != 0)
                ::_exit(99);
        });
    }
    kivoProcess.start(QDir(m_prefix.path()).canonicalPath() + "/bin/kivo", { "--help" });
    QVERIFY(kivoProcess.waitForFinished(60000));
    if (secondUser)
        QVERIFY(chmodTo(m_prefix.path(), 0700) && chmodTo(m_scratch.path(), 0700));
    const QString out = QString::fromUtf8(kivoProcess.readAllStandardOutput());
    QVERIFY2(kivoProcess.exitCode() == 0, qPrintable(kivoProcess.readAllStandardError()));
    QVERIFY2(out.contains("  不使用 " + m_scratch.path() + "/" + named + "："), qPrintable(out));
    QVERIFY2(out.contains(
                 "API list:        " + QDir(m_prefix.path()).canonicalPath() + "/share/kivo/kivoapi.txt\n"),
        qPrintable(out));
    QCOMPARE(kivotest::fileBytes(plantedFile), planted);
    QCOMPARE(listing(), before);
}

// Root included: an installed kivo writes its settings under
// $XDG_CONFIG_HOME, never beside itself.
void TestInstall::installedRunWritesToConfigHome()
{
    QProcessEnvironment env = scratchEnv();
    // This run opens the window, so it needs a platform; scratchEnv() has removed both the display
    // and any platform setting.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString ini = m_scratch.path() + "/config/kivo/setting.ini";
    const auto cleanup = qScopeGuard([&] { QDir(m_scratch.path() + "/config").removeRecursively(); });
    QProcess kivo;
    kivo.setProcessEnvironment(env);
    kivo.start(prefixed("bin/kivo"), {});
    QVERIFY(kivo.waitForStarted());
    // The first start writes the empty keys while the window opens.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ini).size() > 0, 60000);
    // Sends SIGTERM on Unix. The checks below want a normal exit with 0, so the program has to
    // catch the signal and shut down by itself; dying from it would count as a crash.
    kivo.terminate();
    QVERIFY(kivo.waitForFinished(60000));
    QCOMPARE(kivo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(kivo.exitCode(), 0);
    QCOMPARE(kivotest::modeOf(ini), 0600);
    QCOMPARE(kivotest::modeOf(m_scratch.path() + "/config/kivo"), 0700);
    QVERIFY(!QFileInfo::exists(prefixed("bin/setting.ini")));
}

// Bad usage ends with 2, output that cannot be written with 1. In the "-x before --help" row the
// unknown option wins although help is asked for after it. Every write to /dev/full fails as on a
// full disk; ".+" leaves the system's wording of that error open.
void TestInstall::commandLineErrors_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("fullOutput"); // standard output on /dev/full
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // a regular expression for standard error

    QTest::newRow("kivo --bogus") << "kivo" << QStringList { "--bogus" } << false << 2
                                  << "^kivo: unknown option '--bogus'\\nTry 'kivo --help'\\.\\n$";
    QTest::newRow("kivo -x before --help") << "kivo" << QStringList { "-x", "--help" } << false << 2
                                           << "^kivo: unknown option '-x'\\nTry 'kivo --help'\\.\\n$";
    QTest::newRow("kivo --help=yes") << "kivo" << QStringList { "--help=yes" } << false << 2
                                     << "^kivo: unknown option '--help=yes'\\n";
    QTest::newRow("kivo --help >/dev/full") << "kivo" << QStringList { "--help" } << true << 1
                                            << "^kivo: cannot write to standard output: .+\\n$";
    QTest::newRow("kivo --version >/dev/full") << "kivo" << QStringList { "--version" } << true << 1
                                               << "^kivo: cannot write to standard output: .+\\n$";
    // Its manual page says 2 for an unknown option.
    QTest::newRow("kivo-sandbox --bogus")
        << "kivo-sandbox" << QStringList { "--bogus" } << false << 2 << "^kivo-sandbox: .*bogus";
}

void TestInstall::commandLineErrors()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, fullOutput);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    const Run answer
        = run(prefixed("bin/" + program), arguments, scratchEnv(), fullOutput ? "/dev/full" : "");
    QVERIFY(answer.finished);
    QCOMPARE(answer.exitCode, exitCode);
    // Errors belong on standard error alone. In the /dev/full rows this holds by itself, because
    // the output was sent to the device and not captured.
    QCOMPARE(answer.out, QString());
    QVERIFY2(QRegularExpression(err).match(answer.err).hasMatch(), qPrintable(answer.err));
    // Ties the manual page to the behaviour: whoever changes the exit code for an unknown option
    // has to change this sentence too.
    if (program == "kivo-sandbox") {
        const QByteArray page = kivotest::fileBytes(prefixed("share/man/man1/kivo-sandbox.1"));
        QVERIFY2(page.contains("2 for an unknown option"), page.constData());
    }
}

// Creates a QCoreApplication without any GUI, so the test program needs no display either.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
