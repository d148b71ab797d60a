// SPDX-License-Identifier: MIT
// The store on a database of the test's own: its memory of access tokens
// agrees with the database, a picture goes only with a committed removal and
// only from the picture folder, and what an older state file says is checked
// before anything of it is taken in.
#include "SandboxStore.h"

#include "common/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using sandbox::AccessToken;
using sandbox::Post;
using sandbox::SandboxStore;
using namespace kivotest;

namespace {

// The largest signed 64-bit value, 9223372036854775807. The import rows treat it as one past the
// end of the range: the greatest post id that may be used is kMaxId - 1.
constexpr qint64 kMaxId = std::numeric_limits<qint64>::max();

// Every post gets the type image/png, even with an empty picture name. No test here looks at that
// type, so only the id and the picture name matter to callers.
Post picturePost(const QString &id, const QString &picture)
{
    return Post { id, QStringLiteral("post ") + id, 1, QStringLiteral("kivo"), QString(), picture,
        QStringLiteral("image/png") };
}

// The id is a JSON value, not a string, so that a row can put the number 7 or the text "7" in the
// file. An empty picture gets an empty pictureType with it.
QJsonObject statePost(const QJsonValue &id, const QString &picture = QString())
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("text"), QStringLiteral("imported") },
        { QStringLiteral("time"), 1 }, { QStringLiteral("from"), QStringLiteral("kivo") },
        { QStringLiteral("clientIp"), QString() }, { QStringLiteral("picture"), picture },
        { QStringLiteral("pictureType"), picture.isEmpty() ? QString() : QStringLiteral("image/png") } };
}

} // namespace

Q_DECLARE_METATYPE(QJsonArray)

