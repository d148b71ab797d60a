// SPDX-License-Identifier: MIT
#include "platform/system/Dictionary.h"

namespace kivo {

// Keeps entries in insertion order in a list, with a hash from key to list position for lookups;
// each change must leave both in agreement. Construction goes through add(), so a repeated key
// throws.
Dictionary::Dictionary(std::initializer_list<Entry> entries)
{
    for (const Entry &e : entries)
        add(e.key, e.value);
}

void Dictionary::add(const QString &key, const QString &value)
{
    if (m_index.contains(key))
        throw DictionaryError(QStringLiteral("参数“%1”已经存在。").arg(key));
    // Taken before the append, the size is the new entry's position.
    m_index.insert(key, int(m_entries.size()));
    m_entries.append({ key, value });
}

QString Dictionary::value(const QString &key) const
{
    const auto it = m_index.constFind(key);
    return it == m_index.constEnd() ? QString() : m_entries.at(*it).value;
}

void Dictionary::remove(const QString &key)
{
    const auto it = m_index.constFind(key);
    if (it == m_index.constEnd())
        return;
    m_entries.removeAt(*it);
    // Later entries have moved down: without B, C of A, B, C sits at 1, not 2.
    reindex();
}

void Dictionary::removeAll()
{
    m_entries.clear();
    m_index.clear();
}

QStringList Dictionary::keys() const
{
    QStringList result;
    result.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        result.append(e.key);
    return result;
}

void Dictionary::reindex()
{
    m_index.clear();
    for (int i = 0; i < m_entries.size(); ++i)
        m_index.insert(m_entries.at(i).key, i);
}

} // namespace kivo
