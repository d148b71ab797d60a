/*
 * Keeps one note of part sizes per thread; taking it leaves it empty.
 */
#include "inspector/RequestNotes.h"

namespace kivo {

namespace {
thread_local QList<qint64> t_partSizes;
} // namespace

void noteBodyParts(const QList<qint64> &contentSizes)
{
    t_partSizes = contentSizes;
}

QList<qint64> takeBodyPartsNote()
{
    return std::exchange(t_partSizes, {});
}

} // namespace kivo
