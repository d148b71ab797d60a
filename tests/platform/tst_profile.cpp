/*
 * Reads and writes single keys of an INI file encoded in GBK and compares the file byte for byte.
 * A new temporary folder is made before each test row, with a path in it where no file exists yet.
 * The table-driven tests put a row's content at that path, call Profile::read or Profile::write
 * and check both the answer and what is on disk. The remaining tests cover a missing file, file
 * permissions, paths that cannot be written and lines of several megabytes.
 */
#include "platform/Profile.h"
#include "common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace kivo;

namespace {

using kivotest::gbk;

using kivotest::putFile;

using kivotest::fileBytes;

// Gives the permission bits, including the set-user-ID, set-group-ID and sticky bits that 07777
// lets through. A failed stat gives 0, which cannot be mistaken for the 0600 or 0640 the tests
// expect.
mode_t modeOf(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Raw bytes to put ahead of a file's content. Rows with it show that a header right behind the
// mark is still recognised and that a write leaves the mark in place.
const QByteArray Bom = "\xEF\xBB\xBF";

} // namespace

class tst_Profile : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void read_data();
    void read();
    void readMissingFile();

    void write_data();
    void write();

    void refused_data();
    void refused();

    void newFileIsOwnerOnly();
    void permissionsKept();
    void folderAsPath();
    void unwritableLocation();
    void severalMegabyteLines();

private:
    // Only a name until a test creates something there; readMissingFile and newFileIsOwnerOnly
    // rely on that.
    QString m_path;
    // Owns the folder. Assigning a new one in init destroys the old QTemporaryDir, which removes
    // its folder with all that the previous row left there.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every row of a data-driven test as well, so no row sees the file of
// another.
void tst_Profile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("setting.ini");
}

