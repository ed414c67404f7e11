#pragma once

// The client's private state and steps, shared by the files of its roles: HttpClient.cpp (the
// transfer and its tries), ResponseReceiver.cpp (the answer as it arrives) and
// RequestOptions.cpp (a request's libcurl options). Never included outside http/.

#include "http/Curl.h"
#include "http/HttpClient.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

namespace zlt::http {

struct TZLTHttp::TImpl {
    using TClock = std::chrono::steady_clock;
    using TFailure = std::function<Exception(const QString&)>;
    static constexpr std::int64_t WorkStepBytes = 512 * 1024;
    static constexpr TClock::duration WorkStepTime = std::chrono::milliseconds(100);

    explicit TImpl(TZLTHttp& AOwner);

    TZLTHttp& Owner;
    TCurlEasy Easy;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    // State of the running transfer, over all its tries.
    const TSink* Sink = nullptr;
    const TBodyBegin* BodyBeginCheck = nullptr;
    const TResume* Resume = nullptr;
    bool BodyBegun = false;    // the work begin event has fired
    std::int64_t Received = 0; // bytes of the body handed to the sink: where a resumption goes on
    std::int64_t Reported = 0; // the count of the last work event
    std::int64_t Total = -1;   // the whole body's size, -1 while unknown
    QByteArray Validator;      // what identifies the file begun: its strong ETag or Last-Modified
    std::int32_t Resumptions = 0;
    bool HeadOnly = false;            // a HEAD request: the answer's headers alone
    TClock::time_point Deadline;      // of the whole transfer
    std::int64_t RequestReceived = 0; // bytes of the body this request delivered
    std::int64_t PartFirst = 0;       // the first byte of a part asked for
    std::int64_t PartLast = -1;       // the last byte of a part asked for; -1: the body to its end

    // State of the running request.
    std::exception_ptr Error;   // thrown inside a callback, rethrown after the transfer
    std::int64_t RangeFrom = 0; // the first byte asked for; 0: the whole body
    bool ResponseBegun = false;
    bool StatusRefused = false; // the final status is not 2xx: the body is not delivered
    bool Stalled = false;
    TClock::time_point LastReport;
    QByteArray StatusLine;
    QByteArray ETag;
    QByteArray LastModified;
    QByteArray ContentRange;
    TClock::time_point LastActivity;
    curl_off_t LastDownloaded = 0;
    TClock::duration StallLimit{};

    // The transfer and its tries (HttpClient.cpp).
    void BeginTransfer(const TSink* ASink, const TBodyBegin* ABodyBegin, const TResume* AResume);
    void BeginRequest();
    void Perform(const QString& AURL, const TSink* ASink, const TBodyBegin* ABodyBegin, const TResume* AResume);
    void PerformPart(const QString& AURL, std::int64_t AFirst, std::int64_t ALast, const TSink& ASink,
                     const TResume& AResume);
    // Requests until the body is whole; after a request that broke off, the retry policy
    // decides whether another goes on from where it broke. Throws the last failure.
    void RequestUntilWhole(const QByteArray& AUrl, const TFailure& AFailure, const TResume* AResume);
    // Where the next try goes on from, told to the caller: the byte after the last received,
    // or 0 when the body starts over.
    std::int64_t PrepareNextTry();
    // One request of the transfer. Empty when it delivered the rest of the body; the cause when
    // it broke off in a way that another try may mend. Throws every other failure.
    QString Request(const QByteArray& AUrl, const TFailure& AFailure);

    // The answer as it arrives, from libcurl's callbacks (ResponseReceiver.cpp).
    void ClearResponseHeaders();
    long ResponseCode() const;
    bool AnswerBegins();
    void AnswerWithoutBody();
    bool Body(const char* AData, std::size_t ASize);
    void WholeBodyBegins(std::int64_t ADeclared);
    void StartOver();
    Exception TooLarge() const;
    void FireWorkBegin(std::int64_t AExpected);
    void FireWork();
    void Header(const char* AData, std::size_t ASize);
    bool Progress(curl_off_t ADownloaded);
    static std::size_t WriteCallback(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept;
    static std::size_t HeaderCallback(char* AData, std::size_t ASize, std::size_t ACount, void* AUser) noexcept;
    static int ProgressCallback(void* AUser, curl_off_t, curl_off_t ADownloaded, curl_off_t, curl_off_t) noexcept;

    // The request's settings, one concern at a time; each throws when libcurl refuses one
    // (RequestOptions.cpp).
    template <typename TValue>
    void Set(CURLoption AOption, TValue AValue) {
        const CURLcode result = curl_easy_setopt(Easy.get(), AOption, AValue);
        if (result != CURLE_OK) throw CurlError(QStringLiteral("Cannot configure the HTTP request"), result);
    }
    void Configure(const QByteArray& AUrl, TCurlHeaders& AHeaders);
    void ConfigureProtocol(const QByteArray& AUrl); // address, schemes, HTTP version, redirects
    void ConfigureCallbacks();                      // where the headers and the body go
    void ConfigureHeaders(TCurlHeaders& AHeaders);  // Accept, User-Agent, Content-Encoding, Range
    void ConfigureProxy();
    void ConfigureCookies();
    void ConfigureTls();
    void SetCaBundle(const QString& AFile);
    void ConfigureLimits(); // connection, low-speed and stall time-outs
};

} // namespace zlt::http
