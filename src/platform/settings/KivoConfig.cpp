// SPDX-License-Identifier: MIT
#include "platform/settings/KivoConfig.h"

#include "platform/settings/Profile.h"

#include <QStringEncoder>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

KivoConfig &current()
{
    static KivoConfig config;
    return config;
}

// Longer limits would overflow the millisecond timers they end up in.
constexpr int kMaxTimeoutSeconds = 24 * 60 * 60;
constexpr int kMaxAnswerMb = 1 << 20;

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// "scheme://host[:port]" of an address template, or "" when it has none.
QString originOf(const QString &urlTemplate)
{
    QString text = urlTemplate;
    const QUrl url(text.replace(u"{0}"_s, QString()).trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

} // namespace

KivoConfig KivoConfig::load(const QString &iniPath, const QString &section)
{
    auto value = [&](const QString &key) { return Profile::read(iniPath, section, key).value.trimmed(); };
    KivoConfig config;

    bool ok = false;
    const int seconds = value(u"timeoutSeconds"_s).toInt(&ok);
    if (ok && seconds > 0)
        config.timeoutSeconds = qMin(seconds, kMaxTimeoutSeconds);

    // Below 1 MB no answer worth reading fits; above 1 TB the cap protects nothing.
    const int megabytes = value(u"maxAnswerMB"_s).toInt(&ok);
    if (ok && megabytes > 0)
        config.maxAnswerMB = qMin(megabytes, kMaxAnswerMb);

    const int pictureMegabytes = value(u"maxPictureMB"_s).toInt(&ok);
    if (ok && pictureMegabytes > 0)
        config.maxPictureMB = qMin(pictureMegabytes, kMaxAnswerMb);

    const QString origin = originOf(value(u"baseUrl"_s));
    const QString host = withoutTrailingSlashes(value(u"oauth2Host"_s));
    config.oauth2Host = host.isEmpty() ? origin : host;
    const QString root = withoutTrailingSlashes(value(u"docRoot"_s));
    config.docRoot = root.isEmpty() ? origin : root;

    // An unknown code page would turn every converted text into nothing.
    if (const QString codePage = value(u"codePage"_s);
        !codePage.isEmpty() && QStringEncoder(codePage.toLatin1().constData()).isValid())
        config.codePage = codePage;

    config.caFile = value(u"caFile"_s);

    return config;
}

const KivoConfig &kivoConfig()
{
    return current();
}

void setKivoConfig(const KivoConfig &config)
{
    current() = config;
}

} // namespace kivo
