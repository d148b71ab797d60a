// SPDX-License-Identifier: MIT
#include "client/SettingsBinding.h"

#include "modules/Module_Comfun.h"
#include "modules/Module_ini.h"
#include "platform/Profile.h"
#include "platform/SettingsLocation.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <exception>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// Moves settings between the ini file and the client through one ordered table that pairs each key
// with a pointer to a clsKivo field. Loading walks the whole table; saving takes only its tail
// from index 7, oauth_token, so a key inserted ahead of that entry has to move kFirstToken as
// well. Failed writes, whether reported or thrown, end up in an UnsavedSettings whose key list,
// not its reason, tells whether something was left out.
constexpr qsizetype kFirstToken = 7;

const std::pair<QString clsKivo::*, QString clsKivo::*> kTokenPairs[] = {
    { &clsKivo::c_oauth_token, &clsKivo::c_oauth_token_secret },
    { &clsKivo::c_access_token, &clsKivo::c_access_token_secret },
};

const QString kCustomPicKey = u"customPicPATH"_s;

// One write; a failure lands in unsaved with the first reason given.
void write(const QString &key, const QString &value, UnsavedSettings &unsaved)
{
    QString error;
    bool written = false;
    // A write can fail by returning false or by throwing. After a throw written is still false, so
    // both ways reach the same report below.
    try {
        written = SetIniValue(settingsSection(), key, value, &error);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (written)
        return;
    unsaved.keys.append(key);
    if (unsaved.reason.isEmpty())
        unsaved.reason = error;
}

} // namespace

const QList<SettingBinding> &settingBindings()
{
    static const QList<SettingBinding> list = {
        { u"baseUrl"_s, &clsKivo::c_baseUrl },
        { u"request_tokenUrl"_s, &clsKivo::c_request_tokenUrl },
        { u"authorizeUrl"_s, &clsKivo::c_authorizeUrl },
        { u"tokenUrl"_s, &clsKivo::c_tokenUrl },
        { u"App_Key"_s, &clsKivo::c_App_Key },
        { u"App_Secret"_s, &clsKivo::c_App_Secret },
        { u"redirect_uri"_s, &clsKivo::c_redirect_uri },
        { u"oauth_token"_s, &clsKivo::c_oauth_token },
        { u"oauth_token_secret"_s, &clsKivo::c_oauth_token_secret },
        { u"oauth_verifier"_s, &clsKivo::c_oauth_verifier },
        { u"access_token"_s, &clsKivo::c_access_token },
        { u"access_token_secret"_s, &clsKivo::c_access_token_secret },
        { u"accesstoken2_0"_s, &clsKivo::c_accesstoken2_0 },
        { u"refreshtoken2_0"_s, &clsKivo::c_refreshtoken2_0 },
        { u"expiretime2_0"_s, &clsKivo::c_expiretime2_0 },
        { u"getTokenTime"_s, &clsKivo::c_getTokenTime },
    };
    return list;
}

QList<SettingBinding> tokenBindings()
{
    return settingBindings().mid(kFirstToken);
}

namespace {

// The settings key a field is loaded from and written to.
QString keyOf(QString clsKivo::*field)
{
    for (const SettingBinding &s : settingBindings()) {
        if (s.field == field)
            return s.key;
    }
    return {};
}

} // namespace

void loadSettings(clsKivo &client)
{
    // All keys are read before any field changes.
    QList<IniValue> values;
    for (const SettingBinding &s : settingBindings())
        values.append(readIniValue(settingsSection(), s.key, QString()));
    client.m_partlyRead.clear();
    for (qsizetype i = 0; i < settingBindings().size(); ++i) {
        const SettingBinding &s = settingBindings().at(i);
        client.*(s.field) = values.at(i).value;
        if (!values.at(i).whole)
            client.m_partlyRead.insert(s.key, values.at(i).value);
    }
}

UnsavedSettings saveTokens(const clsKivo &client)
{
    UnsavedSettings unsaved;
    // A token and its secret sign only together: when the file cannot hold
    // one of them (a line break or NUL from an answer), neither is written.
    QStringList heldBack;
    for (const auto &[token, secret] : kTokenPairs) {
        const QString &tokenValue = client.*(token);
        const QString &secretValue = client.*(secret);
        if (Profile::canHold(tokenValue) && Profile::canHold(secretValue))
            continue;
        const QString tokenKey = keyOf(token);
        const QString secretKey = keyOf(secret);
        heldBack << tokenKey << secretKey;
        if (unsaved.reason.isEmpty())
            unsaved.reason = u"%1 的值含有换行符或 NUL 字符：%2 和 %3 是一对，都没有写入。"_s.arg(
                Profile::canHold(tokenValue) ? secretKey : tokenKey, tokenKey, secretKey);
    }

    // One replacement of the file: two instances closing at once leave one
    // instance's set whole, never a mix that no longer signs.
    QList<std::pair<QString, QString>> tokens;
    for (const SettingBinding &s : tokenBindings()) {
        const QString &value = client.*(s.field);
        // Read cut (or not at all) and not changed since: writing it back
        // would lose what the reading left out.
        const auto partly = client.m_partlyRead.constFind(s.key);
        if (partly != client.m_partlyRead.cend() && *partly == value)
            continue;
        if (!heldBack.contains(s.key))
            tokens.append({ s.key, value });
    }
    QStringList unwritten;
    QString reason;
    try {
        if (!tokens.isEmpty())
            unwritten = SetIniValues(settingsSection(), tokens, &reason);
    } catch (const std::exception &e) {
        for (const auto &token : tokens)
            unwritten.append(token.first);
        reason = QString::fromUtf8(e.what());
    }
    unsaved.keys = heldBack + unwritten;
    if (unsaved.reason.isEmpty())
        unsaved.reason = reason;
    if (unsaved.keys.isEmpty())
        unsaved.reason.clear();
    return unsaved;
}

QString unsavedSettingsMessage(const UnsavedSettings &unsaved)
{
    QString text = u"设置文件"_s + QDir::toNativeSeparators(iniPath()) + u"无法写入，以下项目未保存："_s
        + unsaved.keys.join(u", "_s);
    if (!unsaved.reason.isEmpty())
        text += u"\n"_s + unsaved.reason;
    return text;
}

QString customPicPath()
{
    // Beside an installed binary lie only the program's files: the user's
    // pictures are where to start looking.
    QString start = AppDir();
    if (SettingsLocation::isInstalledLayout(start)) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        // The platform can name a pictures folder that does not exist on disk, so it is used only
        // when it really is a directory.
        start = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    }
    return GetIniValue(settingsSection(), kCustomPicKey, start);
}

UnsavedSettings setCustomPicPath(const QString &path)
{
    UnsavedSettings unsaved;
    write(kCustomPicKey, path, unsaved);
    return unsaved;
}

} // namespace kivo
