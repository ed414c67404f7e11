#include "tests/support/System.h"

namespace zlt::test::sys {

QString ProgramSuffix() { return QStringLiteral(".exe"); }
QString FileSystemRoot() { return QStringLiteral("C:/"); }
bool MakesSymbolicLinks() { return false; }
bool KilledProcessReadsAsCrash() { return false; }
bool ReplacesRunningPrograms() { return false; }
bool HeldFilesAreShared() { return false; }
bool MakesPrivateMounts() { return false; }
bool RunsShellScripts() { return false; }
bool WindowsNeedADisplay() { return false; }
bool SpeaksTls13() { return false; }
bool TerminateEndsTheSession() { return false; }

// Wine's certificate chain check now and then rejects a valid ECDSA signature
// (CERT_TRUST_IS_NOT_SIGNATURE_VALID: 3 downloads of 120 here); with RSA none of 120 failed.
QStringList NewKeyOptions() {
    return {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes")};
}

// Windows programs make neither a link to itself nor a named pipe in a folder.
bool MakeLinkLoop(const QString&) { return false; }
bool MakeNamedPipe(const QString&) { return false; }

// The tests compare a system message only where the C library's text is the system's own.
QString ErrorText(int) { return {}; }
bool MountSmallFileSystem(const QString&, qint64) { return false; }
void Unmount(const QString&) {}
int ModeOf(const QString&) { return -1; }

} // namespace zlt::test::sys
