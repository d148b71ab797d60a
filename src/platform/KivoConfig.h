#pragma once

#include <QString>

namespace kivo {

// Optional keys of our own in the settings section. Read with the profile
// reader directly, so a first start still creates exactly the sixteen keys.
struct KivoConfig
{
    int timeoutSeconds = 60;
    // Answers (and pictures read for an upload) above this many MB are refused:
    // one message instead of running out of memory.
    int maxAnswerMB = 256;
    // No platform is built in: both come from baseUrl when not set.
    QString oauth2Host;
    QString docRoot;
    QString codePage = QStringLiteral("GBK");

    qint64 maxAnswerBytes() const { return qint64(maxAnswerMB) << 20; }

    // Reads the optional keys from the section of the file; oauth2Host and
    // docRoot default to the scheme and host of baseUrl, or stay empty.
    static KivoConfig load(const QString &iniPath, const QString &section);
};

const KivoConfig &kivoConfig();
void setKivoConfig(const KivoConfig &config);

} // namespace kivo
