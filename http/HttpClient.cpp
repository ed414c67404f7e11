#include "http/HttpClient.h"

#include "common/Answering.h"
#include "common/ScopeExit.h"
#include "http/HttpClientImpl.h"
#include "http/ResponseChecks.h"
#include "http/RetryPolicy.h"
#include "platform/AnsiCodePage.h"

#include <QStringDecoder>

#include <utility>

namespace zlt::http {

TZLTHttp::TImpl::TImpl(TZLTHttp& AOwner) : Owner(AOwner) {
    EnsureCurlGlobalInit();
    Easy.reset(curl_easy_init());
    if (!Easy) throw Exception(QStringLiteral("Cannot create an HTTP client (curl_easy_init failed)"));
}

void TZLTHttp::TImpl::BeginTransfer(const TSink* ASink, const TBodyBegin* ABodyBegin, const TResume* AResume) {
    Sink = ASink;
    BodyBeginCheck = ABodyBegin;
    Resume = AResume;
    BodyBegun = false;
    Received = 0;
    Reported = 0;
    Total = -1;
    Validator.clear();
    Resumptions = 0;
    RangeFrom = 0;
}

void TZLTHttp::TImpl::BeginRequest() {
    Error = nullptr;
    ResponseBegun = false;
    StatusRefused = false;
    Stalled = false;
    ClearResponseHeaders();
    LastDownloaded = 0;
    RequestReceived = 0;
    LastActivity = TClock::now();
    ErrorBuffer[0] = '\0';
}

namespace {

// The transport failures that leave a body cut short; anything else (a refused certificate, a
// malformed address, too many redirects) another try would only repeat.
bool BrokeOff(CURLcode AResult) {
    switch (AResult) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_COULDNT_CONNECT: return true;
    default: return false;
    }
}

} // namespace

void TZLTHttp::TImpl::Perform(const QString& AURL, const TSink* ASink, const TBodyBegin* ABodyBegin,
                              const TResume* AResume) {
    Owner.FResponseCode = 0;
    Owner.FContentType.clear();
    const QString shownUrl = DisplayUrl(AURL);
    const QString verb = HeadOnly ? QStringLiteral("HEAD") : QStringLiteral("GET");
    const auto failure = [&shownUrl, &verb](const QString& AReason) {
        return Exception(QStringLiteral("%1 %2 failed: %3").arg(verb, shownUrl, AReason));
    };
    if (AURL.trimmed().isEmpty()) throw failure(QStringLiteral("the address is empty"));
    const QByteArray url = EncodedUrl(AURL);
    BeginTransfer(ASink, ABodyBegin, AResume);
    RequestUntilWhole(url, failure, AResume);
    // The work begin event has fired by now: an answer with a body or without one was judged,
    // and announced, in AnswerBegins.
    if (Received != Reported) FireWork();
}

void TZLTHttp::TImpl::PerformPart(const QString& AURL, std::int64_t AFirst, std::int64_t ALast, const TSink& ASink,
                                  const TResume& AResume) {
    Owner.FResponseCode = 0;
    Owner.FContentType.clear();
    const QString shownUrl = DisplayUrl(AURL);
    const auto failure = [&shownUrl](const QString& AReason) {
        return Exception(QStringLiteral("GET %1 failed: %2").arg(shownUrl, AReason));
    };
    if (AFirst < 0 || ALast < AFirst) throw failure(QStringLiteral("no bytes %1-%2 to ask for").arg(AFirst).arg(ALast));
    const QByteArray url = EncodedUrl(AURL);
    BeginTransfer(&ASink, nullptr, &AResume);
    const TScopeExit whole([this] {
        PartFirst = 0;
        PartLast = -1;
        RangeFrom = 0;
    });
    PartFirst = RangeFrom = AFirst;
    PartLast = ALast;
    RequestUntilWhole(url, failure, &AResume);
    // A part whose answer declared no length ends where the server closed it.
    if (Received != ALast - AFirst + 1)
        throw failure(
            QStringLiteral("the part of bytes %1-%2 ended after %3 bytes").arg(AFirst).arg(ALast).arg(Received));
}

