// SPDX-License-Identifier: MIT
// Inputs the JsonValue fuzz target found. Qt 6.4's QJsonObject lookup misses a
// member of a parsed document whose name holds "Ã" (U+00C3) followed by sixteen
// or more characters, although the member is there when the object is walked.

#include "modules/Module_Json.h"

#include <QtTest>

using kivo::JsonValue;

class TestRegressJson : public QObject
{
    Q_OBJECT
private slots:
    void longMemberNamesFound_data();
    void longMemberNamesFound();
};

void TestRegressJson::longMemberNamesFound_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("asText");

    const QString name = QStringLiteral("Ã") + QString(16, u'x');
    const QString r = QString(QChar(0xFFFD));
    // The fuzzer's own input, shrunk: three empty names, then the long one.
    const QString found
        = QStringLiteral("Ã") + r.repeated(5) + QStringLiteral(":{") + r.repeated(2) + u'{' + r.repeated(6);

    QTest::newRow("fuzz input") << QStringLiteral("{\"\":{\"\":{\"\":{\"%1\":[]}}}}").arg(found)
                                << QStringLiteral("...") + found << "[]";
    QTest::newRow("top level") << QStringLiteral("{\"%1\":\"v\"}").arg(name) << name << "v";
    QTest::newRow("after ASCII") << QStringLiteral("{\"a%1\":1}").arg(name) << u'a' + name << "1";
    QTest::newRow("in the answer's data")
        << QStringLiteral("{\"errcode\":0,\"data\":{\"accesstoken\":\"T\",\"%1\":7200}}").arg(name)
        << QStringLiteral("data.") + name << "7200";
    QTest::newRow("fifteen after it") << QStringLiteral("{\"Ã%1\":true}").arg(QString(15, u'x'))
                                      << QStringLiteral("Ã") + QString(15, u'x') << "true";
}

void TestRegressJson::longMemberNamesFound()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(QString, asText);

    const auto value = JsonValue(text, path);
    QVERIFY(value.has_value());
    QCOMPARE(value->toText(), asText);
}

QTEST_GUILESS_MAIN(TestRegressJson)
#include "tst_regress_json.moc"
