#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zlt::platform {

// Asks for a secret on the console: writes APrompt to the standard error, then reads one line
// of the standard input (at most 1023 bytes, as minisign reads a password) without showing what
// is typed when the input is a terminal. Returns the line's bytes up to its first CR or LF;
// nullopt when the input ends before a line.
std::optional<QByteArray> ReadSecretLine(const QString& APrompt);

} // namespace zlt::platform