class TstSandboxStore : public QObject
{
    Q_OBJECT

private slots:
    void undoneAccessTokensAreForgotten_data()
    {
        QTest::addColumn<bool>("failedRequest"); // else the turn's transaction is rolled back
        QTest::newRow("failed request") << true;
        QTest::newRow("rolled back turn") << false;
    }
    // Commits one token, undoes a second one and then asks for both twice: first from the store
    // that had remembered them, then from a new store on the same folder. The first round catches
    // a memory that outlives the undo, the second a row that does.
    void undoneAccessTokensAreForgotten()
    {
        QFETCH(bool, failedRequest);
        QTemporaryDir dir;
        QString error;
        const AccessToken kept { QStringLiteral("kept"), QStringLiteral("s1"), QStringLiteral("k"), 1 };
        const AccessToken undone { QStringLiteral("undone"), QStringLiteral("s2"), QStringLiteral("k"), 2 };
        {
            // The block ends this store before the second one opens the same folder, so nothing
            // but the files in the folder can carry a token over.
            SandboxStore store;
            QVERIFY2(store.open(dir.path(), &error), qPrintable(error));

            // A turn holds a request: endRequest(true) accepts the request's changes, and commit
            // then ends the turn. The kept token passes both steps here, so undoing the next
            // request or turn must not reach it.
            store.beginRequest();
            store.addAccessToken(kept);
            store.endRequest(true);
            QVERIFY2(store.commit(&error), qPrintable(error));

            store.beginRequest();
            store.addAccessToken(undone);
            // Looked up within its own request, so it is remembered.
            QCOMPARE(store.accessToken(undone.token).value_or(AccessToken {}).secret, undone.secret);
            // A token that is not found becomes a default AccessToken, whose secret does not match
            // "s1". The check then fails with a readable difference instead of reading an empty
            // optional.
            QCOMPARE(store.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
            // The two ways to undo differ in reach. endRequest(false) drops the changes of this
            // request alone, while rollback drops the whole turn after the request itself had
            // already succeeded.
            if (failedRequest) {
                store.endRequest(false);
            } else {
                store.endRequest(true);
                store.rollback();
            }
            QVERIFY(!store.accessToken(undone.token));
            QCOMPARE(store.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
            // The commit comes after the undo on purpose: anything of the undone token still
            // waiting in the transaction would be written now and found by the second store.
            QVERIFY2(store.commit(&error), qPrintable(error));
        }

        // And after a restart, from the database alone.
        SandboxStore again;
        QVERIFY2(again.open(dir.path(), &error), qPrintable(error));
        QVERIFY(!again.accessToken(undone.token));
        QCOMPARE(again.accessToken(kept.token).value_or(AccessToken {}).secret, kept.secret);
    }

    void pictureGoesOnlyWithACommittedRemoval_data()
    {
        QTest::addColumn<int>("end"); // 0: committed, 1: the request failed, 2: the turn rolled back
        QTest::newRow("committed") << 0;
        QTest::newRow("failed request") << 1;
        QTest::newRow("rolled back turn") << 2;
    }
    // Follows one removal to each of its three ends. The file has to outlive the request in all of
    // them and may disappear only at a successful commit, because a deleted file cannot be rolled
    // back as a row can.
    void pictureGoesOnlyWithACommittedRemoval()
    {
        QFETCH(int, end);
        QTemporaryDir dir;
        QString error;
        SandboxStore store;
        QVERIFY2(store.open(dir.path(), &error), qPrintable(error));
        // The store is given the bare name 1.png and keeps it in the folder pics below the folder
        // it was opened on. The test watches that path directly instead of asking the store.
        const QString file = dir.filePath(QStringLiteral("pics/1.png"));
        QVERIFY2(store.savePicture(QStringLiteral("1.png"), "picture", &error), qPrintable(error));
        QVERIFY(store.addPost(picturePost(QStringLiteral("1"), QStringLiteral("1.png"))));
        // The post is committed before the removal starts. Otherwise the rollback case would take
        // back the adding as well, and the final count would be 0 instead of 1.
        QVERIFY2(store.commit(&error), qPrintable(error));

        store.beginRequest();
        QVERIFY(store.removePost(QStringLiteral("1")));
        // Until the commit, a kill or a failure keeps the post whole.
        QVERIFY(QFile::exists(file));
        // A successful end of the request is not enough to delete the file, since the turn can
        // still be rolled back. The file is therefore checked once on each side of the commit.
        if (end == 0) {
            store.endRequest(true);
            QVERIFY(QFile::exists(file));
            QVERIFY2(store.commit(&error), qPrintable(error));
            QVERIFY(!QFile::exists(file));
            QVERIFY(!store.post(QStringLiteral("1")));
            QCOMPARE(store.postCount(), 0);
            return;
        }
        if (end == 1) {
            store.endRequest(false);
        } else {
            store.endRequest(true);
            store.rollback();
        }
        // This commit has no removal left to carry out. If the undone request had left its picture
        // on a list of files to delete, the file would go here, so the checks follow it.
        QVERIFY2(store.commit(&error), qPrintable(error));
        QVERIFY(QFile::exists(file));
        QCOMPARE(store.post(QStringLiteral("1")).value_or(Post {}).picture, QStringLiteral("1.png"));
        QCOMPARE(store.postCount(), 1);
    }

    // Opening the store clears the picture folder of files that have a picture's name but no post.
    // One picture with a post, two without and two files with foreign names show where the line is
    // drawn.
    void orphanPicturesGoAtTheNextStart()
    {
        QTemporaryDir dir;
        QString error;
        {
            SandboxStore store;
            QVERIFY2(store.open(dir.path(), &error), qPrintable(error));
            QVERIFY2(store.savePicture(QStringLiteral("1.png"), "kept", &error), qPrintable(error));
            QVERIFY(store.addPost(picturePost(QStringLiteral("1"), QStringLiteral("1.png"))));
            QVERIFY2(store.commit(&error), qPrintable(error));
            // Saved for a post whose row never reached the disk.
            QVERIFY2(store.savePicture(QStringLiteral("2.gif"), "orphan", &error), qPrintable(error));
        }
        // And a removal whose file stayed; files the sandbox did not name stay too.
        putFile(dir.filePath(QStringLiteral("pics/3.jpg")), "orphan");
        putFile(dir.filePath(QStringLiteral("pics/notes.txt")), "not ours");
        putFile(dir.filePath(QStringLiteral("pics/4.png.tmp")), "not ours");
        SandboxStore again;
        QVERIFY2(again.open(dir.path(), &error), qPrintable(error));
        // Sorting by name makes the list independent of the order the file system returns. Of the
        // five files, 2.gif and 3.jpg are gone; 4.png.tmp stays because its whole name, not just
        // its start, has to be that of a picture.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("pics"))).entryList(QDir::Files, QDir::Name),
            QStringList(
                { QStringLiteral("1.png"), QStringLiteral("4.png.tmp"), QStringLiteral("notes.txt") }));
        QCOMPARE(again.readPicture(QStringLiteral("1.png")), QByteArray("kept"));
    }

    // A plain name is a post number without a leading zero, a dot and a picture extension, with
    // nothing before or after. The folder rows matter most, since a name that passes is used as a
    // path below pics.
    void pictureNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("png") << QStringLiteral("12.png") << true;
        // The number is kMaxId - 1, the largest id a post can have, so the longest possible number
        // must still pass.
        QTest::newRow("webp") << QStringLiteral("9223372036854775806.webp") << true;
        QTest::newRow("up a folder") << QStringLiteral("../../victim/precious.txt") << false;
        QTest::newRow("up a folder, picture-like") << QStringLiteral("../1.png") << false;
        QTest::newRow("absolute") << QStringLiteral("/tmp/1.png") << false;
        QTest::newRow("in a folder") << QStringLiteral("1.png/x") << false;
        QTest::newRow("leading zero") << QStringLiteral("01.png") << false;
        QTest::newRow("no number") << QStringLiteral("a.png") << false;
        QTest::newRow("other extension") << QStringLiteral("1.txt") << false;
        // In many regular expression dialects a dollar sign also matches just before a final line
        // break. This row makes sure that the check covers the very end of the text.
        QTest::newRow("line break after") << QStringLiteral("1.png\n") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void pictureNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(SandboxStore::isPictureName(name), plain);
    }

