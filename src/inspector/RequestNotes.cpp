#include "inspector/RequestNotes.h"

namespace kivo {

namespace {
thread_local std::optional<SigningDetails> t_signing;
thread_local QList<qint64> t_partSizes;
} // namespace

void noteSigning(const SigningDetails &details)
{
    t_signing = details;
}

std::optional<SigningDetails> takeSigningNoteFor(const QString &openedUrl)
{
    if (!t_signing || t_signing->endpoint.isEmpty() || !openedUrl.startsWith(t_signing->endpoint))
        return std::nullopt;
    return std::exchange(t_signing, std::nullopt);
}

void dropSigningNote()
{
    t_signing.reset();
}

void noteBodyParts(const QList<qint64> &contentSizes)
{
    t_partSizes = contentSizes;
}

QList<qint64> takeBodyPartsNote()
{
    return std::exchange(t_partSizes, {});
}

} // namespace kivo