void TZLTHttp::TImpl::RequestUntilWhole(const QByteArray& AUrl, const TFailure& AFailure, const TResume* AResume) {
    const TRetryPolicy policy = AResume != nullptr ? TRetryPolicy{AResume->MaxResumptions, AResume->BackoffMs}
                                                   : TRetryPolicy{};
    Deadline = TClock::now() + std::chrono::milliseconds(Owner.TransferTimeoutMs);
    for (;;) {
        const QString cause = Request(AUrl, AFailure);
        if (cause.isEmpty()) return;
        const std::int64_t whole = PartLast >= 0 ? PartLast - PartFirst + 1 : Total;
        switch (policy.Judge(Resumptions, RequestReceived, whole)) {
        case TRetryPolicy::TVerdict::NoTriesLeft: throw AFailure(cause);
        case TRetryPolicy::TVerdict::NotWorth:
            throw AFailure(QStringLiteral("%1 (after %2 bytes of this try: not worth trying again)")
                               .arg(cause)
                               .arg(RequestReceived));
        case TRetryPolicy::TVerdict::Again: break;
        }
        ++Resumptions;
        const std::int64_t offset = PrepareNextTry();
        if (AResume->Resuming) AResume->Resuming(offset, cause);
        PauseAnswering(static_cast<unsigned>(policy.PauseBefore(Resumptions).count()));
    }
}

std::int64_t TZLTHttp::TImpl::PrepareNextTry() {
    if (PartLast >= 0) {
        // A part is never started over: the next try asks for the bytes still missing.
        RangeFrom = PartFirst + Received;
        return RangeFrom;
    }
    // Without a validator nothing tells the rest of this file from the rest of another.
    RangeFrom = Validator.isEmpty() ? 0 : Received;
    if (RangeFrom == 0) StartOver();
    return RangeFrom;
}

QString TZLTHttp::TImpl::Request(const QByteArray& AUrl, const TFailure& AFailure) {
    CURL* easy = Easy.get();
    // The headers must outlive the transfer; the share is detached on every path, so that a
    // cookie store released between requests is never touched again.
    TCurlHeaders headers;
    struct TDetachShare {
        CURL* Easy;
        ~TDetachShare() { curl_easy_setopt(Easy, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr)); }
    } detach{easy};

    Configure(AUrl, headers);
    BeginRequest();
    const CURLcode result = curl_easy_perform(easy);
    if (result == CURLE_OK && !ResponseBegun && !Error) AnswerWithoutBody();

    Owner.FResponseCode = static_cast<std::int32_t>(ResponseCode());
    const char* contentType = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr)
        Owner.FContentType = QString::fromLatin1(contentType);

    if (Error) std::rethrow_exception(std::exchange(Error, nullptr));

    const bool statusFailed = StatusRefused ||
                              (result == CURLE_OK && (Owner.FResponseCode < 200 || Owner.FResponseCode > 299));
    if (statusFailed) {
        // The server's own status line, as HTTP clients traditionally report it.
        const QString line = QString::fromLatin1(StatusLine);
        throw Exception(line.isEmpty() ? QStringLiteral("HTTP/1.1 %1").arg(Owner.FResponseCode) : line);
    }
    if (result == CURLE_OK && !Stalled) {
        if (!HeadOnly && Total >= 0 && Received != Total)
            throw AFailure(QStringLiteral("the body ended after %1 of %2 bytes").arg(Received).arg(Total));
        return {};
    }
    // libcurl counts the time left from its own start, a moment after the deadline was set.
    if (result == CURLE_OPERATION_TIMEDOUT && Owner.TransferTimeoutMs > 0 &&
        TClock::now() + std::chrono::milliseconds(100) >= Deadline)
        throw AFailure(QStringLiteral("the transfer took longer than its limit of %1 s")
                           .arg(Owner.TransferTimeoutMs / 1000.0, 0, 'g', 6));
    const QString cause = Stalled ? QStringLiteral("no data received for %1 ms").arg(Owner.StallTimeoutMs)
                          : ErrorBuffer[0] != '\0' ? QString::fromUtf8(ErrorBuffer)
                                                   : QString::fromUtf8(curl_easy_strerror(result));
    // Broken off mid-body: the answer was a success and its body stopped. A later try may
    // also fail before any answer, the server still coming back.
    const bool answered = Owner.FResponseCode >= 200 && Owner.FResponseCode <= 299;
    if ((Stalled || BrokeOff(result)) && (answered || Resumptions > 0)) return cause;
    throw AFailure(cause);
}

