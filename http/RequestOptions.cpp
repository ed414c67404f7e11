#include "http/Addresses.h"
#include "http/HttpClientImpl.h"
#include "platform/Certificates.h"

#include <QFile>

#include <algorithm>
#include <chrono>

namespace zlt::http {

namespace {

long SslVersionOption(const TZLTSslHandler* AHandler) {
    constexpr long openEnded = CURL_SSLVERSION_MAX_DEFAULT;
    if (AHandler == nullptr) return long{CURL_SSLVERSION_TLSv1_2} | openEnded;
    auto minimum = [](TSSLVersion AVersion) -> long {
        switch (AVersion) {
        case TSSLVersion::sslvTLSv1: return CURL_SSLVERSION_TLSv1_0;
        case TSSLVersion::sslvTLSv1_1: return CURL_SSLVERSION_TLSv1_1;
        case TSSLVersion::sslvTLSv1_2: return CURL_SSLVERSION_TLSv1_2;
        case TSSLVersion::sslvTLSv1_3: return CURL_SSLVERSION_TLSv1_3;
        }
        return CURL_SSLVERSION_TLSv1_2;
    };
    auto maximum = [](TSSLVersion AVersion) -> long {
        switch (AVersion) {
        case TSSLVersion::sslvTLSv1: return CURL_SSLVERSION_MAX_TLSv1_0;
        case TSSLVersion::sslvTLSv1_1: return CURL_SSLVERSION_MAX_TLSv1_1;
        case TSSLVersion::sslvTLSv1_2: return CURL_SSLVERSION_MAX_TLSv1_2;
        case TSSLVersion::sslvTLSv1_3: return CURL_SSLVERSION_MAX_TLSv1_3;
        }
        return CURL_SSLVERSION_MAX_DEFAULT;
    };
    return minimum(AHandler->MinVersion()) | (AHandler->OpenEnded() ? openEnded : maximum(AHandler->MaxVersion()));
}

} // namespace

void TZLTHttp::TImpl::Configure(const QByteArray& AUrl, TCurlHeaders& AHeaders) {
    // Every request starts from libcurl's defaults, so nothing of an earlier request's
    // settings lingers; live connections and the session cache survive the reset.
    curl_easy_reset(Easy.get());
    ConfigureProtocol(AUrl);
    ConfigureCallbacks();
    ConfigureHeaders(AHeaders);
    ConfigureProxy();
    ConfigureCookies();
    ConfigureTls();
    ConfigureLimits();
}

void TZLTHttp::TImpl::ConfigureProtocol(const QByteArray& AUrl) {
    Set(CURLOPT_ERRORBUFFER, ErrorBuffer);
    Set(CURLOPT_URL, AUrl.constData());
    Set(CURLOPT_NOSIGNAL, 1L);
    Set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may keep or raise the scheme, never lower it: a package asked for over HTTPS
    // must not arrive over plain HTTP.
    Set(CURLOPT_REDIR_PROTOCOLS_STR, IsHttps(AUrl) ? "https" : "http,https");
    Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    Set(CURLOPT_FOLLOWLOCATION, Owner.HandleRedirects ? 1L : 0L);
    if (HeadOnly) Set(CURLOPT_NOBODY, 1L);
    Set(CURLOPT_MAXREDIRS, static_cast<long>(Owner.RedirectMaximum < 0 ? -1 : Owner.RedirectMaximum));
}

void TZLTHttp::TImpl::ConfigureCallbacks() {
    // Larger socket reads; the write callback still gets at most 16 KiB at a time, which is
    // why the work events are batched.
    Set(CURLOPT_BUFFERSIZE, 512L * 1024L);
    Set(CURLOPT_WRITEFUNCTION, &TImpl::WriteCallback);
    Set(CURLOPT_WRITEDATA, this);
    Set(CURLOPT_HEADERFUNCTION, &TImpl::HeaderCallback);
    Set(CURLOPT_HEADERDATA, this);
}

void TZLTHttp::TImpl::ConfigureHeaders(TCurlHeaders& AHeaders) {
    // An empty value removes the header; libcurl would otherwise send "Accept: */*" itself.
    AHeaders.Append("Accept:" + (Owner.Accept.isEmpty() ? QByteArray() : " " + Owner.Accept.toUtf8()));
    if (Owner.UserAgent.isEmpty())
        AHeaders.Append("User-Agent:");
    else
        Set(CURLOPT_USERAGENT, Owner.UserAgent.toUtf8().constData());
    if (!Owner.ContentEncoding.isEmpty()) AHeaders.Append("Content-Encoding: " + Owner.ContentEncoding.toUtf8());
    if (PartLast >= 0) {
        AHeaders.Append("Range: bytes=" + QByteArray::number(RangeFrom) + '-' + QByteArray::number(PartLast));
    } else if (RangeFrom > 0) {
        AHeaders.Append("Range: bytes=" + QByteArray::number(RangeFrom) + '-');
        AHeaders.Append("If-Range: " + Validator);
    }
    Set(CURLOPT_HTTPHEADER, AHeaders.Get());
}

void TZLTHttp::TImpl::ConfigureProxy() {
    // Only the settings of this client decide about a proxy; the environment's http_proxy
    // and no_proxy do not, unless the client takes the system's proxy.
    const TkvProxyParams& proxy = Owner.ProxyParams;
    const bool ownProxy = proxy.UseProxy && !proxy.Server.isEmpty();
    if (!ownProxy) {
        // nullptr: libcurl reads the environment; "": no proxy at all.
        const char* const setting = Owner.UseSystemProxy ? nullptr : "";
        Set(CURLOPT_NOPROXY, setting);
        Set(CURLOPT_PROXY, setting);
        return;
    }
    Set(CURLOPT_NOPROXY, "");
    Set(CURLOPT_PROXY, proxy.Server.toUtf8().constData());
    Set(CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    if (proxy.Port > 0) Set(CURLOPT_PROXYPORT, static_cast<long>(proxy.Port));
    Set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    Set(CURLOPT_PROXYUSERNAME, proxy.Username.toUtf8().constData());
    Set(CURLOPT_PROXYPASSWORD, proxy.Password.toUtf8().constData());
}

void TZLTHttp::TImpl::ConfigureCookies() {
    // Without a store no cookie of an earlier response travels with this request. The store's
    // share is detached after every request anyway; clearing the handle's own jar keeps that
    // true whatever libcurl's engine did on its own.
    if (Owner.FCookieManager) {
        Set(CURLOPT_SHARE, static_cast<CURLSH*>(Owner.FCookieManager->Share()));
        Set(CURLOPT_COOKIEFILE, "");
    } else {
        Set(CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
        Set(CURLOPT_COOKIELIST, "ALL");
    }
}

void TZLTHttp::TImpl::ConfigureTls() {
    const TZLTSslHandler* handler = Owner.FIOHandler.data();
    Set(CURLOPT_SSL_VERIFYPEER, 1L);
    Set(CURLOPT_SSL_VERIFYHOST, 2L);
    Set(CURLOPT_SSLVERSION, SslVersionOption(handler));
    // CAINFO replaces libcurl's default bundle; the system's certificate folder (CAPATH)
    // stays in force beside it, so a private CA is trusted in addition to the system's.
    const QString caFile = handler != nullptr && !handler->CaFile.isEmpty() ? handler->CaFile : Owner.CaFile;
    if (!caFile.isEmpty())
        SetCaBundle(caFile);
    else if (const QString bundle = platform::DefaultCaBundle(); !bundle.isEmpty())
        SetCaBundle(bundle);
}

void TZLTHttp::TImpl::SetCaBundle(const QString& AFile) {
    // Read here, by its name as the system spells it: libcurl would open a Windows name through
    // the ANSI code page, which lacks most of the letters a folder's name may hold.
    QFile file(AFile);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bundle = file.readAll();
        curl_blob blob{bundle.data(), static_cast<std::size_t>(bundle.size()), CURL_BLOB_COPY};
        Set(CURLOPT_CAINFO_BLOB, &blob);
        return;
    }
    // libcurl names the file it cannot read.
    Set(CURLOPT_CAINFO, AFile.toLocal8Bit().constData());
}

void TZLTHttp::TImpl::ConfigureLimits() {
    if (Owner.ConnectTimeoutMs > 0) Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Owner.ConnectTimeoutMs));
    // What is left of the whole transfer's time, at least a millisecond (0 would mean none).
    if (Owner.TransferTimeoutMs > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        Set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left, 1)));
    }
    // A body that drips (a byte now and then, never long enough apart for the stall guard)
    // is ended by libcurl's own average-speed check.
    if (Owner.LowSpeedBytesPerSecond > 0 && Owner.LowSpeedSeconds > 0) {
        Set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(Owner.LowSpeedBytesPerSecond));
        Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(Owner.LowSpeedSeconds));
    }
    // The stall guard: checked in the progress callback, which libcurl calls at least once a
    // second even when nothing arrives, so it ends a stalled transfer within a second of the
    // limit; libcurl's own low-speed check only works in whole seconds over a sliding
    // average, which would let a burst before the stall hide it for several seconds.
    StallLimit = std::chrono::milliseconds(std::max(Owner.StallTimeoutMs, 0));
    // The callback also lets the window answer the system while the transfer blocks its thread.
    Set(CURLOPT_NOPROGRESS, 0L);
    Set(CURLOPT_XFERINFOFUNCTION, &TImpl::ProgressCallback);
    Set(CURLOPT_XFERINFODATA, this);
}

} // namespace zlt::http