// content is the file's bytes, section and key are what is asked for, found and value are the
// expected answer. A key that is not found goes with an empty value.
void tst_Profile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    // The header is GBK bytes while the section asked for is a QString, so these rows match only
    // if both are brought to the same encoding.
    const QByteArray weibo = gbk("[腾讯微博]");
    QTest::newRow("blanks trimmed") << weibo + "\r\ntokenUrl=  T/x  \r\n"
                                    << "腾讯微博"
                                    << "tokenUrl" << true << "T/x";
    QTest::newRow("tabs trimmed") << QByteArray("[s]\nk=\tv\t\n") << "s"
                                  << "k" << true << "v";
    QTest::newRow("key case") << weibo + "\r\nAPP_KEY=k1\r\n"
                              << "腾讯微博"
                              << "App_Key" << true << "k1";
    QTest::newRow("section case") << QByteArray("[MySection]\nk=v\n") << "mysection"
                                  << "k" << true << "v";
    // Ignoring case is not limited to ASCII: Cyrillic capitals match their small letters.
    QTest::newRow("non-ASCII case") << gbk("[ДОМ]\nk=v\n") << "дом"
                                    << "k" << true << "v";
    QTest::newRow("blanks around names") << QByteArray("  [ s ]  \n  k  =v\n") << "s"
                                         << "k" << true << "v";
    QTest::newRow("double quotes") << QByteArray("[s]\nk=\"a b\"\n") << "s"
                                   << "k" << true << "a b";
    QTest::newRow("single quotes") << QByteArray("[s]\nk='a b'\n") << "s"
                                   << "k" << true << "a b";
    // Blanks are trimmed first and quotes removed second: the text after = becomes " x " in
    // quotes, then x with a blank on each side. Quotes are thus the way to keep outer blanks.
    QTest::newRow("quotes keep inner blanks") << QByteArray("[s]\nk=  \" x \"  \n") << "s"
                                              << "k" << true << " x ";
    // Only the outermost pair goes, so two quotes on each side leave one on each side.
    QTest::newRow("one pair only") << QByteArray("[s]\nk=\"\"x\"\"\n") << "s"
                                   << "k" << true << "\"x\"";
    // Opening and closing quote must be the same character; a mixed pair belongs to the value.
    QTest::newRow("unmatched quotes kept") << QByteArray("[s]\nk='x\"\n") << "s"
                                           << "k" << true << "'x\"";
    // A single quote character cannot serve as both ends of a pair, so it stays.
    QTest::newRow("lone quote kept") << QByteArray("[s]\nk=\"\n") << "s"
                                     << "k" << true << "\"";
    // Everything behind the first = is value, further = signs included.
    QTest::newRow("first = splits") << QByteArray("[s]\nk=a=b\n") << "s"
                                    << "k" << true << "a=b";
    // found tells a key with an empty value from a missing key, since value is empty in both
    // cases.
    QTest::newRow("empty value") << QByteArray("[s]\nk=\n") << "s"
                                 << "k" << true << "";
    QTest::newRow("GBK value") << gbk("[腾讯微博]\nk=中文值\n") << "腾讯微博"
                               << "k" << true << "中文值";
    QTest::newRow("first duplicate key") << QByteArray("[s]\nk=1\nk=2\n") << "s"
                                         << "k" << true << "1";
    // The search ends with the first section of that name. The second [s] has the key, but it is
    // not consulted.
    QTest::newRow("first duplicate section") << QByteArray("[s]\nx=1\n[s]\nk=2\n") << "s"
                                             << "k" << false << "";
    QTest::newRow("other section") << QByteArray("[t]\nk=1\n[s]\nx=2\n") << "s"
                                   << "k" << false << "";
    QTest::newRow("before any section") << QByteArray("k=1\n[s]\n") << "s"
                                        << "k" << false << "";
    QTest::newRow("semicolon comment") << QByteArray("[s]\n;k=1\n") << "s"
                                       << "k" << false << "";
    QTest::newRow("hash comment") << QByteArray("[s]\n  #k=1\n") << "s"
                                  << "k" << false << "";
    QTest::newRow("line without =") << QByteArray("[s]\nk\nk2=v\n") << "s"
                                    << "k" << false << "";
    // "[t" is no header, so it does not end section s, and the k below it still belongs to s.
    QTest::newRow("header without ]") << QByteArray("[s]\n[t\nk=v\n") << "s"
                                      << "k" << true << "v";
    QTest::newRow("no final break") << QByteArray("[s]\r\nk=v") << "s"
                                    << "k" << true << "v";
    // Lines end at LF, with or without a CR before it. Here header and entry run together into one
    // line, and no k is found in s.
    QTest::newRow("lone CR is no break") << QByteArray("[s]\rk=v\n") << "s"
                                         << "k" << false << "";
    // The mark must be skipped before the first line is examined, or the header would not begin
    // with a bracket.
    QTest::newRow("BOM, GBK") << Bom + weibo + "\r\nk=" + gbk("值") + "\r\n"
                              << "腾讯微博"
                              << "k" << true << "值";
    // The file is GBK whatever its first bytes say: UTF-8 names do not match.
    QTest::newRow("BOM, UTF-8") << Bom + QString("[腾讯微博]\nk=值\n").toUtf8() << "腾讯微博"
                                << "k" << false << "";
    // Bytes that are not valid GBK, in another section or behind the entry, must not stop the
    // search or shift the line breaks.
    QTest::newRow("invalid GBK around") << QByteArray("[t]\nx=\xFF\x80\xFE\n[s]\nk=v\n\xFF\n") << "s"
                                        << "k" << true << "v";
    QTest::newRow("empty file") << QByteArray() << "s"
                                << "k" << false << "";
}

void tst_Profile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    putFile(m_path, content);

    const Profile::ReadResult result = Profile::read(m_path, section, key);
    // QTEST compares with the column of that name in the current row, so found and value need no
    // QFETCH.
    QTEST(result.found, "found");
    QTEST(result.value, "value");
    // Reading must leave the file exactly as it was, invalid bytes and missing final break
    // included.
    QCOMPARE(fileBytes(m_path), content);
}

// Asking for a key in a missing file is answered with "not found" and must not create the file as
// a side effect.
void tst_Profile::readMissingFile()
{
    const Profile::ReadResult result = Profile::read(m_path, "s", "k");
    QVERIFY(!result.found);
    QVERIFY(!QFile::exists(m_path));
}

