#include "platform/XmlHttp.h"
namespace kivo {
HttpError::HttpError(const QString &d) : std::runtime_error(d.toStdString()), m_description(d) {}
XmlHttp::XmlHttp() = default;
XmlHttp::~XmlHttp() = default;
void XmlHttp::open(const QString &, const QString &) { throw std::logic_error("not implemented yet"); }
void XmlHttp::setRequestHeader(const QByteArray &, const QByteArray &) { throw std::logic_error("not implemented yet"); }
void XmlHttp::send() { throw std::logic_error("not implemented yet"); }
void XmlHttp::send(const QString &) { throw std::logic_error("not implemented yet"); }
void XmlHttp::sendBytes(QByteArray) { throw std::logic_error("not implemented yet"); }
QString XmlHttp::responseText() const { throw std::logic_error("not implemented yet"); }
const QByteArray &XmlHttp::responseBody() const { return m_response; }
int XmlHttp::status() const { return m_status; }
void XmlHttp::setTimeoutSeconds(int) {}
int XmlHttp::timeoutSeconds() { return 60; }
void XmlHttp::setObserver(RequestObserver *) {}
bool XmlHttp::busy() { return false; }
void XmlHttp::abortRunning() {}
void XmlHttp::execute(const QByteArray *) { throw std::logic_error("not implemented yet"); }
QByteArray wireAddress(const QString &) { throw std::logic_error("not implemented yet"); }
}
