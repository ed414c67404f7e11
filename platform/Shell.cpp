/*
 * Sends the shell's open and the elevated start either to a test's hook or to the native layer.
 * Each hook is a function-local static, empty at first, and its setter exchanges it and returns
 * the old one. Before a native open, ResolveFile takes a relative name from the executable's
 * folder and gives up on a name that doesn't exist.
 */
#include "platform/Shell.h"

#include "platform/Native.h"
#include "platform/System.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace zlt::platform {

namespace {

TShellExecuteHook& ShellHook() {
    static TShellExecuteHook hook;
    return hook;
}

TElevatedStartHook& ElevationHook() {
    static TElevatedStartHook hook;
    return hook;
}

// The file that "open" means: an absolute name as it stands, any other from the program's own
// folder. Empty when none exists.
QString ResolveFile(const QString& AFileName) {
    // Windows takes '\' as a delimiter too; elsewhere it is a character of the name.
    const QFileInfo file(QDir(ExecutableFolder()), QDir::fromNativeSeparators(AFileName));
    return file.exists() ? file.absoluteFilePath() : QString();
}

} // namespace

bool ShellExecuteOpen(const QString& AFileName, const QString& AParameters) {
    // The hook takes the call before any check, so it also sees empty and missing names.
    if (const TShellExecuteHook& hook = ShellHook()) return hook(AFileName, AParameters);
    if (AFileName.isEmpty()) return false;
    const QString path = ResolveFile(AFileName);
    return !path.isEmpty() && native::OpenFile(path, AParameters);
}

TShellStart ShellExecuteWatched(const QString& AFileName, const QString& AParameters) {
    // A start through the hook is never watched: Program stays empty.
    if (const TShellExecuteHook& hook = ShellHook()) return {hook(AFileName, AParameters), {}};
    if (AFileName.isEmpty()) return {};
    const QString path = ResolveFile(AFileName);
    if (path.isEmpty()) return {};
    return native::OpenWatched(path, AParameters);
}

QString TProgramEnd::Text() const {
    if (Signal) return QStringLiteral("signal %1").arg(Code);
    // Codes from 0xC0000000 print as eight upper-case hex digits: 3221225477 gives "exit code
    // 0xC0000005".
    if (Code >= 0xC0000000u)
        return QStringLiteral("exit code 0x%1").arg(QString::number(Code, 16).toUpper().rightJustified(8, u'0'));
    return QStringLiteral("exit code %1").arg(Code);
}

TShellExecuteHook SetShellExecuteHook(TShellExecuteHook AHook) { return std::exchange(ShellHook(), std::move(AHook)); }

QString StartElevated(const QString& AProgram, const QStringList& AParameters) {
    if (const TElevatedStartHook& hook = ElevationHook()) return hook(AProgram, AParameters);
    return native::StartElevated(AProgram, AParameters);
}

TElevatedStartHook SetElevatedStartHook(TElevatedStartHook AHook) {
    return std::exchange(ElevationHook(), std::move(AHook));
}

} // namespace zlt::platform
