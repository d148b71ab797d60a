// SPDX-License-Identifier: MIT
#pragma once

#include "requestlog/RecordText.h"
#include "requestlog/RequestRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kivo {

// Records as an HTTP Archive (HAR 1.2), the format browsers' developer tools
// and API tools read. Every text is masked as the panel shows it: secrets
// never, tokens only when showTokens. A multipart body is its parts, the file
// described (name, type, size), not read again. records: oldest first.
QByteArray harDocument(const QList<const RequestRecord *> &records, const KnownValues &known, bool showTokens,
    const QString &creatorVersion);

// Writes document into dir as stem.har, or stem-2.har, stem-3.har, ... when
// that name is taken: never over another file. Readable by its owner only.
// Returns the path written; empty, with why, when none could be.
QString writeNewHarFile(
    const QString &dir, const QString &stem, const QByteArray &document, QString *problem);

// Writes document to path, readable by its owner only; false with why.
bool writeHarFile(const QString &path, const QByteArray &document, QString *problem);

} // namespace kivo
