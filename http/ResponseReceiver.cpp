// The answer as it arrives: libcurl's callbacks hand over its headers, its body and the
// transfer's progress; the answer is judged once, before its body reaches the sink.

#include "common/Answering.h"
#include "http/HttpClientImpl.h"
#include "http/ResponseChecks.h"

#include <optional>

namespace zlt::http {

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
    if (StallLimit.count() > 0 && now - LastActivity > StallLimit) {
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
    auto* self = static_cast<TImpl*>(AUser);
    try {
        KeepAnswering();
    } catch (...) {
        // The system asked the program to end: the transfer ends at once, never tried again.
        self->Error = std::current_exception();
        return 1;
    }
    return self->Progress(ADownloaded) ? 0 : 1;
}

} // namespace zlt::http