TZLTHttp::TZLTHttp(QObject* AOwner)
    : TComponent(AOwner), ConnectTimeoutMs(TZLTHttpDefaults::Instance().ConnectTimeoutMs),
      StallTimeoutMs(TZLTHttpDefaults::Instance().StallTimeoutMs),
      LowSpeedBytesPerSecond(TZLTHttpDefaults::Instance().LowSpeedBytesPerSecond),
      LowSpeedSeconds(TZLTHttpDefaults::Instance().LowSpeedSeconds),
      MaxBodyBytes(TZLTHttpDefaults::Instance().MaxBodyBytes),
      TransferTimeoutMs(TZLTHttpDefaults::Instance().TransferTimeoutMs), CaFile(TZLTHttpDefaults::Instance().CaFile),
      FImpl(std::make_unique<TImpl>(*this)) {}

TZLTHttp::~TZLTHttp() = default;

void TZLTHttp::Get(const QString& AURL, const TSink& ASink, const TBodyBegin& ABodyBegin) {
    FImpl->Perform(AURL, &ASink, &ABodyBegin, nullptr);
}

void TZLTHttp::Download(const QString& AURL, const TSink& ASink, const TBodyBegin& ABodyBegin, const TResume& AResume) {
    FImpl->Perform(AURL, &ASink, &ABodyBegin, &AResume);
}

void TZLTHttp::GetPart(const QString& AURL, std::int64_t AFirst, std::int64_t ALast, const TSink& ASink,
                       const TResume& AResume) {
    FImpl->PerformPart(AURL, AFirst, ALast, ASink, AResume);
}

std::int32_t TZLTHttp::Resumptions() const { return FImpl->Resumptions; }

namespace {
// Thrown by the probe's sink at the first byte: the answer is known, the rest is not wanted.
struct TProbeAnswered {};
} // namespace

void TZLTHttp::Probe(const QString& AURL) {
    // Nothing of the package is transferred: the host's progress stays where it is.
    auto workBegin = std::exchange(OnWorkBegin, nullptr);
    auto work = std::exchange(OnWork, nullptr);
    const TScopeExit restore([&] {
        FImpl->HeadOnly = false;
        OnWorkBegin = std::move(workBegin);
        OnWork = std::move(work);
    });
    FImpl->HeadOnly = true;
    try {
        FImpl->Perform(AURL, nullptr, nullptr, nullptr);
        return;
    } catch (const Exception&) {
        if (FResponseCode != 405 && FResponseCode != 501) throw;
    }
    FImpl->HeadOnly = false;
    try {
        Get(AURL, [](const char*, std::size_t) { throw TProbeAnswered{}; });
    } catch (const TProbeAnswered&) {}
}

QByteArray TZLTHttp::GetBytes(const QString& AURL) {
    QByteArray body;
    Get(AURL, [&body](const char* AData, std::size_t ASize) { body.append(AData, static_cast<qsizetype>(ASize)); });
    return body;
}

QString TZLTHttp::GetText(const QString& AURL) {
    const QByteArray body = GetBytes(AURL);
    const QByteArray charset = CharsetOf(FContentType);
    // Windows-1252 is the system's ANSI code page and has its own table here: Qt built
    // without ICU (as on Windows) does not know the name.
    if (charset.compare("windows-1252", Qt::CaseInsensitive) == 0 ||
        charset.compare("cp1252", Qt::CaseInsensitive) == 0)
        return platform::FromAnsi(body);
    // HTTP's default for text is ISO-8859-1; a charset this platform does not know falls
    // back to it as well rather than losing the answer.
    QStringDecoder decoder(charset.isEmpty() ? "ISO-8859-1" : charset.constData());
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Latin1);
    return decoder.decode(body);
}

std::unique_ptr<TZLTHttp> CreatePlatformHttpClient() {
    auto client = std::make_unique<TZLTHttp>(nullptr);
    client->HandleRedirects = true;
    client->UserAgent.clear();
    client->Accept.clear();
    client->UseSystemProxy = true;
    return client;
}

} // namespace zlt::http
