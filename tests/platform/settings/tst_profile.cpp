// SPDX-License-Identifier: MIT
#include "common/ForeignOwners.h"
#include "common/TestFiles.h"
#include "platform/settings/Profile.h"
#include "platform/settings/SettingsLocation.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;

namespace {

using kivotest::gbk;

using kivotest::putFile;

using kivotest::fileBytes;

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type bits. A
// failed stat gives 0, so a missing file cannot pass for one with mode 0600. stat follows symbolic
// links, so a link reports the mode of its target.
mode_t modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// The UTF-8 byte order mark. The rows below put it in front of GBK text, where it must not hide
// the header right behind it and must still stand at the front after a write.
const QByteArray kBom = "\xEF\xBB\xBF";

} // namespace

// Qt Test finds the tests through the private slots, and a slot ending in _data supplies the rows
// for the slot of the same name without that ending. init() runs before each test function and
// again before each row, so no row sees a file left by the one before it.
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

    void writeAll_data();
    void writeAll();
    void finalBreakAdded_data();
    void finalBreakAdded();
    void writeAllRefusedAndFailed();
    void concurrentWriters();
    void concurrentSets();
    void nonRegularFiles();
    void symbolicLinkStays();
    void untrustedTargetsRefused_data();
    void untrustedTargetsRefused();
    void nothingMadeInAnOpenFolder();
    void lockKeptByAnother();

    void newFileIsOwnerOnly();
    void permissionsTightened();
    void othersLoseAccess_data();
    void othersLoseAccess();
    void folderAsPath();
    void unwritableLocation();
    void severalMegabyteLines();

private:
    // Just a path inside m_dir. init() does not create the file, so a test that needs one puts it
    // there itself, and the others start from a missing file.
    QString m_path;
    // Owns the folder for the current row. Replacing the pointer destroys the previous
    // QTemporaryDir, which removes its folder and what the test left in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_Profile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check here makes Qt Test skip the test function that was about to run, so no test
    // works on a folder that could not be created.
    QVERIFY(m_dir->isValid());
    m_path = m_dir->filePath("setting.ini");
}

