#include "http/HttpClient.h"

#include "common/ScopeExit.h"
#include "http/HttpClientImpl.h"
#include "http/ResponseChecks.h"
#include "http/RetryPolicy.h"
#include "platform/AnsiCodePage.h"

#include <QStringDecoder>

#include <thread>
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

void TZLTHttp::TImpl::ClearResponseHeaders() {
    StatusLine.clear();
    ETag.clear();
    LastModified.clear();
    ContentRange.clear();
}

long TZLTHttp::TImpl::ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(Easy.get(), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

void TZLTHttp::TImpl::FireWorkBegin(std::int64_t AExpected) {
    BodyBegun = true;
    LastReport = TClock::now();
    if (Owner.OnWorkBegin) Owner.OnWorkBegin(&Owner, TWorkMode::wmRead, AExpected);
}

// The final answer, judged once: before the first byte of its body reaches the sink, or
// after the transfer when it brought no body. false: its status is no success, and its
// body (an error page) must not reach the sink.
bool TZLTHttp::TImpl::AnswerBegins() {
    ResponseBegun = true;
    curl_off_t expected = -1;
    curl_easy_getinfo(Easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // Redirect bodies never get here, so this is the final response.
    const TAsked asked{RangeFrom, PartLast, Total};
    const TAnswerHead head{ResponseCode(), expected >= 0 ? static_cast<std::int64_t>(expected) : -1, ContentRange};
    const TAnswerVerdict verdict = JudgeAnswer(asked, head);
    switch (verdict.Kind) {
    case TAnswerKind::Failed: StatusRefused = true; return false;
    case TAnswerKind::PartsNotServed: throw EPartsNotServed(verdict.Problem);
    case TAnswerKind::Refused: throw Exception(verdict.Problem);
    case TAnswerKind::Whole: WholeBodyBegins(head.Declared); break;
    case TAnswerKind::Rest:
    case TAnswerKind::Part: break;
    }
    return true;
}

// An answer without a body never reaches the write callback; it is judged all the same
// (a part where none was asked for is refused with a body or without).
void TZLTHttp::TImpl::AnswerWithoutBody() {
    try {
        AnswerBegins();
    } catch (...) {
        Error = std::current_exception();
    }
}

// false: the transfer ends here.
bool TZLTHttp::TImpl::Body(const char* AData, std::size_t ASize) {
    LastActivity = TClock::now();
    if (!ResponseBegun && !AnswerBegins()) return false;
    // A body without a declared length is cut at the cap as well, before the sink sees
    // more than the cap allows.
    if (Owner.MaxBodyBytes > 0 && Received + static_cast<std::int64_t>(ASize) > Owner.MaxBodyBytes) throw TooLarge();
    if (Sink != nullptr && *Sink) (*Sink)(AData, ASize);
    Received += static_cast<std::int64_t>(ASize);
    RequestReceived += static_cast<std::int64_t>(ASize);
    // libcurl hands over what one read returned, often only a few KiB on a fast link;
    // a work event for each would make a progress display that repaints cost more than
    // the transfer itself.
    if (PartLast < 0 && (Received - Reported >= WorkStepBytes || LastActivity - LastReport >= WorkStepTime)) FireWork();
    return true;
}

// The answer to a request for the whole body, or a server's answer to a resumption that
// starts over (it ignores ranges, or the file changed since).
void TZLTHttp::TImpl::WholeBodyBegins(std::int64_t ADeclared) {
    StartOver();
    Validator = ValidatorOf(ETag, LastModified);
    const bool sizeChanged = BodyBegun && ADeclared != Total;
    Total = ADeclared;
    if (Owner.MaxBodyBytes > 0 && ADeclared > Owner.MaxBodyBytes) throw TooLarge();
    if (BodyBeginCheck != nullptr && *BodyBeginCheck) (*BodyBeginCheck)(ADeclared);
    if (!BodyBegun || sizeChanged) FireWorkBegin(ADeclared > 0 ? ADeclared : 0);
}

// What the sink got is void; the work count goes back with it.
void TZLTHttp::TImpl::StartOver() {
    if (Received == 0) return;
    if (Resume != nullptr && Resume->Restart) Resume->Restart();
    Received = 0;
    FireWork();
}

Exception TZLTHttp::TImpl::TooLarge() const {
    return Exception(QStringLiteral("The answer is larger than the limit of %1 bytes").arg(Owner.MaxBodyBytes));
}

void TZLTHttp::TImpl::FireWork() {
    Reported = Received;
    LastReport = TClock::now();
    if (Owner.OnWork) Owner.OnWork(&Owner, TWorkMode::wmRead, Received);
}

void TZLTHttp::TImpl::Header(const char* AData, std::size_t ASize) {
    LastActivity = TClock::now();
    const QByteArray line(AData, static_cast<qsizetype>(ASize));
    if (line.startsWith("HTTP/")) {
        // Each answer of a redirect chain brings its own headers.
        ClearResponseHeaders();
        StatusLine = line.trimmed();
        return;
    }
    const std::optional<THeaderField> field = ParseHeaderField(line);
    if (!field) return;
    if (field->Name == "etag")
        ETag = field->Value;
    else if (field->Name == "last-modified")
        LastModified = field->Value;
    else if (field->Name == "content-range")
        ContentRange = field->Value;
}

// false: nothing arrived for longer than the stall limit.
bool TZLTHttp::TImpl::Progress(curl_off_t ADownloaded) {
    const TClock::time_point now = TClock::now();
    if (ADownloaded != LastDownloaded) {
        LastDownloaded = ADownloaded;
        LastActivity = now;
    }
    if (now - LastActivity > StallLimit) {
        Stalled = true;
        return false;
    }
    return true;
}

std::size_t TZLTHttp::TImpl::WriteCallback(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept {
    auto* self = static_cast<TImpl*>(AUser);
    try {
        return self->Body(AData, ASize * ACount) ? ASize * ACount : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        self->Error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

std::size_t TZLTHttp::TImpl::HeaderCallback(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept {
    auto* self = static_cast<TImpl*>(AUser);
    try {
        self->Header(AData, ASize * ACount);
        return ASize * ACount;
    } catch (...) {
        self->Error = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

int TZLTHttp::TImpl::ProgressCallback(void* AUser, curl_off_t, curl_off_t ADownloaded, curl_off_t,
                                      curl_off_t) noexcept {
    return static_cast<TImpl*>(AUser)->Progress(ADownloaded) ? 0 : 1;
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
        std::this_thread::sleep_for(policy.PauseBefore(Resumptions));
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
