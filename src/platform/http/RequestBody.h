// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>

namespace kivo {

// One part of a multipart/form-data body as it went out; the content itself
// is not kept.
struct MultipartPart
{
    QString name;
    QString fileName; // empty for a text field
    QString contentType; // empty when the part names none
    qint64 size = 0; // bytes of content
};

// Opens path for reading only when it is a regular file, and gives its size.
// Non-blocking, so a FIFO (or a device) is turned away instead of waiting in
// open() for a writer; the size is that of the file itself, after symlinks.
bool openRegularFile(const QString &path, QFile &file, qint64 &size, QString *why);

// A request body as a sequence of pieces: bytes held here, and files read
// only while the body goes out. Its size is fixed when it is built; a file
// that is no longer that long when it is read ends the request.
class RequestBody
{
public:
    struct Piece
    {
        QByteArray bytes;
        QString path; // null for bytes
        qint64 size = 0;
        bool isFile() const { return !path.isNull(); }
    };

    void appendBytes(const QByteArray &bytes);
    void appendFile(const QString &path, qint64 size);
    qint64 size() const { return m_size; }
    bool hasFiles() const;
    const QList<Piece> &pieces() const { return m_pieces; }

    // What the body holds part by part, for the record of the request, which
    // then never reads the files.
    void setParts(const QList<MultipartPart> &parts) { m_parts = parts; }
    const QList<MultipartPart> &parts() const { return m_parts; }

private:
    QList<Piece> m_pieces;
    qint64 m_size = 0;
    QList<MultipartPart> m_parts;
};

// Reads a body from its start, one piece after the other, a file a slice at a
// time. A file that cannot be read, or is shorter or longer than when the body
// was built, ends the reading: failure() names it, and no byte of a body of
// another length is ever given out as complete.
class RequestBodyReader : public QIODevice
{
public:
    explicit RequestBodyReader(const RequestBody &body, QObject *parent = nullptr);
    ~RequestBodyReader() override;

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_body.size(); }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    // The next bytes, at most max: a slice of a bytes piece (not copied, valid
    // while the body lives) or a file's bytes read into scratch. Empty at the
    // end or on a failure.
    QByteArrayView next(qint64 max, QByteArray &scratch);
    qint64 delivered() const { return m_delivered; }
    bool failed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // Called when reading through QIODevice fails, so its reader (Qt's
    // client) can be stopped instead of waiting for bytes that never come.
    void setOnFailure(std::function<void()> onFailure) { m_onFailure = std::move(onFailure); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    qint64 step(qint64 max, char *target, QByteArray *scratch, const char **from);
    bool openPiece();
    bool finishFile();
    void fail(const QString &why);

    const RequestBody &m_body;
    qsizetype m_piece = 0;
    qint64 m_offset = 0; // within the current piece
    qint64 m_delivered = 0;
    QFile m_file;
    bool m_checked = false; // the current file was found to end where it should
    QString m_failure;
    std::function<void()> m_onFailure;
};

} // namespace kivo