// Each row is a file's bytes, a lookup and its expected result. Rows with found set to false
// expect an empty value as well, since read() compares both columns.
void tst_Profile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    // The file holds GBK bytes while the lookup name is a QString, so the rows using this header
    // match only when names are decoded before they are compared.
    const QByteArray weibo = gbk("[微博]");
    QTest::newRow("blanks trimmed") << weibo + "\r\ntokenUrl=  T/x  \r\n"
                                    << "微博"
                                    << "tokenUrl" << true << "T/x";
    QTest::newRow("tabs trimmed") << QByteArray("[s]\nk=\tv\t\n") << "s"
                                  << "k" << true << "v";
    QTest::newRow("key case") << weibo + "\r\nAPP_KEY=k1\r\n"
                              << "微博"
                              << "App_Key" << true << "k1";
    QTest::newRow("section case") << QByteArray("[MySection]\nk=v\n") << "mysection"
                                  << "k" << true << "v";
    // Cyrillic letters differ in case here, so comparing names needs case folding on the decoded
    // text. Folding only the bytes for A to Z would miss this section.
    QTest::newRow("non-ASCII case") << gbk("[ДОМ]\nk=v\n") << "дом"
                                    << "k" << true << "v";
    QTest::newRow("blanks around names") << QByteArray("  [ s ]  \n  k  =v\n") << "s"
                                         << "k" << true << "v";
    QTest::newRow("double quotes") << QByteArray("[s]\nk=\"a b\"\n") << "s"
                                   << "k" << true << "a b";
    QTest::newRow("single quotes") << QByteArray("[s]\nk='a b'\n") << "s"
                                   << "k" << true << "a b";
    // The order of the two steps matters: blanks outside the quotes go first, then the pair of
    // quotes. What stood inside the quotes is not trimmed again, so the value is an x with a blank
    // on each side.
    QTest::newRow("quotes keep inner blanks") << QByteArray("[s]\nk=  \" x \"  \n") << "s"
                                              << "k" << true << " x ";
    // Stripping stops after one pair: two quotes on each side of x become one on each side.
    QTest::newRow("one pair only") << QByteArray("[s]\nk=\"\"x\"\"\n") << "s"
                                   << "k" << true << "\"x\"";
    QTest::newRow("unmatched quotes kept") << QByteArray("[s]\nk='x\"\n") << "s"
                                           << "k" << true << "'x\"";
    // A single quote character is both the first and the last one of the value. Taking it for a
    // pair would strip a character that is not there, so a pair needs at least two characters.
    QTest::newRow("lone quote kept") << QByteArray("[s]\nk=\"\n") << "s"
                                     << "k" << true << "\"";
    QTest::newRow("first = splits") << QByteArray("[s]\nk=a=b\n") << "s"
                                    << "k" << true << "a=b";
    QTest::newRow("empty value") << QByteArray("[s]\nk=\n") << "s"
                                 << "k" << true << "";
    QTest::newRow("GBK value") << gbk("[微博]\nk=中文值\n") << "微博"
                               << "k" << true << "中文值";
    QTest::newRow("first duplicate key") << QByteArray("[s]\nk=1\nk=2\n") << "s"
                                         << "k" << true << "1";
    // The lookup ends with the first [s]. The k=2 under the second one is not found, although the
    // name matches; write_data has the matching rule for writing.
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
    // A line that opens with [ but lacks the closing bracket starts no section, so k still belongs
    // to [s].
    QTest::newRow("header without ]") << QByteArray("[s]\n[t\nk=v\n") << "s"
                                      << "k" << true << "v";
    QTest::newRow("no final break") << QByteArray("[s]\r\nk=v") << "s"
                                    << "k" << true << "v";
    // Without a break after the CR, the header and k=v form one line, which is no valid header, so
    // there is no section s to search.
    QTest::newRow("lone CR is no break") << QByteArray("[s]\rk=v\n") << "s"
                                         << "k" << false << "";
    QTest::newRow("BOM, GBK") << kBom + weibo + "\r\nk=" + gbk("值") + "\r\n"
                              << "微博"
                              << "k" << true << "值";
    // The file is GBK whatever its first bytes say: UTF-8 names do not match.
    QTest::newRow("BOM, UTF-8") << kBom + QString("[微博]\nk=值\n").toUtf8() << "微博"
                                << "k" << false << "";
    // 0xFE lies in the range of GBK lead bytes and stands right before a line break. A decoder
    // working across the whole file could take the break as the second half of a character and
    // lose the [s] header, so the lines have to be told apart on the bytes.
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

    // found and value are both checked against the row, and the last comparison makes sure that a
    // lookup leaves the bytes on disk as they were.
    const Profile::ReadResult result = Profile::read(m_path, section, key);
    QTEST(result.found, "found");
    QTEST(result.value, "value");
    QCOMPARE(fileBytes(m_path), content);
}

// Looking up a key in a missing file is an ordinary miss and must not create the file as a side
// effect.
void tst_Profile::readMissingFile()
{
    const Profile::ReadResult result = Profile::read(m_path, "s", "k");
    QVERIFY(!result.found);
    QVERIFY(!QFile::exists(m_path));
}

