// SPDX-License-Identifier: MIT
#include "modules/Module_Json.h"

#include <QtTest>

using kivo::JsonScalar;
using kivo::JsonText;
using kivo::JsonValue;

// Lets addColumn and QFETCH carry the enum through Qt's meta-type system. It specialises a Qt
// template, so it stands at global scope, ahead of the unnamed namespace and of the first use.
Q_DECLARE_METATYPE(JsonScalar::Kind)

namespace {
// Adjacent raw literals join into one JSON document. openid is 2^53 + 1, which a double cannot
// hold: it would come back ending in 992.
const QString kAnswer = R"({"errcode":0,"msg":"ok","data":{"accesstoken":"AT2","expiretime":7200,)"
                        R"("refreshtoken":"RT2","openid":9007199254740993,"name":null,"flag":true,)"
                        R"("ratio":0.25,"big":1e20,"neg":-5,"empty":{},"list":[1,"a"]}})";
}

// JsonValue follows a path of member names separated by dots and returns an optional. Nothing
// found is the empty optional, while a JSON null is a found value of kind Null.
class TestJson : public QObject
{
    Q_OBJECT
private slots:
    void found_data();
    void found();
    void nothing_data();
    void nothing();
    void isZero_data();
    void isZero();
    void textOfNothing();
};

void TestJson::found_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::addColumn<JsonScalar::Kind>("kind");
    QTest::addColumn<QString>("asText");

    using K = JsonScalar::Kind;
    QTest::newRow("errcode 0") << kAnswer << "errcode" << K::Number << "0";
    QTest::newRow("token text unchanged") << kAnswer << "data.accesstoken" << K::Text << "AT2";
    QTest::newRow("lifetime in plain digits") << kAnswer << "data.expiretime" << K::Number << "7200";
    QTest::newRow("whole number written with a fraction") << R"({"e":7200.0})" << "e" << K::Number << "7200";
    QTest::newRow("every digit beyond 2^53") << kAnswer << "data.openid" << K::Number << "9007199254740993";
    QTest::newRow("no exponent") << kAnswer << "data.big" << K::Number << "100000000000000000000";
    // This is 2^64 + 1, too large for a 64-bit integer and not exact as a double, so the digits
    // have to be kept as written. The next row does the same just below the smallest signed 64-bit
    // value.
    QTest::newRow("beyond 64 bits") << R"({"id":18446744073709551617})" << "id" << K::Number << "18446744073709551617";
    QTest::newRow("beyond 64 bits, negative")
        << R"({"id":-9223372036854775809})" << "id" << K::Number << "-9223372036854775809";
    QTest::newRow("64-bit extremes") << R"({"a":-9223372036854775808,"b":9223372036854775807})" << "b" << K::Number
                                     << "9223372036854775807";
    // Three other members share the name: one outside data, one nested deeper, and an earlier one
    // in data itself. The last member at the exact level wins.
    QTest::newRow("thirty digits, nested, after a same-named member")
        << R"({"id":1,"data":{"id":"x","n":{"id":2},"id":123456789012345678901234567890}})" << "data.id" << K::Number
        << "123456789012345678901234567890";
    // The escape spells "ab", so both members have the same name and the later one, 1, is the
    // result. Names must be compared after unescaping, as the next row shows from the other side.
    QTest::newRow("escaped member name") << R"({"a\u0062":99999999999999999999999, "ab":1})" << "ab" << K::Number << "1";
    QTest::newRow("escaped member name matched")
        << R"({"x":[1,{"ab":2}], "a\u0062" : 99999999999999999999999 })" << "ab" << K::Number
        << "99999999999999999999999";
    // Written with an exponent, the number goes through a double, and the text is that double's
    // exact value. The 1e20 above is exact as a double, so it prints as 1 and twenty zeros.
    QTest::newRow("large with a fraction stays a number") << R"({"f":1e30})" << "f" << K::Number
                                                          << "1000000000000000019884624838656";
    QTest::newRow("negative") << kAnswer << "data.neg" << K::Number << "-5";
    QTest::newRow("negative zero") << R"({"z":-0})" << "z" << K::Number << "0";
    QTest::newRow("fraction, shortest form") << kAnswer << "data.ratio" << K::Number << "0.25";
    QTest::newRow("boolean") << kAnswer << "data.flag" << K::Boolean << "true";
    QTest::newRow("null") << kAnswer << "data.name" << K::Null << "";
    QTest::newRow("object") << kAnswer << "data.empty" << K::Object << "{}";
    QTest::newRow("array") << kAnswer << "data.list" << K::Array << R"([1,"a"])";
    QTest::newRow("text with dots in the value") << R"({"u":"a.b"})" << "u" << K::Text << "a.b";
    QTest::newRow("non-ASCII text") << R"({"名":"微博"})" << "名" << K::Text << "微博";
    // clang-format on
}

