/*
 * Addresses in three forms: one to show, with any user name or password removed, one encoded for
 * libcurl, and a test for HTTPS. DisplayUrl scans the authority by hand when QUrl cannot parse it.
 */
#include "http/Addresses.h"

#include "common/Errors.h"

#include <QUrl>

namespace zlt::http {

QString DisplayUrl(const QString& AURL) {
    const QUrl url(AURL);
    if (url.isValid() && !url.userInfo().isEmpty()) return url.toDisplayString(QUrl::RemoveUserInfo);
    // An address that does not parse may still hold a password: whatever stands before the
    // last "@" of its authority goes.
    const qsizetype scheme = AURL.indexOf(QLatin1String("://"));
    if (scheme < 0) return AURL;
    const qsizetype start = scheme + 3;
    qsizetype end = start;
    while (end < AURL.size() && AURL[end] != u'/' && AURL[end] != u'?' && AURL[end] != u'#') ++end;
    const qsizetype at = AURL.lastIndexOf(u'@', end - 1);
    if (at < start) return AURL;
    return AURL.left(start) + AURL.mid(at + 1);
}

QByteArray EncodedUrl(const QString& AURL) {
    bool ascii = true;
    for (const QChar c : AURL) ascii = ascii && c.unicode() < 0x80;
    // Pure ASCII goes through unchanged, so QUrl neither rewrites nor rejects it.
    if (ascii) return AURL.toLatin1();
    const QUrl url(AURL);
    if (!url.isValid()) throw Exception(QStringLiteral("Malformed address %1: %2").arg(AURL, url.errorString()));
    return url.toEncoded();
}

bool IsHttps(const QByteArray& AUrl) { return AUrl.left(6).toLower() == "https:"; }

} // namespace zlt::http