// The before and after columns are compared byte for byte, so line breaks, comments, blanks and
// the spelling of names that the write should leave alone are part of what each row expects.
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
    // The line is kept up to and including its = sign, and what follows is replaced whole. So the
    // blank before = and the spelling APP_KEY survive, while the blank after = and the trailing
    // ones go.
    QTest::newRow("in place keeps the key's spelling") << QByteArray("[S]\nAPP_KEY = old  \n") << "s"
                                                       << "App_Key"
                                                       << "new" << QByteArray("[S]\nAPP_KEY =new\n");
    QTest::newRow("in place, quoted") << QByteArray("[s]\na=\"x\"\n") << "s"
                                      << "a"
                                      << "y" << QByteArray("[s]\na=y\n");
    // A value replaced on the last line does not gain a line break that was not there.
    QTest::newRow("in place, no final break") << QByteArray("[s]\na=1") << "s"
                                              << "a"
                                              << "2" << QByteArray("[s]\na=2");
    QTest::newRow("empty value") << QByteArray("[s]\na=1\n") << "s"
                                 << "a"
                                 << "" << QByteArray("[s]\na=\n");
    // A new key goes behind the last entry of its section and not at the section's very end, so
    // the blank line that sets [t] apart stays in front of [t].
    QTest::newRow("after the last entry") << QByteArray("[s]\r\na=1\r\n\r\n[t]\r\nb=2\r\n") << "s"
                                          << "b"
                                          << "3" << QByteArray("[s]\r\na=1\r\nb=3\r\n\r\n[t]\r\nb=2\r\n");
    QTest::newRow("before trailing comment") << QByteArray("[s]\na=1\n;note\n[t]\n") << "s"
                                             << "b"
                                             << "3" << QByteArray("[s]\na=1\nb=3\n;note\n[t]\n");
    // ;a=1 is a comment and does not count as key a, so a new entry is made. The section has no
    // entry to follow, so it goes right below the header and above the comment.
    QTest::newRow("comment lookalike") << QByteArray("[s]\n;a=1\n") << "s"
                                       << "a"
                                       << "2" << QByteArray("[s]\na=2\n;a=1\n");
    // A bare a is no entry to overwrite, yet it does count as content when the place for the new
    // line is chosen. The new line goes after it, whereas trailing comments and blank lines are
    // left below.
    QTest::newRow("line without =") << QByteArray("[s]\na\n") << "s"
                                    << "a"
                                    << "2" << QByteArray("[s]\na\na=2\n");
    QTest::newRow("empty section") << QByteArray("[s]\n[t]\n") << "s"
                                   << "b"
                                   << "3" << QByteArray("[s]\nb=3\n[t]\n");
    // The old last line needs a break so that the new one can follow it, but the file still ends
    // without one. finalBreakAdded() covers the mode in which the added line gets a break too.
    QTest::newRow("section at end, no final break") << QByteArray("[s]\na=1") << "s"
                                                    << "b"
                                                    << "3" << QByteArray("[s]\na=1\nb=3");
    QTest::newRow("header at end, no final break") << QByteArray("[t]\r\n[s]") << "s"
                                                   << "b"
                                                   << "3" << QByteArray("[t]\r\n[s]\r\nb=3");
    QTest::newRow("new section, LF") << QByteArray("[t]\nx=1\n") << "s"
                                     << "b"
                                     << "3" << QByteArray("[t]\nx=1\n[s]\nb=3\n");
    QTest::newRow("new section, no final break") << QByteArray("[t]\r\nx=1") << "s"
                                                 << "b"
                                                 << "3" << QByteArray("[t]\r\nx=1\r\n[s]\r\nb=3");
    // The style of the added lines comes from the first break in the file, here LF, even though
    // the line right before them ends in CRLF.
    QTest::newRow("mixed: first break wins") << QByteArray("[t]\nx=1\r\n") << "s"
                                             << "b"
                                             << "3" << QByteArray("[t]\nx=1\r\n[s]\nb=3\n");
    // With no break in the file to copy, CRLF is used, and the new last line gets one as well.
    QTest::newRow("empty file") << QByteArray() << "s"
                                << "b"
                                << "3" << QByteArray("[s]\r\nb=3\r\n");
    QTest::newRow("first duplicate key") << QByteArray("[s]\na=1\na=2\n[s]\na=3\n") << "s"
                                         << "a"
                                         << "X" << QByteArray("[s]\na=X\na=2\n[s]\na=3\n");
    // The a=3 in the second [s] is not updated. read() looks no further than the first [s], so a
    // value written there could not be read back; the key is added to the first section instead.
    QTest::newRow("first duplicate section") << QByteArray("[s]\nx=1\n[s]\na=3\n") << "s"
                                             << "a"
                                             << "X" << QByteArray("[s]\nx=1\na=X\n[s]\na=3\n");
    QTest::newRow("GBK names and value") << QByteArray() << "微博"
                                         << "键"
                                         << "值" << gbk("[微博]\r\n键=值\r\n");
    // The emoji takes two UTF-16 units in the QString and has no GBK form. It must become one
    // question mark, not two, and must not make the write fail.
    QTest::newRow("unencodable character") << QByteArray("[s]\n") << "s"
                                           << "k"
                                           << "a😀b" << QByteArray("[s]\nk=a?b\n");
    // Bytes that do not decode as GBK must come through a write unchanged. Decoding the file and
    // encoding it again would replace them, so the untouched lines have to be copied as raw bytes.
    QTest::newRow("invalid GBK kept") << QByteArray("[t]\nx=\xFF\x80\xFE\n[s]\na=1\n\xFE\n") << "s"
                                      << "a"
                                      << "2" << QByteArray("[t]\nx=\xFF\x80\xFE\n[s]\na=2\n\xFE\n");
    QTest::newRow("BOM, GBK") << kBom + gbk("[微博]\r\na=1\r\n") << "微博"
                              << "b"
                              << "值" << kBom + gbk("[微博]\r\na=1\r\nb=值\r\n");
    // The UTF-8 header does not match the GBK name, so a second section is appended in GBK. The
    // UTF-8 bytes already there are neither converted nor dropped.
    QTest::newRow("BOM, UTF-8") << kBom + QString("[微博]\na=1\n").toUtf8() << "微博"
                                << "b"
                                << "值" << kBom + QString("[微博]\na=1\n").toUtf8() + gbk("[微博]\nb=值\n");
    // A file with nothing but the mark counts as empty: the section follows the mark directly,
    // without a break between them, and uses CRLF.
    QTest::newRow("BOM only") << kBom << "s"
                              << "b"
                              << "3" << kBom + "[s]\r\nb=3\r\n";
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
    // Hidden entries are listed too, so a temporary or lock file left beside the settings file
    // fails the row.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList { "setting.ini" });
}

