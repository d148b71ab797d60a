#pragma once

#include "platform/Dictionary.h"

#include <QByteArray>
#include <QString>

namespace kivo {

// One multipart/form-data upload: fill the fields, call vbsUpload, read
// c_strResponseText. Failures are appended to c_strErrMsg (CRLF + description).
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

    void vbsUpload();
    // True when the last vbsUpload sent nothing or got no answer; c_strErrMsg says why.
    bool uploadFailed() const { return m_failed; }
    bool SaveRemoteFile2Bin(const QString &RemoteFileUrl, QByteArray &RemoteFileCon);

    // "---------------------------" + lower-case hex of DDHHMMSS of Clock::now().
    static QString makeBoundary();

    // Exposed for tests; the uploader is their only production caller.
    QByteArray BuildBody(const QString &boundary, const Dictionary &params);
    static QString BuildTextHeader(const QString &field, const QString &boundaryText);
    static QString BuildFileHeader(const QString &field, const QString &file,
                                   const QString &contentType, const QString &boundaryText);

private:
    void PrepareUpload();
    void SendUpload(const QString &url, const Dictionary &params);
    void PostBody(const QString &url, QByteArray body, const QString &boundary);
    bool ReadFileBytes(const QString &path, QByteArray &buffer); // appends to buffer

    bool m_failed = false; // set when the body could not be built or the POST got no answer
};

} // namespace kivo
