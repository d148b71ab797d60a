// SPDX-License-Identifier: MIT
#include "modules/Module_utf8.h"

#include <QtTest>

using namespace kivo;

namespace {
// Builds the text from raw UTF-16 units, so that control characters and the limits of each encoded
// length can be given by number.
QString units(std::initializer_list<char16_t> codes)
{
    QString s;
    for (char16_t c : codes)
        s += QChar(c);
    return s;
}
} // namespace

// The encoder escapes units from U+0080 up and leaves ASCII alone, the percent sign included. The
// decoder accepts only two-byte sequences with lead C or D and three-byte ones with lead E. Text
// that already holds "%C3%A9" is therefore not escaped by the encoder, and decoding turns it into
// "é".
class TestUtf8 : public QObject
{
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void roundTripEveryCodeUnit();
    void toBaseString_data();
    void toBaseString();
    void binaryTextToDecimal_data();
    void binaryTextToDecimal();
    void binaryTextToHex_data();
    void binaryTextToHex();
};

void TestUtf8::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("ascii kept, percent included") << "a b 100%&=:/+"
                                                  << "a b 100%&=:/+";
    QTest::newRow("control and U+007F kept") << units({ 0x01, 0x7F }) << units({ 0x01, 0x7F });
    // The first value that needs two bytes: 0xC0 plus 0x80 >> 6 gives C2, and the low six bits
    // give 80. U+07FF and U+0800 below are the last two-byte and the first three-byte value.
    QTest::newRow("U+0080") << units({ 0x80 }) << "%C2%80";
    QTest::newRow("U+00E9") << QString::fromUtf8("é") << "%C3%A9";
    QTest::newRow("U+07FF") << units({ 0x7FF }) << "%DF%BF";
    QTest::newRow("U+0800") << units({ 0x800 }) << "%E0%A0%80";
    QTest::newRow("U+4E2D") << QString::fromUtf8("中") << "%E4%B8%AD";
    QTest::newRow("U+FFFF") << units({ 0xFFFF }) << "%EF%BF%BF";
    // The pair D83D DE00 is encoded unit by unit as two three-byte sequences. Standard UTF-8 would
    // be %F0%9F%98%80, which the decoder copies unchanged.
    QTest::newRow("surrogate pair, one sequence per unit") << QString::fromUtf8("😀") << "%ED%A0%BD%ED%B8%80";
    QTest::newRow("mixed") << QString::fromUtf8("x中y") << "x%E4%B8%ADy";
}

void TestUtf8::encode()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(Utf8UrlEncode(text), encoded);
}

void TestUtf8::decode_data()
{
    QTest::addColumn<QString>("encoded");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("two bytes") << "%C3%A9" << QString::fromUtf8("é");
    QTest::newRow("text around is not repeated") << "ab%C3%A9cd" << QString::fromUtf8("abécd");
    QTest::newRow("three bytes twice") << "%E4%B8%AD%E6%96%87" << QString::fromUtf8("中文");
    QTest::newRow("lead D") << "%D0%B0" << units({ 0x430 });
    QTest::newRow("lead E0") << "%E0%A4%85" << units({ 0x905 });
    // Longer than needed for U+0000, but the bits are just put together, without a check for the
    // shortest form.
    QTest::newRow("E0 with smallest continuations") << "%E0%80%80" << units({ 0x0000 });
    QTest::newRow("surrogate pair back") << "%ED%A0%BD%ED%B8%80" << QString::fromUtf8("😀");
    // Only the lead letter must be in upper case. "a9" is accepted as a continuation, while "%e4"
    // does not start a sequence and is copied.
    QTest::newRow("digits after the lead in lower case") << "%C3%a9%e4" << QString::fromUtf8("é%e4");
    // 0x29 lacks the top bits of a continuation byte. Its low six bits are used all the same: 3 <<
    // 6 plus 0x29 is 0xE9.
    QTest::newRow("continuations not checked") << "%C3%29" << units({ 0xE9 });
    QTest::newRow("plus stays plus") << "a+b"
                                     << "a+b";
    // Input the encoder never writes is copied as it stands.
    QTest::newRow("lower-case lead") << "%e4%B8%AD"
                                     << "%e4%B8%AD";
    QTest::newRow("single-byte escape") << "%20x"
                                        << "%20x";
    QTest::newRow("four-byte lead") << "%F0%9F%98%80"
                                    << "%F0%9F%98%80";
    QTest::newRow("lone percent at end") << "abc%"
                                         << "abc%";
    QTest::newRow("lead at end") << "%C"
                                 << "%C";
    QTest::newRow("two-byte cut short") << "x%C3%A"
                                        << "x%C3%A";
    QTest::newRow("three-byte cut short") << "%E4%B8"
                                          << "%E4%B8";
    QTest::newRow("second percent missing") << "%C3xA9z"
                                            << "%C3xA9z";
    QTest::newRow("no hex digit") << "%CZ%A9"
                                  << "%CZ%A9";
    QTest::newRow("third escape broken") << "%E4%B8%GD"
                                         << "%E4%B8%GD";
    // After the broken "%C" the scan must go on right behind the copied text. Skipping a full
    // sequence length would swallow the start of the valid one.
    QTest::newRow("valid sequence right behind a broken one") << "%C%C3%A9" << QString::fromUtf8("%Cé");
}

