/*
 * Reads profile files from a source of bytes that can be swapped: a test's hook when one is set,
 * else the system's regular-file read. The bytes then go to the shared rules of ProfileText. The
 * hook is one function-local static, empty at first, which SetProfileReadHook exchanges.
 */
#include "platform/Profile.h"

#include "platform/Native.h"
#include "platform/ProfileText.h"

#include <utility>

namespace zlt::platform {

namespace {

TProfileReadHook& ReadHook() {
    static TProfileReadHook hook;
    return hook;
}

} // namespace

QString GetPrivateProfileString(const QString& ASection, const QString& AKey, const QString& ADefault,
                                const QString& AFileName, qsizetype ABufferSize) {
    // The file is read only when there is something to look up in it.
    std::optional<QByteArray> content;
    // With an empty section or key nothing is read, so ProfileValue gets nullopt and returns
    // ADefault, cut to the buffer.
    if (!ASection.isEmpty() && !AKey.isEmpty())
        content = ReadHook() ? ReadHook()(AFileName) : native::ReadRegularFile(AFileName);
    return ProfileValue(content, ASection, AKey, ADefault, ABufferSize);
}

std::optional<QString> ReadProfileText(const QString& AFileName) {
    const std::optional<QByteArray> content = ReadHook() ? ReadHook()(AFileName) : native::ReadRegularFile(AFileName);
    if (!content) return std::nullopt;
    return DecodeProfile(*content);
}

TProfileReadHook SetProfileReadHook(TProfileReadHook AHook) { return std::exchange(ReadHook(), std::move(AHook)); }

} // namespace zlt::platform