void TestJson::found()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QFETCH(JsonScalar::Kind, kind);
    QFETCH(QString, asText);
    const std::optional<JsonScalar> value = JsonValue(text, path);
    // Checked first because the lines below dereference the optional.
    QVERIFY(value.has_value());
    QCOMPARE(value->kind, kind);
    QCOMPARE(value->toText(), asText);
    QCOMPARE(JsonText(value), asText);
}

void TestJson::nothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");

    QTest::newRow("member missing") << R"({"errcode":0})" << "data.accesstoken";
    QTest::newRow("names match case") << R"({"errcode":0})" << "ErrCode";
    QTest::newRow("not json") << "not json" << "errcode";
    QTest::newRow("empty text") << "" << "errcode";
    // The document is rejected as a whole, although errcode could be read before the stray "x".
    QTest::newRow("trailing garbage") << R"({"errcode":0} x)" << "errcode";
    QTest::newRow("HTML error page") << "<html>502 Bad Gateway</html>" << "errcode";
    QTest::newRow("path through a text") << R"({"data":"x"})" << "data.accesstoken";
    QTest::newRow("path through null") << R"({"data":null})" << "data.accesstoken";
    QTest::newRow("top-level array") << R"([{"errcode":0}])" << "errcode";
    // An empty step asks for a member whose name is empty. It is not skipped, so the path does not
    // reach "a".
    QTest::newRow("empty step in the path") << R"({"data":{"a":1}})" << "data..a";
    QTest::newRow("path beyond the value") << R"({"a":{"b":1}})" << "a.b.c";
    // clang-format on
}

void TestJson::nothing()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QVERIFY(!JsonValue(text, path).has_value());
}

void TestJson::isZero_data()
{
    // clang-format off
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("zero");

    QTest::newRow("number 0") << "0" << true;
    QTest::newRow("number 0.0") << "0.0" << true;
    QTest::newRow("number 1") << "1" << false;
    // The comparison with zero has no tolerance: the smallest fraction already counts as non-zero.
    QTest::newRow("tiny fraction") << "1e-300" << false;
    QTest::newRow("text 0") << R"("0")" << true;
    // Text counts as zero when it reads as the number zero after trimming. Empty text, false and
    // null do not, so they cannot pass for errcode 0.
    QTest::newRow("text with spaces") << R"(" 0 ")" << true;
    QTest::newRow("text 0.0") << R"("0.0")" << true;
    QTest::newRow("text 1") << R"("1")" << false;
    QTest::newRow("empty text") << R"("")" << false;
    QTest::newRow("word") << R"("ok")" << false;
    QTest::newRow("false") << "false" << false;
    QTest::newRow("null") << "null" << false;
    // clang-format on
}

void TestJson::isZero()
{
    QFETCH(QString, json);
    QFETCH(bool, zero);
    // The row's text is pasted in as raw JSON, so a text value has to bring its own quotes.
    const std::optional<JsonScalar> value = JsonValue(R"({"errcode":)" + json + "}", "errcode");
    QVERIFY(value.has_value());
    QCOMPARE(value->isZero(), zero);
}

void TestJson::textOfNothing()
{
    // A missing value and a JSON null both become empty text, so a caller that must tell them
    // apart has to look at the optional itself.
    QCOMPARE(JsonText(std::nullopt), QString());
    QCOMPARE(JsonText(JsonValue(kAnswer, "data.missing")), QString());
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
