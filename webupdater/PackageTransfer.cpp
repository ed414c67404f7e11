/*
 * Runs one package download through the client. The body pieces enter ReadyRead and gather in
 * FPending, then are written a megabyte at a time to the exclusive file and, when hashing, handed
 * to the background hash. The client calls Restart to start over and Resuming before each retry.
 * Any exception abandons the file and reaches Failed, which rethrows it as ETransferFailed, so
 * only a completed transfer reaches Finished's log line.
 */
#include "webupdater/PackageTransfer.h"

#include "common/Text.h"

#include <utility>

namespace zlt::webupdater {

void TPackageTransfer::Run(http::TZLTHttp& AClient, const QString& AURL, const http::TZLTHttp::TBodyBegin& ABodyBegin) {
    FClock.start();
    http::TZLTHttp::TResume resume; // tries and pauses as TZLTHttpDefaults sets them
    resume.Restart = [this] { Restart(); };
    resume.Resuming = [this, &AClient, max = resume.MaxResumptions](std::int64_t AOffset, const QString& ACause) {
        Resuming(AClient, max, AOffset, ACause);
    };
    try {
        AClient.Download(
            AURL, [this](const char* AData, std::size_t ASize) { ReadyRead(AData, ASize); }, ABodyBegin, resume);
        // The last block, under WriteBlock, is still in FPending and must be written before the
        // file closes.
        WritePending();
        FFile.Close();
    } catch (...) {
        Failed(AClient, std::current_exception());
    }
    Finished(AClient);
}

void TPackageTransfer::ReadyRead(const char* AData, std::size_t ASize) {
    FPending.append(AData, static_cast<qsizetype>(ASize));
    FReceived += static_cast<std::int64_t>(ASize);
    FKept += static_cast<std::int64_t>(ASize);
    if (FReportKept != nullptr) *FReportKept = FKept;
    if (FPending.size() >= WriteBlock) WritePending();
}

void TPackageTransfer::WritePending() {
    FFile.Write(FPending.constData(), static_cast<std::size_t>(FPending.size()));
    if (FHash)
        FHash->Hand(FPending);
    else
        FPending.resize(0); // keeps the buffer
}

void TPackageTransfer::Restart() {
    FPending.resize(0);
    FFile.Rewind();
    if (FHash) FHash->Reset();
    // FDiscarded keeps what the file held before emptying, so Resuming can report how far the
    // broken try got.
    FDiscarded = std::exchange(FKept, 0);
    if (FReportKept != nullptr) *FReportKept = 0;
}

void TPackageTransfer::Resuming(const http::TZLTHttp& AClient, std::int32_t AMaxResumptions, std::int64_t AOffset,
                                const QString& ACause) const {
    // A positive offset means a resume, so the bytes kept in the file are given; a start over
    // gives FDiscarded, what Restart emptied. Tries count from 1: after 2 resumptions with a limit
    // of 5 it reads try 3 of 6.
    FLog(TLogLevel::llWarning,
         QStringLiteral("Transfer of %1 broke off after %2 bytes of the file (%3); %4 (try %5 of %6)")
             .arg(FAddress)
             .arg(AOffset > 0 ? FKept : FDiscarded)
             .arg(OneLine(ACause))
             .arg(AOffset > 0 ? QStringLiteral("resuming from byte %1").arg(AOffset) : QStringLiteral("starting over"))
             .arg(AClient.Resumptions() + 1)
             .arg(AMaxResumptions + 1));
}

void TPackageTransfer::Finished(const http::TZLTHttp& AClient) const {
    // The rate divides all received bytes, retries included, by the elapsed seconds; 50,000,000
    // bytes in 10 s shows 5.0 MB/s.
    const double seconds = static_cast<double>(FClock.nsecsElapsed()) / 1e9;
    FLog(TLogLevel::llInfo, QStringLiteral("Downloaded %1 into %2: HTTP %3, %4 bytes in %5 s (%6 MB/s), %7 resumptions")
                                .arg(FAddress, FileName())
                                .arg(AClient.ResponseCode())
                                .arg(FKept)
                                .arg(seconds, 0, 'f', 2)
                                .arg(seconds > 0 ? static_cast<double>(FReceived) / 1e6 / seconds : 0.0, 0, 'f', 1)
                                .arg(AClient.Resumptions()));
}

void TPackageTransfer::Failed(const http::TZLTHttp& AClient, const std::exception_ptr& AError) {
    FFile.Abandon();
    TDownloadFailure failure = FailureOf(AError);
    // A failure with no kind of its own is counted as a network failure here.
    if (failure.Kind == TFailureKind::fkOther) failure.Kind = TFailureKind::fkNetwork;
    const QString& reason = failure.Cause;
    FLog(TLogLevel::llError, QStringLiteral("Download of %1 failed after %2 bytes and %3 resumptions: %4")
                                 .arg(FAddress)
                                 .arg(FReceived)
                                 .arg(AClient.Resumptions())
                                 .arg(reason));
    throw ETransferFailed(failure.Kind, reason);
}

} // namespace zlt::webupdater
