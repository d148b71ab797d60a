// SPDX-License-Identifier: MIT
// The sandbox's JSON writer against what QJsonDocument writes for the same
// value, indented and nested as the answers nest it: an answer's bytes must
// not depend on which of the two wrote it.
#include "sandbox/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using sandbox::appendJsonString;
using sandbox::JsonObjectText;
using sandbox::jsonText;

namespace {

// What the answers were written with before: the document's indented text,
// its lines indented once more.
QByteArray byDocument(const QJsonValue &value)
{
    // A QJsonDocument holds only an object or an array at its top, so these two kinds are written
    // directly and everything else takes the detour through a one-element array below.
    QByteArray text;
    if (value.isObject()) {
        // The indented text ends in a line break; without trimmed() the replace at the end would
        // turn it into a stray line of four spaces.
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented).trimmed();
    } else if (value.isArray()) {
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented).trimmed();
    } else {
        // The compact text of the wrapping array is the value between two brackets: true gives
        // "[true]", 6 bytes, and mid(1, 4) leaves "true".
        text = QJsonDocument(QJsonArray { value }).toJson(QJsonDocument::Compact);
        text = text.mid(1, text.size() - 2);
    }
    // Line breaks inside strings are already escaped as a backslash and an n, so only those of the
    // layout match. The first line stays unindented, as it would after a member's name.
    return text.replace('\n', "\n    ");
}

} // namespace

class TstSandboxJson : public QObject
{
    Q_OBJECT

private slots:
    void likeTheDocument_data()
    {
        QTest::addColumn<QJsonValue>("value");
        // JSON requires escapes below 0x20, so \x1f is the last such character and \x7f lies
        // outside that range.
        const QString controls = QStringLiteral("tab\there, line\nbreak, \r, \b, \f, \x01 and \x1f, \x7f");
        // The space keeps the high half from pairing, and no high half precedes the low one at the
        // end, so neither has a valid UTF-8 form.
        const QString surrogates = QString(QChar(0xd83d)) + QStringLiteral(" lone ") + QChar(0xdc00);
        QTest::newRow("plain") << QJsonValue(QStringLiteral("ok"));
        QTest::newRow("empty string") << QJsonValue(QString());
        QTest::newRow("quotes and backslashes") << QJsonValue(QStringLiteral("say \"hi\" \\ there /"));
        QTest::newRow("control characters") << QJsonValue(controls);
        QTest::newRow("chinese") << QJsonValue(QStringLiteral("沙盒开发者 · 本机"));
        QTest::newRow("emoji pair") << QJsonValue(QStringLiteral("a \U0001F600 b"));
        QTest::newRow("lone surrogates") << QJsonValue(surrogates);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        // JSON has no undefined; in the array that byDocument() wraps it in, it becomes null.
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("false") << QJsonValue(false);
        QTest::newRow("zero") << QJsonValue(0);
        QTest::newRow("negative") << QJsonValue(-42);
        QTest::newRow("timestamp") << QJsonValue(qint64(1766675000));
        // A double cannot hold 9223372036854775807 exactly, so this row fails if integers pass
        // through one on their way out.
        QTest::newRow("largest integer") << QJsonValue(std::numeric_limits<qint64>::max());
        QTest::newRow("smallest integer") << QJsonValue(std::numeric_limits<qint64>::min());
        QTest::newRow("whole double") << QJsonValue(1766675000.0);
        QTest::newRow("fraction") << QJsonValue(0.1);
        QTest::newRow("huge double") << QJsonValue(1e300);
        // JSON has no infinity either, and the document writes null for it.
        QTest::newRow("infinite") << QJsonValue(std::numeric_limits<double>::infinity());
        QTest::newRow("empty object") << QJsonValue(QJsonObject());
        QTest::newRow("empty array") << QJsonValue(QJsonArray());
        // The expected order is that of the sorted names, not of this list, and one name itself
        // needs escapes.
        QTest::newRow("object, keys out of order") << QJsonValue(
            QJsonObject { { QStringLiteral("tweetnum"), 3 }, { QStringLiteral("nick"), u"沙盒"_qs },
                { QStringLiteral("isvip"), 0 }, { QStringLiteral("a \"key\"\n"), QJsonValue::Null } });
        QTest::newRow("nested") << QJsonValue(QJsonObject {
            { QStringLiteral("info"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("7") },
                                 { QStringLiteral("image"),
                                     QJsonArray { QStringLiteral("http://127.0.0.1:1/pic/7") } },
                                 { QStringLiteral("empty"), QJsonObject() } },
                    QJsonArray { QJsonArray(), 1.5, controls }, true } },
            { QStringLiteral("hasnext"), 1 } });
    }
    void likeTheDocument()
    {
        QFETCH(QJsonValue, value);
        // Level 1 stands for the four extra spaces byDocument() puts after each line break.
        QCOMPARE(jsonText(value, 1), byDocument(value));
        // Strings also go through appendJsonString() alone, which must give the same bytes, quotes
        // included.
        if (value.isString()) {
            QByteArray text;
            appendJsonString(text, value.toString());
            QCOMPARE(text, byDocument(value));
        }
    }

    // Members added in any order come out as the object's: sorted by name
    // (capitals first), strings escaped alike.
    void objectLikeTheDocument()
    {
        const QString controls = QStringLiteral("a\tb \"c\" \\ \x01");
        JsonObjectText text;
        text.add(QStringLiteral("tweetnum"), 3)
            .add(QStringLiteral("nick"), QStringLiteral("沙盒开发者"))
            .add(QStringLiteral("Zed"), controls)
            .add(QStringLiteral("isvip"), 0)
            .add(QStringLiteral("time"), qint64(1766675000))
            .add(QStringLiteral("id"), QString())
            .add(QStringLiteral("min"), std::numeric_limits<qint64>::min());
        // The same members as above; QJsonObject sorts them to Zed, id, isvip, min, nick, time,
        // tweetnum.
        const QJsonObject object { { QStringLiteral("tweetnum"), 3 },
            { QStringLiteral("nick"), QStringLiteral("沙盒开发者") }, { QStringLiteral("Zed"), controls },
            { QStringLiteral("isvip"), 0 }, { QStringLiteral("time"), qint64(1766675000) },
            { QStringLiteral("id"), QString() },
            { QStringLiteral("min"), std::numeric_limits<qint64>::min() } };
        QCOMPARE(text.text(1), byDocument(object));
        // With no add() at all, the braces must still be laid out as the document lays out an
        // empty object.
        QCOMPARE(JsonObjectText().text(1), byDocument(QJsonObject()));
    }
};

QTEST_GUILESS_MAIN(TstSandboxJson)
#include "tst_sandbox_json.moc"
