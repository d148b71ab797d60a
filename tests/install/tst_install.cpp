// cmake --install into a scratch prefix: exactly the expected files, each
// what a desktop expects of it, and the installed programs answering
// --help and --version with no display at all.
#include "common/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <unistd.h>

namespace {

const QString kAppId = "io.github.kivoworkbench.Kivo";

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    result.finished = process.waitForFinished(60000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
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
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.size() < 24 || bytes.mid(12, 4) != "IHDR")
        return {};
    auto be32 = [&](int at) {
        return int((uchar(bytes[at]) << 24) | (uchar(bytes[at + 1]) << 16) | (uchar(bytes[at + 2]) << 8)
            | uchar(bytes[at + 3]));
    };
    return QSize(be32(16), be32(20));
}

QString cacheValue(const QByteArray &cache, const QByteArray &key)
{
    const QRegularExpression line("^" + QRegularExpression::escape(QString::fromUtf8(key)) + ":[A-Z]+=(.*)$",
        QRegularExpression::MultilineOption);
    return line.match(QString::fromUtf8(cache)).captured(1).trimmed();
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void exactlyTheExpectedFiles();
    void iconSizes_data();
    void iconSizes();
    void desktopEntry();
    void metainfo();
    void validators_data();
    void validators();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void helpNamesUserFolderWhenProgramFolderIsReadOnly();

private:
    QString prefixed(const QString &relative) const { return m_prefix.path() + "/" + relative; }
    QMap<QString, QString> desktopKeys() const;

    QTemporaryDir m_prefix;
    QString m_version;
};

void TestInstall::initTestCase()
{
    const QString binDir = qEnvironmentVariable("KIVO_BIN_DIR");
    if (binDir.isEmpty())
        QSKIP("KIVO_BIN_DIR names the build's bin folder (ctest sets it)");
    const QString buildDir = QFileInfo(binDir).path();
    const QByteArray cache = kivotest::fileBytes(buildDir + "/CMakeCache.txt");
    QVERIFY2(cache != "<missing>", qPrintable(buildDir));
    m_version = cacheValue(cache, "CMAKE_PROJECT_VERSION");
    QVERIFY(!m_version.isEmpty());
    QString cmake = cacheValue(cache, "CMAKE_COMMAND");
    if (!QFileInfo(cmake).isExecutable())
        cmake = QStandardPaths::findExecutable("cmake");
    QVERIFY(!cmake.isEmpty());

    QVERIFY(m_prefix.isValid());
    const Run install = run(cmake, { "--install", buildDir, "--prefix", m_prefix.path() },
        QProcessEnvironment::systemEnvironment());
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.out + install.err));
}

void TestInstall::exactlyTheExpectedFiles()
{
    const QStringList expected {
        "bin/kivo",
        "bin/kivo-sandbox",
        "share/applications/" + kAppId + ".desktop",
        "share/icons/hicolor/128x128/apps/" + kAppId + ".png",
        "share/icons/hicolor/256x256/apps/" + kAppId + ".png",
        "share/icons/hicolor/48x48/apps/" + kAppId + ".png",
        "share/icons/hicolor/scalable/apps/" + kAppId + ".svg",
        "share/kivo/kivoapi.txt",
        "share/man/man1/kivo-sandbox.1",
        "share/man/man1/kivo.1",
        "share/metainfo/" + kAppId + ".metainfo.xml",
    };
    QStringList found;
    QDirIterator it(m_prefix.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        if (!entry.isDir() || entry.isSymLink())
            found << QDir(m_prefix.path()).relativeFilePath(entry.filePath());
    }
    found.sort();
    QCOMPARE(found, expected);
    for (const char *program : { "bin/kivo", "bin/kivo-sandbox" })
        QVERIFY2(QFileInfo(prefixed(program)).isExecutable(), qPrintable(program));
    // The sample list unchanged, in its own code page.
    QCOMPARE(kivotest::fileBytes(prefixed("share/kivo/kivoapi.txt")),
        kivotest::fileBytes(qEnvironmentVariable("KIVO_SOURCE_DIR") + "/data/kivoapi.txt"));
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
    const QString png = prefixed(QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId));
    QCOMPARE(pngSize(kivotest::fileBytes(png)), QSize(size, size));
    const QByteArray svg
        = kivotest::fileBytes(prefixed("share/icons/hicolor/scalable/apps/" + kAppId + ".svg"));
    QVERIFY(svg.contains("<svg"));
}

