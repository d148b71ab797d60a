// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class QMovie;

namespace kivo {

// The picture preview: shows a local GIF, JPEG or PNG scaled to fit, or
// nothing. It never fetches anything over the network. A still picture is
// decoded at the size it is shown (again when the view grows), never whole.
class PictureView : public QLabel
{
    Q_OBJECT
public:
    explicit PictureView(QWidget *parent = nullptr);

    // "about:blank" empties the view; a local path (or file: URL) shows that
    // picture. Anything else, or a file that is not a picture, leaves it empty.
    void navigate(const QString &address);

    QString address() const { return m_address; }
    bool hasPicture() const;
    QSize pictureSize() const; // the picture's own size; empty when none
    QSize shownSize() const; // as drawn after scaling to the view
    QSize decodedSize() const { return m_decoded.size(); } // what the view keeps of a still picture

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void clearPicture();
    void rescale();
    QSize roomForPicture() const;
    QSize fitted(const QSize &room) const;
    bool decode(const QSize &target);

    QString m_address;
    QString m_path; // of a still picture
    QByteArray m_format;
    QSize m_size; // its own size
    QPixmap m_decoded; // at the size last needed
    QMovie *m_movie = nullptr;
    QSize m_movieSize;
};

} // namespace kivo