// Each row holds a name or value that could not be read back as one entry. The first value, for
// example, would turn into three lines and add a section header and a key b that nobody asked to
// set.
void tst_Profile::refused_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("LF in value") << "s"
                                 << "a"
                                 << "x\n[s]\nb=evil";
    QTest::newRow("CR in value") << "s"
                                 << "a"
                                 << "x\ry";
    QTest::newRow("CRLF in value") << "s"
                                   << "b"
                                   << "x\r\n";
    // The string is joined from parts because a NUL inside a plain literal would end the
    // conversion to QString there, and the row would test just "x".
    QTest::newRow("NUL in value") << "s"
                                  << "a" << QString("x") + QChar(0) + "y";
    QTest::newRow("= in key") << "s"
                              << "a=b"
                              << "v";
    // Written out, this line would start with a semicolon and be read as a comment, so the value
    // could not be found again.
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

// Refusal is tried twice: an existing file must keep its bytes, and after its removal the same
// call must not create a new one. The second call passes no error string, so a refusal has to work
// without a place for the message.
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
    QVERIFY(!Profile::write(m_path, section, key, value));
    QVERIFY(!QFile::exists(m_path));
}

void tst_Profile::writeAll_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("pairs"); // key, value, key, value, ...
    QTest::addColumn<QByteArray>("after");

    // The key A finds the line of a, keeps its spelling and is set in place. b and c are missing
    // from [s], so they are added behind it in the order given and above the comment. The a=9 in
    // [t] is another section's entry and stays.
    QTest::newRow("in place and appended, in order")
        << QByteArray("; top\r\n[s]\r\na = 1 \r\n;c\r\n[t]\r\na=9\r\n") << QStringList { "b", "2", "A", "x", "c", "" }
        << QByteArray("; top\r\n[s]\r\na =x\r\nb=2\r\nc=\r\n;c\r\n[t]\r\na=9\r\n");
    // <missing> is a marker that writeAll() compares with, not file content: the row then starts
    // without a file. An empty QByteArray could not serve for that, as it stands for an empty
    // file.
    QTest::newRow("missing file") << QByteArray("<missing>") << QStringList { "a", "1", "b", "值" }
                                  << gbk("[s]\r\na=1\r\nb=值\r\n");
    QTest::newRow("new section, no final break") << QByteArray("[t]\nx=1") << QStringList { "a", "1", "b", "2" }
                                                 << QByteArray("[t]\nx=1\n[s]\na=1\nb=2");
    QTest::newRow("same key twice: the later wins") << QByteArray("[s]\na=0\n") << QStringList { "a", "1", "a", "2" }
                                                   << QByteArray("[s]\na=2\n");
    QTest::newRow("unchanged") << QByteArray("[s]\na=1\nb=2\n") << QStringList { "b", "2", "a", "1" }
                               << QByteArray("[s]\na=1\nb=2\n");
    QTest::newRow("nothing to write") << QByteArray("[s]\na=1\n") << QStringList() << QByteArray("[s]\na=1\n");
    // clang-format on
}

// Several keys give the file exactly what one write per key gives.
void tst_Profile::writeAll()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, pairs);
    QList<Profile::Entry> entries;
    // Takes the list two items at a time. The test on i + 1 keeps a list of odd length from being
    // read past its end.
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2)
        entries.append({ pairs.at(i), pairs.at(i + 1) });
    if (before != "<missing>")
        putFile(m_path, before);

    QString error;
    // The returned list names the keys that were not written, so an empty list means success.
    QCOMPARE(Profile::writeAll(m_path, "s", entries, &error), QStringList());
    QCOMPARE(error, QString());
    QTEST(fileBytes(m_path), "after");

    const QString single = m_dir->filePath("single.ini");
    if (before != "<missing>")
        putFile(single, before);
    // Repeats the same entries one call at a time on a second file with the same start, then
    // compares the bytes. This ties the placement rules of writeAll() to those of write(), besides
    // the expected column.
    for (const Profile::Entry &entry : entries)
        QVERIFY(Profile::write(single, "s", entry.key, entry.value));
    if (!entries.isEmpty() || before != "<missing>")
        QCOMPARE(fileBytes(m_path), fileBytes(single));
    // The folder may hold the file under test and, if the loop above had something to work on,
    // single.ini. A further file would be a leftover of one of the writes.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), QFile::exists(single) ? 2 : 1);
}