QMap<QString, QString> TestInstall::desktopKeys() const
{
    QMap<QString, QString> keys;
    const QStringList lines
        = QString::fromUtf8(kivotest::fileBytes(prefixed("share/applications/" + kAppId + ".desktop")))
              .split('\n');
    bool inEntry = false;
    for (const QString &line : lines) {
        if (line.startsWith('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.contains('='))
            keys.insert(line.section('=', 0, 0), line.section('=', 1));
    }
    return keys;
}

void TestInstall::desktopEntry()
{
    const QMap<QString, QString> keys = desktopKeys();
    QCOMPARE(keys.value("Type"), QString("Application"));
    QCOMPARE(keys.value("Exec"), QString("kivo"));
    QCOMPARE(keys.value("Icon"), kAppId);
    QCOMPARE(keys.value("Categories"), QString("Development;Network;"));
    for (const char *key : { "Name", "Name[zh_CN]", "Comment", "Comment[zh_CN]" })
        QVERIFY2(!keys.value(key).trimmed().isEmpty(), key);
    // The Chinese texts are Chinese, not a copy of the English ones.
    QVERIFY(keys.value("Name[zh_CN]") != keys.value("Name"));
    QVERIFY(keys.value("Comment[zh_CN]").contains(QString("微博")));
}

void TestInstall::metainfo()
{
    QXmlStreamReader xml(kivotest::fileBytes(prefixed("share/metainfo/" + kAppId + ".metainfo.xml")));
    QMap<QString, QString> text; // untranslated element texts by name
    QStringList releases, ratings, screenshots, paragraphs;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        const bool translated = xml.attributes().hasAttribute("xml:lang");
        if (name == "release")
            releases << xml.attributes().value("version").toString();
        else if (name == "content_rating")
            ratings << xml.attributes().value("type").toString();
        else if (name == "image")
            screenshots << xml.readElementText();
        else if (name == "p" && !translated)
            paragraphs << xml.readElementText();
        else if (!translated && (name == "id" || name == "summary" || name == "launchable" || name == "name"))
            text.insert(name, xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(text.value("id"), kAppId);
    QCOMPARE(text.value("launchable"), kAppId + ".desktop");
    QCOMPARE(text.value("name"), desktopKeys().value("Name"));
    QVERIFY(!text.value("summary").isEmpty());
    QVERIFY(!paragraphs.isEmpty());
    QCOMPARE(releases, QStringList { m_version });
    QCOMPARE(ratings, QStringList { "oars-1.1" });
    QCOMPARE(screenshots.size(), 1);
    QVERIFY(screenshots.first().startsWith("https://"));
}

void TestInstall::validators_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments"); // "@" stands for the prefix

    QTest::newRow("desktop-file-validate")
        << "desktop-file-validate" << QStringList { "@/share/applications/" + kAppId + ".desktop" };
    QTest::newRow("appstreamcli validate")
        << "appstreamcli"
        << QStringList { "validate", "--no-net", "--strict", "@/share/metainfo/" + kAppId + ".metainfo.xml" };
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
    arguments.replaceInStrings(QRegularExpression("^@"), m_prefix.path());
    const Run check = run(program, arguments, QProcessEnvironment::systemEnvironment());
    QVERIFY2(check.finished && check.exitCode == 0, qPrintable(check.out + check.err));
}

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
    // A writable prefix: the portable place, named in full.
    QTest::newRow("kivo --help") << "kivo"
                                 << "--help"
                                 << "Usage: kivo .*\\nSettings file: +@/bin/setting\\.ini\\nAPI list: "
                                    "+@/bin/kivoapi\\.txt\\n$";
    QTest::newRow("kivo -h") << "kivo"
                             << "-h"
                             << "--version.*Settings folder: +@/bin\\n";
    QTest::newRow("kivo-sandbox --help") << "kivo-sandbox"
                                         << "--help"
                                         << "--version.*--settings <path>";
}

void TestInstall::answersWithoutDisplay()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, pattern);
    pattern.replace("@", QRegularExpression::escape(QDir(m_prefix.path()).canonicalPath()))
        .replace("%v", QRegularExpression::escape(m_version));

    const Run answer
        = run(QDir(m_prefix.path()).canonicalPath() + "/bin/" + program, { argument }, noDisplay());
    QVERIFY2(answer.finished && answer.exitCode == 0, qPrintable(answer.err));
    QVERIFY2(QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)
                 .match(answer.out)
                 .hasMatch(),
        qPrintable(answer.out));
}

void TestInstall::helpNamesUserFolderWhenProgramFolderIsReadOnly()
{
    if (::geteuid() == 0)
        QSKIP("permissions do not bind root (the choice itself is tested with an injected check)");
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.path() + "/bin"));
    QVERIFY(QFile::copy(prefixed("bin/kivo"), root.path() + "/bin/kivo"));
    QVERIFY(QFile::setPermissions(root.path() + "/bin", QFile::ReadOwner | QFile::ExeOwner));
    QProcessEnvironment env = noDisplay();
    env.insert("XDG_CONFIG_HOME", root.path() + "/config");

    const Run answer = run(root.path() + "/bin/kivo", { "--help" }, env);
    QFile::setPermissions(root.path() + "/bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(answer.finished && answer.exitCode == 0, qPrintable(answer.err));
    QVERIFY2(answer.out.contains("Settings file:   " + root.path() + "/config/kivo/setting.ini\n"),
        qPrintable(answer.out));
    // Naming the folder does not create it.
    QVERIFY(!QFileInfo::exists(root.path() + "/config"));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
