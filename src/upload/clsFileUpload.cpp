#include "upload/clsFileUpload.h"
#include <stdexcept>
namespace kivo {
clsFileUpload::clsFileUpload() {}
void clsFileUpload::vbsUpload() { throw std::logic_error("not implemented yet"); }
bool clsFileUpload::SaveRemoteFile2Bin(const QString &, QByteArray &) { throw std::logic_error("not implemented yet"); }
QString clsFileUpload::makeBoundary() { throw std::logic_error("not implemented yet"); }
QByteArray clsFileUpload::BuildBody(const QString &, const Dictionary &) { throw std::logic_error("not implemented yet"); }
QString clsFileUpload::BuildTextHeader(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
QString clsFileUpload::BuildFileHeader(const QString &, const QString &, const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
void clsFileUpload::PrepareUpload() { throw std::logic_error("not implemented yet"); }
void clsFileUpload::SendUpload(const QString &, const Dictionary &) { throw std::logic_error("not implemented yet"); }
void clsFileUpload::PostBody(const QString &, QByteArray, const QString &) { throw std::logic_error("not implemented yet"); }
bool clsFileUpload::ReadFileBytes(const QString &, QByteArray &) { throw std::logic_error("not implemented yet"); }
}