void tst_Profile::finalBreakAdded_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // a=1 then b=2 written in one go

    QTest::newRow("section at end") << QByteArray("[s]\nx=0") << QByteArray("[s]\nx=0\na=1\nb=2\n");
    QTest::newRow("new section") << QByteArray("[t]\r\nx=0")
                                 << QByteArray("[t]\r\nx=0\r\n[s]\r\na=1\r\nb=2\r\n");
    // Only a line added after it gets one: a value written in place keeps the ending.
    QTest::newRow("in place") << QByteArray("[s]\na=0\nb=0") << QByteArray("[s]\na=1\nb=2");
    // The lines are added in the middle of the file, so the missing break after y=0 is not theirs
    // to supply, and the file still ends without one.
    QTest::newRow("another section at end")
        << QByteArray("[s]\nx=0\n[t]\ny=0") << QByteArray("[s]\nx=0\na=1\nb=2\n[t]\ny=0");
}

// The sandbox's manner of adding lines: each ends with a line break.
void tst_Profile::finalBreakAdded()
{
    QFETCH(QByteArray, before);
    putFile(m_path, before);
    QString error;
    // The usual lock wait is spelled out because the final break option comes after it in the
    // parameter list.
    QCOMPARE(Profile::writeAll(m_path, "s", { { "a", "1" }, { "b", "2" } }, &error, Profile::kLockWait,
                 Profile::FinalBreak::Added),
        QStringList());
    QTEST(fileBytes(m_path), "after");
}

void tst_Profile::writeAllRefusedAndFailed()
{
    putFile(m_path, "[s]\na=1\n");
    QString error;
    // b has a line break in its value and c= has an equals sign in its name. Those two are refused
    // and reported, while a and d are still written in the same call, so a non-empty result does
    // not mean that the file is unchanged.
    const QStringList unwritten = Profile::writeAll(
        m_path, "s", { { "a", "2" }, { "b", "x\ny" }, { "c=", "3" }, { "d", "4" } }, &error);
    QCOMPARE(unwritten, (QStringList { "b", "c=" }));
    QVERIFY2(error.contains("b"), qPrintable(error));
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=2\nd=4\n"));

    // The file cannot be written at all: every key is reported, refused ones first.
    const QString blocker = m_dir->filePath("blocker");
    putFile(blocker, "x");
    error.clear();
    // b is refused for its own value, before the file matters, so it leads the list although it
    // was passed second. a and c follow in their given order because the folder part of the path
    // is a regular file. The error must still mention the line break that got b refused.
    QCOMPARE(Profile::writeAll(
                 blocker + "/setting.ini", "s", { { "a", "2" }, { "b", "\n" }, { "c", "3" } }, &error),
        (QStringList { "b", "a", "c" }));
    QVERIFY2(error.contains("换行符"), qPrintable(error));
    QCOMPARE(fileBytes(blocker), QByteArray("x"));
}

// Two writers of different keys, each reading, changing and replacing the file
// many times: without the lock one would write back a copy that lacks the
// other's latest change.
void tst_Profile::concurrentWriters()
{
    putFile(m_path, "[s]\na=0\nb=0\n");
    constexpr int kRounds = 150;
    // The threads just count their failures, and the check macros run in the test's own thread
    // after both joins. QVERIFY returns from the function it stands in, which inside a thread's
    // lambda would not end the test.
    std::atomic<int> failures { 0 };
    auto writer = [&](const QString &key) {
        for (int i = 1; i <= kRounds; ++i)
            if (!Profile::write(m_path, "s", key, QString::number(i)))
                ++failures;
    };
    std::thread first(writer, QStringLiteral("a"));
    std::thread second(writer, QStringLiteral("b"));
    first.join();
    second.join();
    QCOMPARE(failures.load(), 0);
    // Both keys must hold their last round. Had one writer put back an older copy after the other
    // had finished, the other key would show a lower number.
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=150\nb=150\n"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList { "setting.ini" });
}

