/*
 * Converts a captured exception into log text and into a download failure; FailureOf rethrows it
 * to pick the kind from its type and takes the cause, flattened to one line, from ReasonOf.
 */
#include "webupdater/DownloadFailure.h"

#include "common/Text.h"

namespace zlt::webupdater {

QString ReasonOf(const std::exception_ptr& AError) {
    try {
        std::rethrow_exception(AError);
    } catch (const Exception& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

TDownloadFailure FailureOf(const std::exception_ptr& AError) {
    // Anything that is neither a failed transfer nor an oversized package, standard exceptions
    // included, stays fkOther.
    TFailureKind kind = TFailureKind::fkOther;
    try {
        std::rethrow_exception(AError);
    } catch (const ETransferFailed& error) {
        kind = error.Kind();
    } catch (const EPackageTooLarge&) {
        kind = TFailureKind::fkNoRoom;
    } catch (...) {}
    return {kind, OneLine(ReasonOf(AError))};
}

} // namespace zlt::webupdater
