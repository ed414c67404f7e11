#pragma once

// The transfer: the whole package into its file, over one client, resumptions included.

#include "http/HttpClient.h"
#include "platform/Files.h"
#include "signature/Minisign.h"
#include "webupdater/BackgroundHash.h"
#include "webupdater/DownloadFailure.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>

namespace zlt::webupdater {

// One transfer of the package into its file, resumptions included: the pieces the client
// hands over gathered into large writes, hashed on the side when a signature waits for them,
// the file emptied when the transfer starts over, and each turn recorded.
class TPackageTransfer {
public:
    TPackageTransfer(platform::TExclusiveFile AFile, bool AHashed, const QString& AAddress, TLog ALog)
        : FFile(std::move(AFile)), FAddress(AAddress), FLog(std::move(ALog)) {
        FPending.reserve(WriteBlock);
        if (AHashed) FHash.emplace();
    }

    const QString& FileName() const { return FFile.FileName(); }
    // Where the bytes of the file so far are kept up to date as they arrive; nullptr: nowhere.
    void ReportTo(std::int64_t* AKept) { FReportKept = AKept; }
    std::int64_t Size() const { return FKept; }
    // Returns with the file complete and closed. A failure leaves it abandoned (the caller
    // deletes it), records its cause and throws ETransferFailed.
    void Run(http::TZLTHttp& AClient, const QString& AURL, const http::TZLTHttp::TBodyBegin& ABodyBegin);
    // Of the whole file; only for a transfer made with AHashed.
    signature::TDigest Digest() { return FHash->Final(); }

private:
    void ReadyRead(const char* AData, std::size_t ASize);
    void WritePending();
    void Restart();
    void Resuming(const http::TZLTHttp& AClient, std::int32_t AMaxResumptions, std::int64_t AOffset,
                  const QString& ACause) const;
    void Finished(const http::TZLTHttp& AClient) const;
    [[noreturn]] void Failed(const http::TZLTHttp& AClient, const std::exception_ptr& AError);

    // libcurl hands the body over in pieces of 16 KiB; written one by one they cost as much
    // system time as the transfer itself, so they are gathered into larger writes.
    static constexpr qsizetype WriteBlock = 1024 * 1024;

    platform::TExclusiveFile FFile;
    QString FAddress;
    TLog FLog;
    QByteArray FPending;
    std::optional<TBackgroundHash> FHash;
    std::int64_t FReceived = 0;  // over every try, for the record
    std::int64_t FKept = 0;      // of the file as it stands
    std::int64_t FDiscarded = 0; // what the last start over emptied
    std::int64_t* FReportKept = nullptr;
    QElapsedTimer FClock;
};

} // namespace zlt::webupdater
