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
    clearPicture();
    const QString path = localPath(address);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;

    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format == "gif" && reader.supportsAnimation() && reader.imageCount() > 1) {
        m_movie = new QMovie(path, format, this);
        if (m_movie->isValid()) {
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
    // Only the header now: the picture is decoded at the size it is shown,
    // never whole, so that any size of picture costs what the view costs.
    QSize own = reader.size();
    if (!own.isValid()) {
        const QImage probe = reader.read(); // a format whose header does not tell
        if (probe.isNull())
            return;
        own = probe.size();
    }
    m_path = path;
    m_format = format;
    m_size = own;
    if (!decode(fitted(roomForPicture()))) {
        clearPicture();
        return;
    }
    rescale();
}

QSize PictureView::roomForPicture() const
{
    const QSize room = contentsRect().size();
    return room.isEmpty() ? sizeHint() : room;
}

// Small pictures stay at their own size; large ones shrink to fit.
QSize PictureView::fitted(const QSize &room) const
{
    const QSize own = pictureSize();
    if (own.width() <= room.width() && own.height() <= room.height())
        return own;
    return own.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool PictureView::decode(const QSize &target)
{
    QImageReader reader(m_path, m_format);
    if (target != m_size)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return false;
    m_decoded = QPixmap::fromImage(std::move(image));
    return true;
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
    return !m_decoded.isNull() || m_movie;
}

QSize PictureView::pictureSize() const
{
    return m_movie ? m_movieSize : m_size;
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
    m_path.clear();
    m_format.clear();
    m_size = {};
    m_decoded = {};
    clear();
}

void PictureView::rescale()
{
    const QSize room = contentsRect().size();
    if (room.isEmpty() || pictureSize().isEmpty())
        return;
    const QSize target = fitted(room);
    if (m_movie) {
        m_movie->setScaledSize(target);
        return;
    }
    if (m_decoded.isNull())
        return;
    // A larger view gets a sharper decode; a smaller one a smaller copy of it.
    if (target.width() > m_decoded.width() || target.height() > m_decoded.height())
        decode(target);
    setPixmap(m_decoded.size() == target
            ? m_decoded
            : m_decoded.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace kivo
