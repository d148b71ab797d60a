#pragma once

#include "inspector/RequestRecord.h"

#include <QList>

#include <optional>

namespace kivo {

// Notes that the code preparing a request leaves just before it goes out, for
// the request record, which takes them when that request starts.

// What the signing step signed. Taken by the first request whose address (as
// opened) begins with the endpoint it signed: a fetch that runs between the
// signing and its request (a url item of a signed picture post) leaves it.
void noteSigning(const SigningDetails &details);
std::optional<SigningDetails> takeSigningNoteFor(const QString &openedUrl);
void dropSigningNote();

// The content size of each part of the multipart body the uploader built, so
// the record can step over a large picture instead of searching through it.
// Checked against the body's bytes: a note that does not fit is not used.
void noteBodyParts(const QList<qint64> &contentSizes);
QList<qint64> takeBodyPartsNote();

} // namespace kivo
