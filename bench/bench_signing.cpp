// SPDX-License-Identifier: MIT
// The signing of signed calls alone, as httpGet1 signs: clsKivo's
// signParameters on a new parameter dictionary each time (a fresh nonce and
// timestamp, sorted, encoded, HMAC-SHA1), in a fresh process, the first
// signature included. Beside it, in the same run, a minimal signer doing the
// same work with a byte-ordered map, Qt's percent-encoding and Qt's HMAC.
//
//   bench_signing [signatures (1000)]
//
// Goal: at most 10 us a signature (mean). Exit status 1 when it is missed, 2
// when the bench cannot run.

#include "BenchSupport.h"

#include "client/clsKivo.h"
#include "platform/system/Dictionary.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <cstdio>
#include <map>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr double kGoalUs = 10;

// The parameters of a typical signed call, before the OAuth ones.
void fill(kivo::Dictionary &param, int i)
{
    param.add(u"format"_s, u"json"_s);
    param.add(u"content"_s, u"基准测试 bench %1"_s.arg(i));
    param.add(u"clientip"_s, u"127.0.0.1"_s);
}

// The reference: the same base string and signature, written plainly.
QByteArray minimalSignature(const QByteArray &endpoint, int i)
{
    std::map<QByteArray, QByteArray> params {
        { "format", "json" },
        { "content", QUrl::toPercentEncoding(u"基准测试 bench %1"_s.arg(i)) },
        { "clientip", "127.0.0.1" },
        { "oauth_consumer_key", "801000271" },
        { "oauth_nonce", "n" + QByteArray::number(i) },
        { "oauth_signature_method", "HMAC-SHA1" },
        { "oauth_timestamp", QByteArray::number(QDateTime::currentSecsSinceEpoch()) },
        { "oauth_token", "0123456789abcdef0123456789abcdef" },
        { "oauth_version", "1.0" },
    };
    QByteArray query;
    for (const auto &[name, value] : params)
        query += (query.isEmpty() ? "" : "&") + name + '=' + value;
    const QByteArray base = "GET&" + QUrl::toPercentEncoding(QString::fromLatin1(endpoint)) + '&'
        + QUrl::toPercentEncoding(QString::fromLatin1(query));
    const QByteArray signature = QMessageAuthenticationCode::hash(
        base, "4f3b0c5e7d2a9b8c1e6f0a3d5b7c9e2f&fedcba9876543210fedcba9876543210", QCryptographicHash::Sha1)
                                     .toBase64();
    return query + "&oauth_signature=" + QUrl::toPercentEncoding(QString::fromLatin1(signature));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    kivo::clsKivo client;
    client.c_baseUrl = u"http://127.0.0.1:8080/api/{0}"_s;
    client.c_App_Key = u"801000271"_s;
    client.c_App_Secret = u"4f3b0c5e7d2a9b8c1e6f0a3d5b7c9e2f"_s;
    client.c_access_token = u"0123456789abcdef0123456789abcdef"_s;
    client.c_access_token_secret = u"fedcba9876543210fedcba9876543210"_s;

    std::vector<double> ours, theirs;
    qsizetype length = 0; // used, so that nothing is optimised away
    QElapsedTimer whole, each;
    whole.start();
    for (int i = 0; i < count; ++i) {
        each.start();
        kivo::Dictionary param;
        fill(param, i);
        QString fullUrl;
        kivo::SigningDetails signing;
        const QString query
            = client.signParameters(kivo::clsKivo::SignedCall::Get, u"t/add"_s, param, fullUrl, signing);
        ours.push_back(double(each.nsecsElapsed()) / 1e3);
        length += query.size();
        if (i == 0 && !query.contains(u"oauth_signature="_s)) {
            std::fprintf(stderr, "no signature in %s\n", qUtf8Printable(query));
            return 2;
        }
    }
    const double oursTotalMs = double(whole.nsecsElapsed()) / 1e6;
    whole.start();
    for (int i = 0; i < count; ++i) {
        each.start();
        length += minimalSignature("http://127.0.0.1:8080/api/t/add", i).size();
        theirs.push_back(double(each.nsecsElapsed()) / 1e3);
    }
    const double theirsTotalMs = double(whole.nsecsElapsed()) / 1e6;

    const double mean = oursTotalMs * 1e3 / count;
    const double refMean = theirsTotalMs * 1e3 / count;
    const bool met = mean <= kGoalUs;
    std::printf(
        "signParameters, %d signatures in a fresh process: %.1f ms, %.2f us each (first %.1f us, median "
        "%.2f us); minimal signer %.2f us each (median %.2f us): %.2f x (goal <= %.0f us each): %s "
        "[%lld]\n",
        count, oursTotalMs, mean, ours.front(), benchsupport::median(ours), refMean,
        benchsupport::median(theirs), mean / refMean, kGoalUs, met ? "met" : "MISSED", (long long)length);
    std::printf("RESULT signing count=%d mean_us=%.2f first_us=%.1f median_us=%.2f ref_mean_us=%.2f "
                "ref_median_us=%.2f ratio=%.2f\n",
        count, mean, ours.front(), benchsupport::median(ours), refMean, benchsupport::median(theirs),
        mean / refMean);
    return met ? 0 : 1;
}