// before and after are complete file contents, so each row also fixes what a write must not touch:
// other lines, line breaks, comments and spelling.
void tst_Profile::write_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("in place, CRLF") << QByteArray("[s]\r\na=1\r\nb=2\r\n") << "s"
                                    << "a"
                                    << "X" << QByteArray("[s]\r\na=X\r\nb=2\r\n");
    // The line is kept up to and including its =, and all behind it is replaced. "APP_KEY = old  "
    // becomes "APP_KEY =new": the file's spelling and the blank before = stay, the blanks around
    // the old value go.
    QTest::newRow("in place keeps the key's spelling") << QByteArray("[S]\nAPP_KEY = old  \n") << "s"
                                                       << "App_Key"
                                                       << "new" << QByteArray("[S]\nAPP_KEY =new\n");
    // The new value is written bare, even where the old one stood in quotes.
    QTest::newRow("in place, quoted") << QByteArray("[s]\na=\"x\"\n") << "s"
                                      << "a"
                                      << "y" << QByteArray("[s]\na=y\n");
    // Replacing a value on an unterminated last line does not add a line break.
    QTest::newRow("in place, no final break") << QByteArray("[s]\na=1") << "s"
                                              << "a"
                                              << "2" << QByteArray("[s]\na=2");
    QTest::newRow("empty value") << QByteArray("[s]\na=1\n") << "s"
                                 << "a"
                                 << "" << QByteArray("[s]\na=\n");
    // A new key goes right behind the section's last entry, not to the section's end, so the blank
    // line before [t] keeps separating the two sections.
    QTest::newRow("after the last entry") << QByteArray("[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n") << "s"
                                          << "b"
                                          << "3" << QByteArray("[s]\r\na=1\r\nb=3\r\n\r\n[t]\r\nb=2\r\n");
    QTest::newRow("before trailing comment") << QByteArray("[s]\na=1\n;note\n[t]\n") << "s"
                                             << "b"
                                             << "3" << QByteArray("[s]\na=1\nb=3\n;note\n[t]\n");
    // A commented-out key is no entry to replace. The section has no other line, so the new entry
    // comes directly below the header and above the comment.
    QTest::newRow("comment lookalike") << QByteArray("[s]\n;a=1\n") << "s"
                                       << "a"
                                       << "2" << QByteArray("[s]\na=2\n;a=1\n");
    // The bare word a is not replaced, for it has no =, yet unlike a comment it counts as content:
    // the new entry goes below it.
    QTest::newRow("line without =") << QByteArray("[s]\na\n") << "s"
                                    << "a"
                                    << "2" << QByteArray("[s]\na\na=2\n");
    QTest::newRow("empty section") << QByteArray("[s]\n[t]\n") << "s"
                                   << "b"
                                   << "3" << QByteArray("[s]\nb=3\n[t]\n");
    // The old last line gets the break it lacked and the new last line gets none, so the file
    // still ends without one.
    QTest::newRow("section at end, no final break") << QByteArray("[s]\na=1") << "s"
                                                    << "b"
                                                    << "3" << QByteArray("[s]\na=1\nb=3");
    // The break put behind [s] is CRLF, copied from the one after [t].
    QTest::newRow("header at end, no final break") << QByteArray("[t]\r\n[s]") << "s"
                                                   << "b"
                                                   << "3" << QByteArray("[t]\r\n[s]\r\nb=3");
    QTest::newRow("new section, LF") << QByteArray("[t]\nx=1\n") << "s"
                                     << "b"
                                     << "3" << QByteArray("[t]\nx=1\n[s]\nb=3\n");
    // For a new section, x=1 is first completed with a break, and the added lines are both
    // terminated. This differs from adding a key to an existing last section, where the end stays
    // open.
    QTest::newRow("new section, no final break") << QByteArray("[t]\r\nx=1") << "s"
                                                 << "b"
                                                 << "3" << QByteArray("[t]\r\nx=1\r\n[s]\r\nb=3");
    // The first break in the file decides the style of added lines: LF after [t] wins over the
    // CRLF right before the new section, and that CRLF is left alone.
    QTest::newRow("mixed: first break wins") << QByteArray("[t]\nx=1\r\n") << "s"
                                             << "b"
                                             << "3" << QByteArray("[t]\nx=1\r\n[s]\nb=3\n");
    // With no break to copy, CRLF is used.
    QTest::newRow("empty file") << QByteArray() << "s"
                                << "b"
                                << "3" << QByteArray("[s]\r\nb=3\r\n");
    // Of four candidate lines only the first a in the first [s] changes. It is also the one a read
    // returns.
    QTest::newRow("first duplicate key") << QByteArray("[s]\na=1\na=2\n[s]\na=3\n") << "s"
                                         << "a"
                                         << "X" << QByteArray("[s]\na=X\na=2\n[s]\na=3\n");
    // The first [s] has no a, so the key is added there although a later [s] holds one. Changing
    // the later one would have no effect on reads, which look at the first section only.
    QTest::newRow("first duplicate section") << QByteArray("[s]\nx=1\n[s]\na=3\n") << "s"
                                             << "a"
                                             << "X" << QByteArray("[s]\nx=1\na=X\n[s]\na=3\n");
    QTest::newRow("GBK names and value") << QByteArray() << "腾讯微博"
                                         << "键"
                                         << "值" << gbk("[腾讯微博]\r\n键=值\r\n");
    // The emoji takes two UTF-16 units in a QString but is one character, so it must become one
    // question mark, not two.
    QTest::newRow("unencodable character") << QByteArray("[s]\n") << "s"
                                           << "k"
                                           << "a😀b" << QByteArray("[s]\nk=a?b\n");
    // Bytes that are not valid GBK come through unchanged. Decoding the whole file and encoding it
    // again would lose them.
    QTest::newRow("invalid GBK kept") << QByteArray("[t]\nx=\xFF\x80\xFE\n[s]\na=1\n\xFE\n") << "s"
                                      << "a"
                                      << "2" << QByteArray("[t]\nx=\xFF\x80\xFE\n[s]\na=2\n\xFE\n");
    QTest::newRow("BOM, GBK") << Bom + gbk("[腾讯微博]\r\na=1\r\n") << "腾讯微博"
                              << "b"
                              << "值" << Bom + gbk("[腾讯微博]\r\na=1\r\nb=值\r\n");
    // The UTF-8 header does not match the GBK name, so a second section is appended in GBK. The
    // old bytes stay, and the result mixes both encodings.
    QTest::newRow("BOM, UTF-8") << Bom + QString("[腾讯微博]\na=1\n").toUtf8() << "腾讯微博"
                                << "b"
                                << "值"
                                << Bom + QString("[腾讯微博]\na=1\n").toUtf8() + gbk("[腾讯微博]\nb=值\n");
    // The mark counts as neither a line nor a break: the section starts right behind it, with the
    // CRLF of an empty file.
    QTest::newRow("BOM only") << Bom << "s"
                              << "b"
                              << "3" << Bom + "[s]\r\nb=3\r\n";
}