    // A row of a crafted or damaged database naming a file elsewhere: read
    // as missing, and removing the post leaves that file alone.
    void storedNameOutsideThePictureFolderIsLeftAlone()
    {
        QTemporaryDir dir;
        QString error;
        // The store opens a subfolder so that the crafted name leads to a real file: from
        // data/pics, "../../victim.txt" goes up to data, then to the test's folder, and ends at
        // victim.txt.
        const QString data = dir.filePath(QStringLiteral("data"));
        const QString victim = dir.filePath(QStringLiteral("victim.txt"));
        putFile(victim, "precious");
        SandboxStore store;
        QVERIFY2(store.open(data, &error), qPrintable(error));
        QVERIFY(!store.savePicture(QStringLiteral("../../victim.txt"), "over it", &error));
        // addPost takes the picture name as it is, which is how the test gets such a row into the
        // database. The name therefore has to be checked again wherever it is turned into a path,
        // in reading and in removing.
        QVERIFY(store.addPost(picturePost(QStringLiteral("5"), QStringLiteral("../../victim.txt"))));
        QVERIFY2(store.commit(&error), qPrintable(error));
        QVERIFY(store.readPicture(QStringLiteral("../../victim.txt")).isEmpty());
        QVERIFY(store.removePost(QStringLiteral("5")));
        // Picture files are deleted at the commit, so the victim can only be judged after it.
        // Checking right after removePost would prove nothing.
        QVERIFY2(store.commit(&error), qPrintable(error));
        QVERIFY(!store.post(QStringLiteral("5")));
        QCOMPARE(fileBytes(victim), QByteArray("precious"));
    }

