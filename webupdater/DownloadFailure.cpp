#include "webupdater/DownloadFailure.h"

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

} // namespace zlt::webupdater
