#pragma once

#include <QByteArray>
#include <QString>

namespace zlt::http {

// The address as messages and records show it: without any user name or password in it.
QString DisplayUrl(const QString& AURL);

// The address as libcurl wants it: ASCII as given (libcurl judges it), anything else
// percent-encoded as UTF-8. Throws Exception for such an address that does not parse.
QByteArray EncodedUrl(const QString& AURL);

// Whether the encoded address AUrl asks for HTTPS, in any letter case.
bool IsHttps(const QByteArray& AUrl);

} // namespace zlt::http