// Two writers of the same nine keys: every version a reader sees is one
// writer's set whole.
void tst_Profile::concurrentSets()
{
    const QStringList keys = { "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9" };
    QByteArray before = "[s]\n";
    for (const QString &key : keys)
        before += key.toLatin1() + "=none\n";
    putFile(m_path, before);
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    // Each round tags all nine keys with the writer and the round number, such as A7, so any
    // mixture of two versions shows up as two different values in one file.
    auto writer = [&](const QString &who) {
        for (int i = 0; i < 100; ++i) {
            QList<Profile::Entry> set;
            for (const QString &key : keys)
                set.append({ key, who + QString::number(i) });
            if (!Profile::writeAll(m_path, "s", set).isEmpty())
                ++failures;
        }
    };
    QStringList mixed;
    std::thread reader([&] {
        while (!done) {
            // One read of the whole file: it must hold one writer's set.
            const QByteArray bytes = fileBytes(m_path);
            // Collects the distinct values of the lines starting with k. A whole set gives exactly
            // one, as does the starting file with its nine "none" values. Two or more mean a mixed
            // set, and zero means that the reader met an empty or cut off file.
            QSet<QByteArray> tags;
            for (const QByteArray &line : bytes.split('\n'))
                if (line.startsWith('k'))
                    tags.insert(line.mid(line.indexOf('=') + 1));
            if (tags.size() != 1)
                mixed.append(QString::fromLatin1(bytes));
        }
    });
    std::thread first(writer, QStringLiteral("A"));
    std::thread second(writer, QStringLiteral("B"));
    first.join();
    second.join();
    // The order matters: the reader keeps checking until both writers have finished, and mixed is
    // looked at after the reader is joined, because the list has no lock of its own.
    done = true;
    reader.join();
    QCOMPARE(failures.load(), 0);
    // Compares at most the first bad version, so a failure prints one file and not the whole list.
    QCOMPARE(mixed.mid(0, 1), QStringList());
    // Whichever writer came last, its final set is that of round 99, and the other keys must carry
    // the same tag as k1.
    const QString last = Profile::read(m_path, "s", "k1").value;
    QVERIFY(last == "A99" || last == "B99");
    for (const QString &key : keys)
        QCOMPARE(Profile::read(m_path, "s", key).value, last);
}

// Neither a FIFO (whose open would wait for a writer) nor a device is taken
// for a settings file, and nothing is created in their place.
void tst_Profile::nonRegularFiles()
{
    const QString fifo = m_dir->filePath("fifo.ini");
    // Mode 0600 gives others no access, so the refusal has to come from the kind of file and not
    // from its permissions.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &path : { fifo, QStringLiteral("/dev/null") }) {
        QString error;
        QCOMPARE(Profile::writeAll(path, "s", { { "a", "1" } }, &error), QStringList { "a" });
        // The message says that the path is not a regular file.
        QVERIFY2(error.contains("不是普通文件"), qPrintable(error));
        QVERIFY(!Profile::read(path, "s", "a").found);
    }
    QVERIFY(QFileInfo(fifo).isSymLink() || !QFileInfo(fifo).isFile());
}

// A settings file linked from elsewhere keeps its link; the file it leads to
// gets the write.
void tst_Profile::symbolicLinkStays()
{
    QVERIFY(QDir(m_dir->path()).mkdir("real"));
    const QString target = m_dir->filePath("real/setting.ini");
    putFile(target, "[s]\na=1\n");
    // The link text is relative and resolves against the folder of the link, so it leads to the
    // target created above.
    QVERIFY(QFile::link("real/setting.ini", m_path));
    QVERIFY(Profile::write(m_path, "s", "a", "2"));
    QVERIFY(QFileInfo(m_path).isSymLink());
    QCOMPARE(fileBytes(target), QByteArray("[s]\na=2\n"));
    // A file made while replacing the target would stand in the target's folder, so that is the
    // folder checked for leftovers.
    QCOMPARE(
        QDir(m_dir->filePath("real")).entryList(QDir::Files | QDir::Hidden), QStringList { "setting.ini" });
}

void tst_Profile::untrustedTargetsRefused_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("link into a folder others can write") << "folder-0777";
    QTest::newRow("link into a folder the group can write") << "folder-0770";
    QTest::newRow("link to a file of another user") << "file-foreign";
    QTest::newRow("link into a folder of another user") << "folder-foreign";
    QTest::newRow("link to a link to a file others can write") << "chain-0666";
    QTest::newRow("link pointing nowhere") << "dangling";
}

