// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kivo {

// One call of "kivo-cli run" as the reports give it.
struct RunCase
{
    enum class Outcome { Passed, Failed, Refused, Skipped };

    QString title;
    QString apiPath;
    QString method; // the list's submit method as written
    Outcome outcome = Outcome::Passed;
    int status = 0; // 0 when no answer came
    std::optional<qint64> errcode; // a JSON answer's errcode
    qint64 durationMs = 0;
    QString message; // why it failed or was skipped; empty when it passed
    QString hint; // the signature diagnosis of a refusal
};

struct RunSummary
{
    QString list;
    qint64 durationMs = 0;
    QList<RunCase> cases;

    qsizetype count(RunCase::Outcome outcome) const;
};

QString outcomeName(RunCase::Outcome outcome);

// JUnit XML: one suite, a testcase per call, <failure> for a refusal,
// <error> for a call that got no answer, <skipped> for a line without a
// submit method.
QByteArray junitReport(const RunSummary &summary);
// The same as a JSON document.
QByteArray jsonReport(const RunSummary &summary);

} // namespace kivo
