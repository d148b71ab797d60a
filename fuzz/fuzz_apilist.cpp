// SPDX-License-Identifier: MIT
// Lines of the API list file as the API explorer reads them (tools/ApiList.h):
// the file decoded in the list's code page (GBK by default), lines ending at
// LF with or without CR, a line split at "|" into title, path, template, method
// and documentation path, the template split at "=&" into parameter names, and
// the names put into the parameter dictionary of the test call
// (tools/ApiTestCall.h, a doubled name refused). The same bytes read as a
// documentation page give the fragment the regex helper cuts out with the
// explorer's pattern (tools/ApiDocumentation.h).
//
// Two inputs: raw bytes (invariants only), and a file written from entries of
// our own, which must read back exactly; names then hold no "=&", fields no
// "|", and nothing holds CR or LF.

#include "FuzzSupport.h"

#include "modules/Module_func.h"
#include "platform/system/UiServices.h"
#include "tools/ApiDocumentation.h"
#include "tools/ApiList.h"
#include "tools/ApiTestCall.h"

#include <QStringList>

#include <vector>

using kivofuzz::show;

namespace {

const QString kSeparator = QStringLiteral("=&");

QStringList listLines(const QByteArray &bytes)
{
    const kivo::ApiListFile list = kivo::apiListFromBytes(bytes, QStringLiteral("GBK"));
    FUZZ_CHECK(list.message.isEmpty() == !list.lines.isEmpty(), show(bytes));
    return list.lines;
}

struct Entry
{
    QStringList fields; // at least five
    QStringList names;
};

// The test call's dictionary: names in form order, values typed per box, the
// multipart "pic" box sent as a picture path; a doubled name sends nothing.
void checkDictionary(const QStringList &names, const QString &method, const QString &detail)
{
    const kivo::TestMethod kind = kivo::testMethod(method);
    const bool multipart = method.toLower() == u"postmul";
    FUZZ_CHECK(multipart == (kind == kivo::TestMethod::PostMul), detail);
    QList<std::pair<QString, QString>> pairs;
    for (qsizetype i = 0; i < names.size(); ++i)
        pairs.append({ names.at(i), QString::number(i) });
    const kivo::TestCallParameters got = kivo::testCallParameters(pairs, kind);

    qsizetype doubled = -1;
    for (qsizetype i = 0; i < names.size() && doubled < 0; ++i)
        if (names.indexOf(names.at(i)) < i)
            doubled = i;
    if (doubled >= 0) {
        FUZZ_CHECK(got.param.isEmpty(), detail);
        FUZZ_CHECK(
            got.message.contains(QStringLiteral("“") + names.at(doubled) + QStringLiteral("”")), detail);
        return;
    }
    FUZZ_CHECK(got.message.isEmpty(), detail);
    FUZZ_CHECK(got.param.keys() == names, detail);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool picture = multipart && names.at(i) == u"pic";
        FUZZ_CHECK(got.param.valueAt(int(i))
                == (picture ? QStringLiteral("pic|unkonw|") : QString()) + QString::number(i),
            detail);
    }
}

// Failures of the regex helper would be messages; the reference must have none.
class NoMessages final : public kivo::UiServices
{
public:
    void showMessage(const QString &text) override { FUZZ_CHECK(false, text); }
    void openInBrowser(const QString &) override { }
    QString getOpenFileName(const kivo::FileDialogOptions &) override { return {}; }
};

void checkFragment(const QString &page)
{
    static NoMessages ui;
    kivo::setUiServices(&ui);
    const QString reference
        = kivo::RegexExtract(page, kivo::documentationPattern(), QStringLiteral("0"), false, false);
    FUZZ_CHECK(kivo::documentationFragment(page) == reference, show(page));
    kivo::setUiServices(nullptr);
}

void checkLine(const QString &line)
{
    const QString detail = QStringLiteral("line %1").arg(show(line));
    FUZZ_CHECK(!line.contains(u'\n'), detail);
    const std::optional<kivo::ApiLine> entry = kivo::parseApiLine(line);
    const QStringList fields = line.split(u'|');
    FUZZ_CHECK(entry.has_value() == (fields.size() >= 5), detail);
    if (!entry)
        return;
    // The five fields exactly, and nothing else of the line but what follows the fifth.
    const QString five = QStringList { entry->title, entry->apiPath, entry->paramTemplate,
        entry->submitMethod, entry->docPath }
                             .join(u'|');
    FUZZ_CHECK(line == five || line.startsWith(five + u'|'), detail);
    const QString &paramTemplate = entry->paramTemplate;
    const QStringList names = kivo::parameterNames(paramTemplate);
    if (paramTemplate.contains(kSeparator))
        FUZZ_CHECK(names.size() == paramTemplate.count(kSeparator) + 1, detail);
    else
        FUZZ_CHECK(names.size() == 1, detail);
    FUZZ_CHECK(names.join(kSeparator) == paramTemplate, detail);
    checkDictionary(names, entry->submitMethod, detail);
}

QString plainText(FuzzedDataProvider &in, size_t maxUnits)
{
    QString text = kivofuzz::pickText(in, maxUnits);
    text.remove(u'|').remove(u'\r').remove(u'\n');
    while (text.contains(kSeparator))
        text.remove(kSeparator);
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
        checkFragment(text);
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
        entry.fields = QStringList { plainText(in, 10), plainText(in, 10), entry.names.join(kSeparator),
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
        const std::optional<kivo::ApiLine> read = kivo::parseApiLine(line);
        const QStringList &want = entries[n].fields;
        const QString where = detail + QStringLiteral("\nline %1").arg(show(line));
        FUZZ_CHECK(read && read->title == want[0] && read->apiPath == want[1]
                && read->paramTemplate == want[2] && read->submitMethod == want[3]
                && read->docPath == want[4],
            where);
        FUZZ_CHECK(kivo::parameterNames(read->paramTemplate) == entries[n].names, where);
    }
    return 0;
}
