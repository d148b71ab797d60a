// SPDX-License-Identifier: MIT
#include "cli/RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Turns the finished calls of one run into text, once as JUnit XML and once as JSON. Both writers
// walk the cases in list order and take their totals from RunSummary::count, so totals and entries
// come from the same data. They share outcomeName for the outcome's wording, while times differ:
// the XML gives seconds through this helper, 1500 ms becoming "1.500", and the JSON keeps
// milliseconds. Nothing here changes the summary or writes a file; the caller gets the bytes.
QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 3);
}

} // namespace

// Goes through the whole list on each call and stores nothing, so the result stays right when
// cases are added later; an empty list gives 0.
qsizetype RunSummary::count(RunCase::Outcome outcome) const
{
    return std::count_if(
        cases.begin(), cases.end(), [outcome](const RunCase &c) { return c.outcome == outcome; });
}

// These words go into both reports, as "result" in the JSON and as "type" in the XML, so a changed
// word changes both formats. A value outside the enum gives an empty string.
QString outcomeName(RunCase::Outcome outcome)
{
    switch (outcome) {
    case RunCase::Outcome::Passed:
        return u"passed"_s;
    case RunCase::Outcome::Failed:
        return u"failed"_s;
    case RunCase::Outcome::Refused:
        return u"refused"_s;
    case RunCase::Outcome::Skipped:
        return u"skipped"_s;
    }
    return {};
}

QByteArray junitReport(const RunSummary &summary)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(u"testsuites"_s);
    xml.writeAttribute(u"name"_s, u"kivo-cli run"_s);
    const QString tests = QString::number(summary.cases.size());
    // JUnit's words cross over here: Refused counts as a failure and Failed as an error. Five
    // calls with two passed and one of each other outcome give tests 5, failures 1, errors 1,
    // skipped 1.
    const QString failures = QString::number(summary.count(RunCase::Outcome::Refused));
    const QString errors = QString::number(summary.count(RunCase::Outcome::Failed));
    const QString skipped = QString::number(summary.count(RunCase::Outcome::Skipped));
    xml.writeAttribute(u"tests"_s, tests);
    xml.writeAttribute(u"failures"_s, failures);
    xml.writeAttribute(u"errors"_s, errors);
    xml.writeAttribute(u"time"_s, seconds(summary.durationMs));
    // The writer takes attributes only right after a start element, so those of testsuites must
    // all be written before this child opens.
    xml.writeStartElement(u"testsuite"_s);
    xml.writeAttribute(u"name"_s, summary.list);
    xml.writeAttribute(u"tests"_s, tests);
    xml.writeAttribute(u"failures"_s, failures);
    xml.writeAttribute(u"errors"_s, errors);
    xml.writeAttribute(u"skipped"_s, skipped);
    xml.writeAttribute(u"time"_s, seconds(summary.durationMs));
    for (const RunCase &c : summary.cases) {
        xml.writeStartElement(u"testcase"_s);
        xml.writeAttribute(u"name"_s, c.title);
        xml.writeAttribute(u"classname"_s, c.apiPath);
        xml.writeAttribute(u"time"_s, seconds(c.durationMs));
        QString detail = c.message;
        if (!c.hint.isEmpty())
            detail += (detail.isEmpty() ? QString() : u"\n"_s) + c.hint;
        // A refusal is a failed check, a call without an answer an error.
        const QString problem = c.outcome == RunCase::Outcome::Refused ? u"failure"_s
            : c.outcome == RunCase::Outcome::Failed                    ? u"error"_s
            : c.outcome == RunCase::Outcome::Skipped                   ? u"skipped"_s
                                                                       : QString();
        // A passed case has no problem name and stays a testcase without a child element.
        if (!problem.isEmpty()) {
            xml.writeStartElement(problem);
            xml.writeAttribute(u"message"_s, c.message);
            if (c.outcome != RunCase::Outcome::Skipped) {
                xml.writeAttribute(u"type"_s, outcomeName(c.outcome));
                xml.writeCharacters(detail);
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

QByteArray jsonReport(const RunSummary &summary)
{
    QJsonArray calls;
    for (const RunCase &c : summary.cases) {
        QJsonObject call { { u"title"_s, c.title }, { u"path"_s, c.apiPath }, { u"method"_s, c.method },
            { u"result"_s, outcomeName(c.outcome) }, { u"status"_s, c.status },
            { u"durationMs"_s, double(c.durationMs) }, { u"message"_s, c.message }, { u"hint"_s, c.hint } };
        // The optional is tested for presence, not value: an errcode of 0 is written as 0, and a
        // missing one as null, so the key is there either way.
        call.insert(u"errcode"_s, c.errcode ? QJsonValue(double(*c.errcode)) : QJsonValue());
        calls.append(call);
    }
    const QJsonObject totals { { u"calls"_s, double(summary.cases.size()) },
        { u"passed"_s, double(summary.count(RunCase::Outcome::Passed)) },
        { u"refused"_s, double(summary.count(RunCase::Outcome::Refused)) },
        { u"failed"_s, double(summary.count(RunCase::Outcome::Failed)) },
        { u"skipped"_s, double(summary.count(RunCase::Outcome::Skipped)) } };
    const QJsonObject root { { u"list"_s, summary.list }, { u"durationMs"_s, double(summary.durationMs) },
        { u"totals"_s, totals }, { u"calls"_s, calls } };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace kivo
