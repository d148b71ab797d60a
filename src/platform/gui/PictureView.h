// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

class QMovie;

namespace kivo {

// The picture preview: shows a local GIF, JPEG or PNG scaled to fit, or
// nothing. It never fetches anything over the network.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void clearPicture();
    void rescale();

    QString m_address;
    QPixmap m_original;
    QMovie *m_movie = nullptr;
    QSize m_movieSize;
};

} // namespace kivo