// What a link leads to is checked on the file and folder opened: nothing is
// read from it, written to it or created beside it.
void tst_Profile::untrustedTargetsRefused()
{
    QFETCH(QString, setup);
    const QString folder = m_dir->filePath("real");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + "/setting.ini";
    const QByteArray planted = "[s]\na=planted\n";
    if (setup != "dangling")
        putFile(target, planted);
    kivotest::ForeignOwners foreign;
    // A failing QVERIFY returns early, so the override is reset by a guard and not by a last
    // statement; otherwise it would carry over into later tests. Being declared after foreign, the
    // guard runs before foreign is destroyed.
    const auto restore = qScopeGuard([] { SettingsLocation::setOwnerOverride(nullptr); });
    auto mode = [](const QString &path, int bits) {
        return ::chmod(QFile::encodeName(path).constData(), mode_t(bits)) == 0;
    };
    // Here m_path leads to middle.ini, which leads to the real file. The fault lies at the end of
    // the chain, so checking the first link's target alone would not find it.
    if (setup == "chain-0666") {
        QVERIFY(QFile::link(target, m_dir->filePath("middle.ini")));
        QVERIFY(QFile::link("middle.ini", m_path));
        QVERIFY(mode(target, 0666));
    } else {
        QVERIFY(QFile::link("real/setting.ini", m_path));
    }
    if (setup == "folder-0777")
        QVERIFY(mode(folder, 0777));
    else if (setup == "folder-0770")
        QVERIFY(mode(folder, 0770));
    else if (setup == "file-foreign")
        QVERIFY(foreign.giveAway(target));
    else if (setup == "folder-foreign")
        QVERIFY(foreign.giveAway(folder));
    // Taken after the setup, so that the later comparison sees changes made by Profile and not the
    // chmod calls above. In the dangling case there is nothing to stat, and the values are not
    // used.
    struct stat before
    {
    };
    ::stat(QFile::encodeName(target).constData(), &before);

    QVERIFY(!Profile::read(m_path, "s", "a").found);
    // refused tells a file that was turned down from one that merely lacks the key; found is false
    // in both cases.
    QVERIFY(Profile::read(m_path, "s", "a").refused);
    QString error;
    QCOMPARE(Profile::writeAll(m_path, "s", { { "a", "mine" } }, &error), QStringList { "a" });
    QVERIFY2(error.contains("不使用"), qPrintable(error));
    QVERIFY(QFileInfo(m_path).isSymLink());
    if (setup == "dangling") {
        QVERIFY(!QFileInfo::exists(target));
    } else {
        QCOMPARE(fileBytes(target), planted);
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &after), 0);
        // Equal bytes alone would not show that the file was replaced by a copy. A new file moved
        // into place would have another inode number.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), setup == "dangling" ? 0 : 1);
}

// A folder others can write gets no settings file, not even the empty one
// that would hold the lock.
void tst_Profile::nothingMadeInAnOpenFolder()
{
    QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0777), 0);
    QString error;
    QVERIFY(!Profile::write(m_path, "s", "a", "1", &error));
    // The message has to name the folder, since that is where the permissions need changing, and
    // say that the group or others can write to it.
    QVERIFY2(error.contains(m_dir->path()) && error.contains("组或其他用户可以写入"), qPrintable(error));
    QVERIFY(QDir(m_dir->path()).isEmpty());
    // The settings file does not exist here, yet the read reports a refusal and not a plain miss:
    // the state of the folder counts by itself.
    QVERIFY(Profile::read(m_path, "s", "a").refused);
}

// Whoever keeps the lock past the wait makes the write fail, whole, and says so.
void tst_Profile::lockKeptByAnother()
{
    putFile(m_path, "[s]\na=1\n");
    // The lock is taken on the settings file itself. flock() locks belong to the open file
    // description, so this one also holds off a second open in the same process, and no other
    // process is needed. A read-only descriptor is enough for an exclusive lock.
    const int holder = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX), 0);
    QString error;
    // With a wait of zero the call gives up at once. Both keys are reported, b too, although it
    // would have been a new line: without the lock nothing is written.
    QCOMPARE(
        Profile::writeAll(m_path, "s", { { "a", "2" }, { "b", "3" } }, &error, std::chrono::milliseconds(0)),
        (QStringList { "a", "b" }));
    QVERIFY2(error.contains("锁定"), qPrintable(error));
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=1\n"));
    ::close(holder);
    // Closing the descriptor released the lock. The same zero wait now succeeds, which shows that
    // the failure above came from the holder and not from the short wait.
    QCOMPARE(Profile::writeAll(m_path, "s", { { "a", "2" } }, &error, std::chrono::milliseconds(0)),
        QStringList());
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=2\n"));
}

