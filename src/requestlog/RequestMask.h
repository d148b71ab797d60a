// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace kivo {

enum class Sensitivity { None, Token, Secret };

// Values hidden whatever name they stand under, with their kind.
using KnownValues = QList<QPair<QString, Sensitivity>>;

// By a parameter's or member's name: secrets (the consumer secret, token
// secrets, passwords) and tokens (access, request and refresh tokens, the
// verification code, keys handed out by the platform).
Sensitivity sensitivityOf(const QString &name);

// What stands in place of a hidden value: "●●●● (32)".
QString maskShape(qsizetype length);

// The user information of every address in text ("http://user:password@")
// hidden like a secret, whatever is asked for tokens.
QString maskUserInfo(const QString &text);

// Hides secrets always and tokens unless asked to show them, in every text of
// one record: the values of sensitive names (query and form pairs, their
// encoded form inside base strings, JSON members), and every further
// occurrence of those values, however encoded, in any text it is applied to.
class RequestMask
{
public:
    explicit RequestMask(bool showTokens = false);
    bool showsTokens() const { return m_showTokens; }

    // Values known to be sensitive whatever name they stand under (the
    // client's secrets, for instance), whatever their length: a short one is
    // hidden only where it stands as a whole word, not inside other words or
    // numbers.
    void addValue(const QString &value, Sensitivity kind);
    void addValues(const KnownValues &values);
    // Collects the values of sensitive names found in text. Short values are
    // not hunted for in free text: they would hide digits of unrelated numbers.
    void learn(const QString &text);
    // The values of sensitive names in text, as learn finds them.
    static KnownValues namedValues(const QString &text);

    // Every hidden value replaced, however written: as it is, percent-encoded,
    // JSON "\\u" escapes and HTML character references of any of its
    // characters, base64.
    QString apply(const QString &text) const;
    // The value of a parameter as shown: hidden when its name is sensitive.
    QString shownValue(const QString &name, const QString &value) const;

private:
    bool hides(Sensitivity kind) const;
    QString maskNamed(const QString &text) const;
    QString maskBase64(const QString &text) const;
    QString maskValues(const QString &text) const;
    QString maskReading(const QString &text, int reading) const;
    QString rawMasked(QString text) const;

    struct Hidden
    {
        QString form; // one way the value is written
        Sensitivity kind;
        qsizetype length; // of the value itself
        bool wholeWord; // short: hidden only where no letter or digit touches it
    };

    struct Plain
    {
        QStringList cores; // what stands for the value's UTF-8 in any base64 text
        Sensitivity kind;
        qsizetype length;
    };

    bool m_showTokens;
    QList<Hidden> m_values; // every written form, longest first
    QList<Plain> m_plain;
};

} // namespace kivo
