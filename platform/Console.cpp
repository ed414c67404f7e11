#include "platform/Console.h"

#include "platform/Native.h"

#include <cstdio>
#include <cstring>

namespace zlt::platform {

std::optional<QByteArray> ReadSecretLine(const QString& APrompt) {
    std::fputs(APrompt.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    native::SetInputEcho(false);
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stdin) != nullptr;
    native::SetInputEcho(true);
    // The line's end was not shown (or did not come from a terminal): what follows starts a line.
    std::fputs("\n", stderr);
    if (!read) return std::nullopt;
    QByteArray secret(line, static_cast<qsizetype>(std::strcspn(line, "\r\n")));
    std::memset(line, 0, sizeof line);
    return secret;
}

} // namespace zlt::platform
