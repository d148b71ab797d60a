// SPDX-License-Identifier: MIT
#pragma once

// Module_Comfun: the program's folder and small helpers shared by every layer.

#include <QString>

#include <functional>

namespace kivo {

// The program's directory, without a trailing separator.
QString AppDir();
// Tests only: a folder of their own instead of the program's (empty restores it).
void setAppDirForTests(const QString &dir);

// length characters from 'd'..'z' and '0'..'9'; empty when length < 1.
QString RandomNonce(int length);
// Tests only: a fixed nonce source (nullptr restores the random one).
void setNonceSource(std::function<QString(int)> source);

// Seconds since 1970-01-01 00:00:00 UTC, from Clock::now(), as decimal text.
QString OAuthTimestamp();

// Base64 (with "=" padding) of HMAC-SHA1 over the UTF-8 bytes of key and data.
QString HmacSha1Base64(const QString &key, const QString &data);

// Whole file decoded in charset ("GB2312", which reads as GBK, when empty),
// first two bytes skipped.
// Shows "文件" + path + "无法被打开，请检查是否存在!" and returns "" when unreadable.
QString ReadTextFile(const QString &path, const QString &charset);

} // namespace kivo