    // Each row is a state file and what must come of it. The refusal is a fragment of the message,
    // and the posts in it are counted from 1. One bad post refuses the whole file, even when those
    // before it are good.
    void importedIdsAndNames_data()
    {
        QTest::addColumn<QJsonArray>("posts");
        QTest::addColumn<QJsonValue>("nextId"); // undefined: none in the file
        QTest::addColumn<QString>("refusal"); // empty: taken in
        QTest::addColumn<QString>("firstNewId"); // when taken in; empty: none is left
        QTest::addColumn<int>("count");

        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("a picture outside the data folder")
            << QJsonArray { statePost(QStringLiteral("4")),
                   statePost(QStringLiteral("5"), QStringLiteral("../../../victim/precious.txt")) }
            << QJsonValue(6)
            << QStringLiteral(
                   "post 2 of posts (id \"5\"): the picture \"../../../victim/precious.txt\" is not")
            << QString() << 0;
        // The name 6.png is well formed, but it belongs to post 6. Post 5 may only name a picture
        // with its own number, or removing one post could take the picture of another.
        QTest::newRow("the picture of another post")
            << QJsonArray { statePost(QStringLiteral("5"), QStringLiteral("6.png")) } << none
            << QStringLiteral("post 1 of posts (id \"5\"): the picture \"6.png\"") << QString() << 0;
        // The number has twenty digits and exceeds 9223372036854775807, so it cannot be converted
        // to 64 bits. It must be refused as out of range, not taken for text that is no number,
        // which the last row shows to be allowed.
        QTest::newRow("an id beyond 64 bits")
            << QJsonArray { statePost(QStringLiteral("1")),
                   statePost(QStringLiteral("99999999999999999999")) }
            << none << QStringLiteral("post 2 of posts (id \"99999999999999999999\"): a post id runs from 1")
            << QString() << 0;
        QTest::newRow("a negative id") << QJsonArray { statePost(QStringLiteral("-3")) } << none
                                       << QStringLiteral("post 1 of posts (id \"-3\")") << QString() << 0;
        QTest::newRow("id 0") << QJsonArray { statePost(0) } << none << QStringLiteral("(id \"0\")")
                              << QString() << 0;
        QTest::newRow("the largest id")
            << QJsonArray { statePost(QString::number(kMaxId)) } << none
            << QStringLiteral("a post id runs from 1 to 9223372036854775806") << QString() << 0;
        // The message must end in 807. A double cannot hold this number and would round it to
        // 9223372036854775808, so the row also shows that the value is read as an integer.
        QTest::newRow("nextId at the maximum")
            << QJsonArray { statePost(QStringLiteral("2")) } << QJsonValue(kMaxId)
            << QStringLiteral("nextId 9223372036854775807 is not a number") << QString() << 0;
        // nextId 5 is beyond post 3 but not beyond post 7, so the second post is the one named.
        // Accepting it would lead the counter to hand out 7 again.
        QTest::newRow("nextId not beyond a post")
            << QJsonArray { statePost(QStringLiteral("3")), statePost(QStringLiteral("7")) } << QJsonValue(5)
            << QStringLiteral("post 2 of posts (id \"7\"): nextId 5 is not beyond it") << QString() << 0;
        QTest::newRow("nextId of text") << QJsonArray {} << QJsonValue(QStringLiteral("9"))
                                        << QStringLiteral("nextId \"9\" is not a number") << QString() << 0;

        QTest::newRow("the last id left")
            << QJsonArray { statePost(QStringLiteral("5"), QStringLiteral("5.png")) }
            << QJsonValue(kMaxId - 1) << QString() << QString::number(kMaxId - 1) << 1;
        // Ids that are not numbers do not refuse the file, and all three posts are counted. The
        // first new id is then 9, although the highest number in the file is 7.
        QTest::newRow("ids as numbers and not numbers")
            << QJsonArray { statePost(QStringLiteral("abc")), statePost(7), statePost(QStringLiteral("x")) }
            << none << QString() << QStringLiteral("9") << 3;
    }
    void importedIdsAndNames()
    {
        QFETCH(QJsonArray, posts);
        QFETCH(QJsonValue, nextId);
        QFETCH(QString, refusal);
        QFETCH(QString, firstNewId);
        QFETCH(int, count);

        QTemporaryDir dir;
        QJsonObject state { { QStringLiteral("posts"), posts } };
        // An undefined value means that the key is left out altogether, which is a different case
        // from a nextId of the wrong kind.
        if (!nextId.isUndefined())
            state.insert(QStringLiteral("nextId"), nextId);
        const QString file = dir.filePath(QStringLiteral("state.json"));
        putFile(file, QJsonDocument(state).toJson());
        QString error;
        SandboxStore store;
        // The import is part of open: it finds state.json in the folder it is given. A refusal
        // therefore shows as a store that does not open, with the reason in error.
        const bool opened = store.open(dir.path(), &error);
        if (!refusal.isEmpty()) {
            QVERIFY(!opened);
            QVERIFY2(error.contains(refusal), qPrintable(error));
            QVERIFY2(error.startsWith(file + QStringLiteral(" is not imported: ")), qPrintable(error));
            // Kept as it was, for the person to mend.
            QVERIFY(QFile::exists(file));
            return;
        }
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(store.postCount(), count);
        store.beginRequest();
        const std::optional<QString> id = store.nextPostId();
        QCOMPARE(id.value_or(QString()), firstNewId);
        QVERIFY(store.addPost(picturePost(*id, QString())));
        QCOMPARE(store.postCount(), count + 1);
        // Taken already: not added, not counted.
        QVERIFY(!store.addPost(picturePost(*id, QString())));
        QCOMPARE(store.postCount(), count + 1);
        // After kMaxId - 1 has been used, the next number would be kMaxId, which is outside the
        // range. The store must answer with no id, since adding one more would overflow.
        if (*id == QString::number(kMaxId - 1))
            QVERIFY(!store.nextPostId()); // used up, never wrapped
        store.endRequest(true);
        QVERIFY2(store.commit(&error), qPrintable(error));
    }
};

// The store needs no window system, so the test runs with a core application only. The moc file is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TstSandboxStore)
#include "tst_sandbox_store.moc"
