// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace kivo {

// Optional keys of our own in the settings section. Read with the profile
// reader directly, so a first start still creates exactly the sixteen keys.
struct KivoConfig
{
    int timeoutSeconds = 60;
    // Answers above this many MB are refused: one message instead of running
    // out of memory.
    int maxAnswerMB = 256;
    // Pictures above this many MB are not sent; 0: any size (they are read
    // from the file as they go out, so memory does not limit them).
    int maxPictureMB = 0;
    // No platform is built in: both come from baseUrl when not set.
    QString oauth2Host;
    QString docRoot;
    QString codePage = QStringLiteral("GBK");
    // A private authority's certificates (PEM) that https answers may be
    // signed by, besides the system's; empty: the system's only.
    QString caFile;

    qint64 maxAnswerBytes() const { return qint64(maxAnswerMB) << 20; }
    qint64 maxPictureBytes() const { return qint64(maxPictureMB) << 20; } // 0: no cap

    // Reads the optional keys from the section of the file; oauth2Host and
    // docRoot default to the scheme and host of baseUrl, or stay empty.
    static KivoConfig load(const QString &iniPath, const QString &section);
};

const KivoConfig &kivoConfig();
void setKivoConfig(const KivoConfig &config);

} // namespace kivo
