#pragma once

// What the steps of a download share about failing: the failed transfer that ends a download
// quietly, the cause of any failure as text, and where a step records what it did.

#include "common/Errors.h"
#include "webupdater/Types.h"

#include <QString>

#include <exception>
#include <functional>

namespace zlt::webupdater {

// A transfer that failed or a package that was refused, with the cause as its message and its
// kind; the partial file is gone by then and the failure is logged.
class ETransferFailed : public Exception {
public:
    ETransferFailed(TFailureKind AKind, const QString& AMessage) : Exception(AMessage), FKind(AKind) {}
    TFailureKind Kind() const noexcept { return FKind; }

private:
    TFailureKind FKind;
};

// A package that does not fit on the disk of the package folder.
class EPackageTooLarge : public Exception {
public:
    using Exception::Exception;
};

// Where a step of the download records what it did: the component's log.
using TLog = std::function<void(TLogLevel ALevel, const QString& AText)>;

// The message of any exception, for the log.
QString ReasonOf(const std::exception_ptr& AError);

// The kind and the cause of any exception that ended a download.
TDownloadFailure FailureOf(const std::exception_ptr& AError);

} // namespace zlt::webupdater
