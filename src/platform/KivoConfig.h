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
    QString oauth2Host = QStringLiteral("https://open.t.qq.com");
    QString docRoot = QStringLiteral("http://wiki.open.t.qq.com");
    QString codePage = QStringLiteral("GBK");

    qint64 maxAnswerBytes() const { return qint64(maxAnswerMB) << 20; }

    // Reads the optional keys from the section of the file; oauth2Host defaults
    // to the scheme and host of baseUrl when that is set.
    static KivoConfig load(const QString &iniPath, const QString &section);
};

const KivoConfig &kivoConfig();
void setKivoConfig(const KivoConfig &config);

} // namespace kivo