void tst_Profile::write()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    putFile(m_path, before);

    QString error;
    QVERIFY2(Profile::write(m_path, section, key, value, &error), qPrintable(error));
    QTEST(fileBytes(m_path), "after");
    // The listing includes hidden entries, so a temporary or lock file left beside setting.ini
    // fails the row.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "setting.ini" });
}

// Each row holds one argument that would not survive being written as a line and read back.
void tst_Profile::refused_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    // Written as it stands, this value would add lines of its own: a header and an entry b=evil.
    QTest::newRow("LF in value") << "s"
                                 << "a"
                                 << "x\n[s]\nb=evil";
    QTest::newRow("CR in value") << "s"
                                 << "a"
                                 << "x\ry";
    QTest::newRow("CRLF in value") << "s"
                                   << "b"
                                   << "x\r\n";
    // The NUL is added as a QChar because a QString made from a plain literal ends at the first
    // NUL.
    QTest::newRow("NUL in value") << "s"
                                  << "a" << QString("x") + QChar(0) + "y";
    // Reading splits at the first =, so this line would come back as key a with the value b=v.
    QTest::newRow("= in key") << "s"
                              << "a=b"
                              << "v";
    // The line would be taken for a comment and the key never found again.
    QTest::newRow("comment key") << "s"
                                 << ";a"
                                 << "v";
    QTest::newRow("empty key") << "s"
                               << ""
                               << "v";
    QTest::newRow("LF in section") << "s\n[t"
                                   << "a"
                                   << "v";
}

