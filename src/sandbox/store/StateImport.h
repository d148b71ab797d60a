// SPDX-License-Identifier: MIT
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace sandbox {

class SandboxStore;

// The state.json of an older sandbox, taken into the store once: all of it
// in one transaction, then the file is renamed. A kill before the rename
// imports it again, over rows that are skipped when already there.
class StateImport
{
public:
    explicit StateImport(SandboxStore &store);

    // True when there was nothing to import or all of it was taken in.
    // say() is told that an import is under way.
    bool run(QString *error, const std::function<void(const QString &)> &say);

private:
    // Empty when taken in; otherwise why not, naming the entry.
    QString take(const QJsonObject &root);

    SandboxStore &m_store;
};

} // namespace sandbox
