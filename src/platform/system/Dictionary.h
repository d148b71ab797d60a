// SPDX-License-Identifier: MIT
#pragma once

#include "platform/system/KivoError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace kivo {

// Raised when a key is added twice; callers that accept outside input catch it.
class DictionaryError : public KivoError
{
public:
    using KivoError::KivoError;
};

// The ordered parameter dictionary: insertion order kept, keys unique under
// exact (case-sensitive) comparison.
class Dictionary
{
public:
    struct Entry
    {
        QString key;
        QString value;
    };

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    void add(const QString &key, const QString &value); // throws DictionaryError
    int count() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString &key) const { return m_index.contains(key); }
    QString keyAt(int i) const { return m_entries.at(i).key; }
    QString valueAt(int i) const { return m_entries.at(i).value; }
    QString value(const QString &key) const;
    void remove(const QString &key);
    void removeAll();
    QStringList keys() const;
    const QList<Entry> &entries() const { return m_entries; }

private:
    void reindex();

    QList<Entry> m_entries;
    QHash<QString, int> m_index;
};

} // namespace kivo
