// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dictionary.h"
#include "platform/RequestBody.h"
#include "platform/SigningDetails.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kivo {

// clsFileUpload, the picture post's sender. One multipart/form-data upload: fill the fields, call vbsUpload,
// read c_strResponseText. Failures are appended to c_strErrMsg (CRLF + description).
class clsFileUpload
{
public:
    clsFileUpload();

    QString c_strDestURL;
    QString c_strFileName;
    QString c_strFieldName = QStringLiteral("file");
    QString c_strBoundary;
    QString c_strContentType = QStringLiteral("application/upload");
    Dictionary *c_param = nullptr;
    QString c_strResponseText;
    bool c_boolPrepared = false;
    QString c_strErrMsg;
    std::optional<SigningDetails> signing; // what the caller signed, carried by the post

    void vbsUpload();
    // True when the last vbsUpload (or BuildBody) could not build the body, sent
    // nothing or got no answer; c_strErrMsg says why.
    bool uploadFailed() const { return m_failed; }
    bool SaveRemoteFile2Bin(const QString &RemoteFileUrl, QByteArray &RemoteFileCon);

    // "---------------------------" + lower-case hex of DDHHMMSS of Clock::now().
    static QString makeBoundary();

    // Exposed for tests; the uploader is their only production caller. The
    // body's text parts are bytes, its pictures files read as it goes out;
    // its parts are described for the record.
    RequestBody BuildBody(const QString &boundary, const Dictionary &params);
    static QString BuildTextHeader(const QString &field, const QString &boundaryText);
    static QString BuildFileHeader(
        const QString &field, const QString &file, const QString &contentType, const QString &boundaryText);

private:
    void PrepareUpload();
    void SendUpload(const QString &url, const Dictionary &params);
    void PostBody(const QString &url, const RequestBody &body, const QString &boundary);
    // The size of a picture that can be sent; false and why when it cannot.
    static bool checkPicture(const QString &path, qint64 &size, QString *why);
    void reportFailure(const QString &description); // CRLF + description, and failed

    bool m_failed = false;
};

} // namespace kivo