void tst_Profile::newFileIsOwnerOnly()
{
    // With a umask of 0 nothing is masked off, so the 0600 has to come from the mode that Profile
    // asks for. The umask belongs to the whole process and is put back before the first check,
    // since a failing check would return and leave it changed.
    const mode_t old = ::umask(0);
    QString error;
    const bool written = Profile::write(m_path, "s", "k", "secret", &error);
    ::umask(old);
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(modeOf(m_path), mode_t(0600));
}

// The file holds the secret: a group that could read it before cannot after.
void tst_Profile::permissionsTightened()
{
    putFile(m_path, "[s]\na=1\n");
    QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), 0640), 0);
    // Two writes, one replacing a value in place and one adding a line, so the mode must be right
    // after both kinds of change.
    QVERIFY(Profile::write(m_path, "s", "a", "2"));
    QVERIFY(Profile::write(m_path, "s", "b", "3"));
    QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=2\nb=3\n"));
    QCOMPARE(modeOf(m_path), mode_t(0600));
}

void tst_Profile::othersLoseAccess_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<QString>("value"); // the value on disk is "1"
    QTest::addColumn<int>("after"); // 0: refused, the file left as it was
    QTest::newRow("644, rewritten") << 0644 << "2" << 0600;
    QTest::newRow("640, rewritten") << 0640 << "2" << 0600;
    QTest::newRow("604, rewritten") << 0604 << "2" << 0600;
    // The owner's own rights are set to read and write as well, not merely kept: 0400 becomes
    // 0600.
    QTest::newRow("400, rewritten") << 0400 << "2" << 0600;
    // The bytes would stay the same, but the write may not be skipped as having nothing to do, or
    // the file would remain readable by others.
    QTest::newRow("644, value unchanged") << 0644 << "1" << 0600;
    // Whoever else may write the file may have chosen what is in it.
    QTest::newRow("666 refused") << 0666 << "2" << 0;
    QTest::newRow("660 refused") << 0660 << "2" << 0;
}

// Only the owner keeps any right, on every write.
void tst_Profile::othersLoseAccess()
{
    QFETCH(int, before);
    QFETCH(QString, value);
    QFETCH(int, after);
    putFile(m_path, "[s]\na=1\n");
    QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(before)), 0);
    QString error;
    const bool written = Profile::write(m_path, "s", "a", value, &error);
    if (after == 0) {
        QVERIFY(!written);
        QVERIFY2(error.contains(m_path) && error.contains("组或其他用户可以写入"), qPrintable(error));
        QCOMPARE(fileBytes(m_path), QByteArray("[s]\na=1\n"));
        // A refusal leaves the mode alone too. Tightening it to 0600 would make a file that others
        // could have filled look like a private one at the next read.
        QCOMPARE(int(modeOf(m_path)), before);
        QVERIFY(!Profile::read(m_path, "s", "a").found);
        return;
    }
    QVERIFY2(written, qPrintable(error));
    QCOMPARE(fileBytes(m_path), "[s]\na=" + value.toLatin1() + "\n");
    QCOMPARE(int(modeOf(m_path)), after);
}

// A folder with the name of the settings file is neither read nor replaced. It must still be a
// folder and be empty afterwards, so nothing may be created inside it either.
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
    // Three lines of 6 MiB each: one is a value in [t], one a line without = inside [s], and one
    // ends the file without a break. A fixed limit on line length would cut a value or misplace
    // the entries behind it.
    const QByteArray huge(6 * 1024 * 1024, 'x');
    const QByteArray before = "[t]\r\nbig=" + huge + "\r\n[s]\r\n" + huge + "\r\na=1\r\n[u]\r\n" + huge;
    putFile(m_path, before);

    QCOMPARE(Profile::read(m_path, "s", "a").value, QString("1"));
    // Comparing the sizes is enough to show that the value was not cut, and it keeps a failure
    // from printing megabytes.
    QCOMPARE(Profile::read(m_path, "t", "big").value.size(), huge.size());
    QVERIFY(Profile::write(m_path, "s", "a", "2"));
    QVERIFY(Profile::write(m_path, "s", "b", "3"));
    // a was replaced in place and b added behind it, still ahead of [u]. The long lines are
    // unchanged, and the last one still has no break.
    QCOMPARE(
        fileBytes(m_path), "[t]\r\nbig=" + huge + "\r\n[s]\r\n" + huge + "\r\na=2\r\nb=3\r\n[u]\r\n" + huge);
}

// Provides main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Profile)
#include "tst_profile.moc"