void TestUtf8::decode()
{
    QFETCH(QString, encoded);
    QFETCH(QString, text);
    QCOMPARE(Utf8UrlDecode(encoded), text);
}

void TestUtf8::roundTripEveryCodeUnit()
{
    // Every 16-bit code unit once, lone surrogates included; no "%" is followed
    // by "C", "D" or "E" here, so decoding must give back exactly the input.
    QString all;
    // The counter is wider than 16 bits on purpose of the bound: a char16_t would wrap to 0 after
    // 0xFFFF and the loop would not end.
    for (uint c = 0; c <= 0xFFFF; ++c)
        all += QChar(char16_t(c));
    const QString encoded = Utf8UrlEncode(all);
    QCOMPARE(Utf8UrlDecode(encoded), all);

    // The percent sign is followed by a space, so the decoder leaves it alone and the mixed text
    // survives the round trip.
    const QString mixed = QString::fromUtf8("Grüße, 世界! 100% 😀 ~");
    QCOMPARE(Utf8UrlDecode(Utf8UrlEncode(mixed)), mixed);
}

void TestUtf8::toBaseString_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("base");
    QTest::addColumn<QString>("digits");
    // Zero needs a digit of its own, since repeated division would produce none.
    QTest::newRow("zero") << 0 << 16 << "0";
    QTest::newRow("one digit") << 15 << 16 << "F";
    QTest::newRow("ten") << 10 << 16 << "A";
    QTest::newRow("sixteen") << 16 << 16 << "10";
    QTest::newRow("26") << 26 << 16 << "1A";
    QTest::newRow("255") << 255 << 16 << "FF";
    QTest::newRow("5 binary") << 5 << 2 << "101";
    QTest::newRow("7 binary") << 7 << 2 << "111";
    QTest::newRow("largest boundary stamp") << 31235959 << 16 << "1DC9F77";
    QTest::newRow("smallest boundary stamp") << 1000000 << 16 << "F4240";
    QTest::newRow("Z in base 36") << 35 << 36 << "Z";
    // Digits above 9 are counted on from "A" without an upper limit: 36 is 26 places after "A",
    // which is "[".
    QTest::newRow("past Z in base 37") << 36 << 37 << "[";
    QTest::newRow("int max binary") << 2147483647 << 2 << QString(31, u'1');
    // The base is ignored for negative numbers, so the result is "-255" and not "-FF".
    QTest::newRow("negative as decimal") << -255 << 16 << "-255";
    QTest::newRow("negative one digit") << -5 << 16 << "-5";
}

void TestUtf8::toBaseString()
{
    QFETCH(int, number);
    QFETCH(int, base);
    QFETCH(QString, digits);
    QCOMPARE(ToBaseString(qint32(number), qint16(base)), digits);
}

void TestUtf8::binaryTextToDecimal_data()
{
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("decimal");
    QTest::newRow("zero") << "0"
                          << "0";
    QTest::newRow("empty") << ""
                           << "0";
    QTest::newRow("zeros") << "000"
                           << "0";
    QTest::newRow("1010") << "1010"
                          << "10";
    // A character other than 0 or 1 still holds its place: 4 + 0 + 1 is 5.
    QTest::newRow("other characters add nothing") << "1x1"
                                                  << "5";
    // 2^52 is 4503599627370496. Rounded to fifteen significant digits it ends in a zero, which is
    // dropped, and the exponent form is used.
    QTest::newRow("2^52 kept to fifteen digits") << "1" + QString(52, u'0') << "4.5035996273705E+15";
}

void TestUtf8::binaryTextToDecimal()
{
    QFETCH(QString, bits);
    QFETCH(QString, decimal);
    QCOMPARE(BinaryTextToDecimal(bits), decimal);
}

void TestUtf8::binaryTextToHex_data()
{
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("hex");
    // Empty input stays empty here, whereas BinaryTextToDecimal turns it into "0".
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("one group") << "1110"
                               << "E";
    QTest::newRow("two groups") << "11110010"
                                << "F2";
    QTest::newRow("short group alone") << "101"
                                       << "5";
    // Groups of four are cut from the left, so 1111, 0010 and 1 give F, 2 and 1. The result is not
    // the number's hex value, which would be 1E5.
    QTest::newRow("short last group not padded") << "111100101"
                                                 << "F21";
    // A group of zeros still writes its digit, so the length of the output follows the length of
    // the input.
    QTest::newRow("zero group") << "00001111"
                                << "0F";
}

void TestUtf8::binaryTextToHex()
{
    QFETCH(QString, bits);
    QFETCH(QString, hex);
    QCOMPARE(BinaryTextToHex(bits), hex);
}

QTEST_GUILESS_MAIN(TestUtf8)
#include "tst_utf8.moc"
