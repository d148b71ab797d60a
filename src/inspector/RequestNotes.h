#pragma once

#include "inspector/RequestRecord.h"

#include <QList>

namespace kivo {

// A note that the code preparing a request leaves just before it goes out, for
// the request record, which takes it when that request starts.

// The content size of each part of the multipart body the uploader built, so
// the record can step over a large picture instead of searching through it.
// Checked against the body's bytes: a note that does not fit is not used.
void noteBodyParts(const QList<qint64> &contentSizes);
QList<qint64> takeBodyPartsNote();

} // namespace kivo
