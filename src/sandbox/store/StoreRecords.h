// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace sandbox {

// What the store keeps, row by row.
struct App
{
    QString key;
    QString secret;
    QString name;
};

struct RequestToken
{
    // The platform forgets a request token not authorized within this time,
    // and an authorized one not exchanged within the longer one.
    static constexpr qint64 kAuthorizeSeconds = 15 * 60;
    static constexpr qint64 kExchangeSeconds = 60 * 60;

    QString token;
    QString secret;
    QString consumerKey;
    QString callback;
    QString verifier; // set when the user authorizes
    qint64 issued = 0;

    bool expiredAt(qint64 now) const
    {
        return now - issued > (verifier.isEmpty() ? kAuthorizeSeconds : kExchangeSeconds);
    }
};

struct AccessToken
{
    QString token;
    QString secret;
    QString consumerKey;
    qint64 issued = 0;
};

struct OAuth2Token
{
    // An expired token is still known this long, so a call with it hears
    // "expired" rather than "unknown".
    static constexpr qint64 kKeptExpiredSeconds = 7 * 24 * 60 * 60;

    QString token;
    QString refreshToken;
    QString consumerKey;
    QString accessToken;
    qint64 issued = 0;
    qint64 lifetime = 0;

    bool expiredAt(qint64 now) const { return now - issued > lifetime; }
};

struct Post
{
    QString id;
    QString text;
    qint64 time = 0;
    QString from; // name of the application that posted it
    QString clientIp;
    QString picture; // file name in the picture folder, empty for a text post
    QString pictureType; // its content type
};

// Which posts a timeline page holds, newest first.
struct PostPage
{
    enum class From { Newest, OlderThan, NewerThan };
    From from = From::Newest;
    qint64 time = 0; // of OlderThan and NewerThan
    bool picturesOnly = false;
    int count = 20;
};

} // namespace sandbox
