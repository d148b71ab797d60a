// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <stdexcept>

namespace kivo {

// The program's own failures (a request that could not be made, a parameter
// dictionary refused, ...): one type to catch, one text to show.
class KivoError : public std::runtime_error
{
public:
    explicit KivoError(const QString &description);
    QString description() const { return m_description; }

private:
    QString m_description;
};

// No platform address is built in: an action whose address setting is empty
// names it instead of sending anything.
void requireSetting(const QString &key, const QString &value);

} // namespace kivo
