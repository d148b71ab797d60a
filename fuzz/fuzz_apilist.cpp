// Lines of the API list file, read the way the API explorer reads them: the
// file decoded in the list's code page, lines ending at LF with or without CR,
// a line split at "|" into title, path, template, method and documentation
// path, the template split at "=&" into parameter names, and the names put
// into the parameter dictionary of the test call (a doubled name refused).
//
// The explorer keeps these steps inside its widget code, so they are followed
// here through the same calls. Two inputs: raw bytes (invariants only), and a
// file written from entries of our own, which must read back exactly; names
// then hold no "=&", fields no "|", and nothing holds CR or LF.

#include "FuzzSupport.h"

#include "platform/Dictionary.h"

#include <QStringList>

#include <vector>

using kivofuzz::show;

namespace {

const QString Separator = QStringLiteral("=&");

QStringList listLines(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK");
    const QString text = decoder.decode(bytes);
    QStringList lines;
    if (!text.isEmpty()) {
        lines = text.split(u'\n');
        if (text.endsWith(u'\n'))
            lines.removeLast();
        for (QString &line : lines) {
            if (line.endsWith(u'\r'))
                line.chop(1);
        }
    }
    return lines;
}

QStringList parameterNames(const QString &paramTemplate)
{
    return paramTemplate.contains(Separator) ? paramTemplate.split(Separator) : QStringList { paramTemplate };
}

struct Entry
{
    QStringList fields; // at least five
    QStringList names;
};

// The test call's dictionary: names in form order, values typed per box, the
// multipart "pic" box sent as a picture path.
void checkDictionary(const QStringList &names, const QString &method, const QString &detail)
{
    kivo::Dictionary param;
    QStringList distinct;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &key = names.at(i);
        QString value = QString::number(i);
        if (method.toLower() == u"postmul" && key == u"pic")
            value = QStringLiteral("pic|unkonw|") + value;
        if (param.contains(key))
            continue;
        param.add(key, value);
        distinct.append(key);
    }
    FUZZ_CHECK(param.keys() == distinct, detail);
    for (qsizetype i = 0; i < distinct.size(); ++i) {
        const QString &value = param.value(distinct.at(i));
        FUZZ_CHECK(value.endsWith(QString::number(names.indexOf(distinct.at(i)))), detail);
        FUZZ_CHECK(
            value.startsWith(u"pic|unkonw|") == (method.toLower() == u"postmul" && distinct.at(i) == u"pic"),
            detail);
    }
}

void checkLine(const QString &line)
{
    const QString detail = QStringLiteral("line %1").arg(show(line));
    FUZZ_CHECK(!line.contains(u'\n'), detail);
    const QStringList fields = line.split(u'|');
    FUZZ_CHECK(fields.join(u'|') == line, detail);
    if (fields.size() < 5)
        return;
    const QString &paramTemplate = fields.at(2);
    const QStringList names = parameterNames(paramTemplate);
    if (paramTemplate.contains(Separator))
        FUZZ_CHECK(names.size() == paramTemplate.count(Separator) + 1, detail);
    else
        FUZZ_CHECK(names.size() == 1, detail);
    FUZZ_CHECK(names.join(Separator) == paramTemplate, detail);
    checkDictionary(names, fields.at(3), detail);
}

QString plainText(FuzzedDataProvider &in, size_t maxUnits)
{
    QString text = kivofuzz::pickText(in, maxUnits);
    text.remove(u'|').remove(u'\r').remove(u'\n');
    while (text.contains(Separator))
        text.remove(Separator);
    return kivofuzz::roundTripsInGbk(text) ? text : QString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
        const QStringList lines = listLines(bytes);
        QStringDecoder decoder("GBK");
        const QString text = decoder.decode(bytes);
        const qsizetype expected = text.count(u'\n') + (!text.isEmpty() && !text.endsWith(u'\n') ? 1 : 0);
        FUZZ_CHECK(lines.size() == expected, show(bytes));
        for (const QString &line : lines)
            checkLine(line);
        return 0;
    }

    FuzzedDataProvider in(data + 1, size - 1);
    std::vector<Entry> entries;
    QByteArray file;
    QStringEncoder encoder("GBK");
    const int count = in.ConsumeIntegralInRange(0, 6);
    for (int n = 0; n < count && in.remaining_bytes() > 0; ++n) {
        Entry entry;
        const int nameCount = in.ConsumeIntegralInRange(1, 9);
        for (int k = 0; k < nameCount; ++k)
            entry.names.append(plainText(in, 6));
        static const char *const methods[] = { "get", "post", "postmul", "POST", "PostMul", "put", "" };
        const QString method
            = QLatin1String(methods[in.ConsumeIntegralInRange<size_t>(0, std::size(methods) - 1)]);
        entry.fields = QStringList { plainText(in, 10), plainText(in, 10), entry.names.join(Separator),
            method, u'/' + plainText(in, 10) };
        if (in.ConsumeBool())
            entry.fields.append(plainText(in, 6)); // fields after the fifth are ignored
        file += encoder.encode(entry.fields.join(u'|'));
        const bool last = n + 1 == count;
        static const char *const breaks[] = { "\r\n", "\n", "" };
        file += breaks[in.ConsumeIntegralInRange<size_t>(0, last ? 2 : 1)];
        entries.push_back(entry);
    }

    const QStringList lines = listLines(file);
    const QString detail = QStringLiteral("file %1").arg(show(file));
    FUZZ_CHECK(size_t(lines.size()) == entries.size(), detail);
    for (size_t n = 0; n < entries.size(); ++n) {
        const QString &line = lines.at(qsizetype(n));
        checkLine(line);
        const QStringList fields = line.split(u'|');
        FUZZ_CHECK(fields.mid(0, 5) == entries[n].fields.mid(0, 5),
            detail + QStringLiteral("\nline %1").arg(show(line)));
        FUZZ_CHECK(parameterNames(fields.at(2)) == entries[n].names,
            detail + QStringLiteral("\nline %1").arg(show(line)));
    }
    return 0;
}
