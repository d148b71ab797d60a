// SPDX-License-Identifier: MIT
#include "platform/gui/PictureView.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMovie>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace kivo {

namespace {

// A local path for the address, or empty when it names nothing on this disk.
QString localPath(const QString &address)
{
    if (address.startsWith(u"file:"_s, Qt::CaseInsensitive))
        return QUrl(address).toLocalFile();
    if (QFileInfo(address).isAbsolute())
        return address;
    // Relative paths and other schemes end here, about:blank among them, and navigate then leaves
    // the view empty.
    return {};
}

} // namespace

PictureView::PictureView(QWidget *parent)
    : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    navigate(u"about:blank"_s);
}

void PictureView::navigate(const QString &address)
{
    m_address = address;
    // Runs before the checks below, so an address that fails leaves no earlier picture standing.
    clearPicture();
    const QString path = localPath(address);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;

    QImageReader reader(path);
    // Goes by the bytes, not the suffix: a PNG named .jpg still loads.
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    // A GIF with a single frame is read as a still picture further down.
    if (format == "gif" && reader.supportsAnimation() && reader.imageCount() > 1) {
        m_movie = new QMovie(path, format, this);
        if (m_movie->isValid()) {
            // The first frame has to be decoded before its size is known. It is kept now, because
            // later frames come out at the size rescale sets.
            m_movie->jumpToFrame(0);
            m_movieSize = m_movie->currentImage().size();
            setMovie(m_movie);
            rescale();
            m_movie->start();
            return;
        }
        delete m_movie;
        m_movie = nullptr;
    }
    const QImage image = reader.read();
    if (image.isNull())
        return;
    m_original = QPixmap::fromImage(image);
    rescale();
}

// The picture follows the view's size, never the other way round.
QSize PictureView::sizeHint() const
{
    return { 240, 180 };
}

QSize PictureView::minimumSizeHint() const
{
    return { 32, 32 };
}

bool PictureView::hasPicture() const
{
    return !m_original.isNull() || m_movie;
}

QSize PictureView::pictureSize() const
{
    if (m_movie)
        return m_movieSize;
    return m_original.isNull() ? QSize() : m_original.size();
}

QSize PictureView::shownSize() const
{
    if (m_movie)
        return m_movie->scaledSize();
    return pixmap().size();
}

void PictureView::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    rescale();
}

void PictureView::clearPicture()
{
    if (m_movie) {
        m_movie->stop();
        delete m_movie;
        m_movie = nullptr;
    }
    m_movieSize = {};
    m_original = {};
    clear();
}

void PictureView::rescale()
{
    const QSize room = contentsRect().size();
    // No room yet; the next resizeEvent tries again.
    if (room.isEmpty())
        return;
    const QSize own = pictureSize();
    if (own.isEmpty())
        return;
    // Small pictures stay at their own size; large ones shrink to fit.
    const QSize target = own.width() <= room.width() && own.height() <= room.height()
        ? own
        : own.scaled(room, Qt::KeepAspectRatio);
    // A 400 x 100 picture in a room of 200 x 200 gets 200 x 50. Stills are scaled from m_original
    // each time, so repeated resizing does not blur them.
    if (m_movie)
        m_movie->setScaledSize(target);
    else if (!m_original.isNull())
        setPixmap(m_original.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace kivo