// Tries every row twice, with a file present and with none. A refusal must neither change an
// existing file nor create a new one.
void tst_Profile::refused()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QByteArray before("[s]\r\na=1\r\n");
    putFile(m_path, before);

    QString error;
    QVERIFY(!Profile::write(m_path, section, key, value, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(fileBytes(m_path), before);

    QVERIFY(QFile::remove(m_path));
    // The error argument is left out here: a refusal has to work without a place for the message.
    QVERIFY(!Profile::write(m_path, section, key, value));
    QVERIFY(!QFile::exists(m_path));
}

void tst_Profile::newFileIsOwnerOnly()
{
    // With a umask of 0 the mode seen is the one the write asked for. An ordinary umask could
    // narrow a mode that is too wide and hide it.
    const mode_t old = ::umask(0);
    QString error;
    // The result is checked only after the umask is back. QVERIFY2 returns from the function when
    // it fails, and the umask of 0 would then stay in force for the whole process.
    const bool written = Profile::write(m_path, "s", "k", "secret", &error);
    ::umask(old);
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(modeOf(m_path), mode_t(0600));
}

void tst_Profile::permissionsKept()
{
    putFile(m_path, "[s]\na=1\n");
    // 0640 differs from the 0600 of a new file, so a write that replaces the file without carrying
    // its mode over is noticed.
    QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), 0640), 0);
    QVERIFY(Profile::write(m_path, "s", "a", "2"));
    // The first write replaces a value and this one adds a line, so the mode is checked after both
    // kinds of change.
    QVERIFY(Profile::write(m_path, "s", "b", "3"));
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=2\nb=3\n"));
    QCOMPARE(modeOf(m_path), mode_t(0640));
}

// A folder stands where the file should be. Reading finds nothing, writing fails with a message
// naming the path, and nothing may be left inside the folder.
void tst_Profile::folderAsPath()
{
    QVERIFY(QDir().mkdir(m_path));
    QVERIFY(!Profile::read(m_path, "s", "k").found);
    QString error;
    QVERIFY(!Profile::write(m_path, "s", "k", "v", &error));
    QVERIFY(error.contains(m_path));
    QVERIFY(QFileInfo(m_path).isDir());
    QVERIFY(QDir(m_path).isEmpty());
}

void tst_Profile::unwritableLocation()
{
    // A regular file standing where the folder should be: no user, root
    // included, can create anything below it.
    const QString blocker = m_dir->filePath("blocker");
    putFile(blocker, "x");
    const QString path = blocker + "/setting.ini";
    QString error;
    QVERIFY(!Profile::write(path, "s", "k", "v", &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(fileBytes(blocker), QByteArray("x"));
}

void tst_Profile::severalMegabyteLines()
{
    // 6 * 1024 * 1024 is 6291456 bytes. The run of x appears as a value, as a line without =
    // inside the section being edited, and as an unterminated last line, so content holds about 18
    // MB.
    const QByteArray huge(6 * 1024 * 1024, 'x');
    const QByteArray before = "[t]\r\nbig=" + huge + "\r\n[s]\r\n" + huge + "\r\na=1\r\n[u]\r\n" + huge;
    putFile(m_path, before);

    QCOMPARE(Profile::read(m_path, "s", "a").value, QString("1"));
    QCOMPARE(Profile::read(m_path, "t", "big").value.size(), huge.size());
    QVERIFY(Profile::write(m_path, "s", "a", "2"));
    // The entry is added behind a=2, the last entry of s, and so ahead of [u] with its long line.
    QVERIFY(Profile::write(m_path, "s", "b", "3"));
    QCOMPARE(
        fileBytes(m_path), "[t]\r\nbig=" + huge + "\r\n[s]\r\n" + huge + "\r\na=2\r\nb=3\r\n[u]\r\n" + huge);
}

QTEST_GUILESS_MAIN(tst_Profile)
#include "tst_profile.moc"
