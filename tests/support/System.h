#pragma once

// What a test needs to know of the system it runs on, so that no test file asks for the system
// itself. tests/support/posix/ and tests/support/win32/ answer for each system; CMake picks one.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace zlt::test::sys {

// The system's suffix of programs: ".exe" on Windows, none elsewhere.
QString ProgramSuffix();
// The root of the file system that holds the temporary folders ("/", "C:/").
QString FileSystemRoot();
// Whether QFile::link makes a symbolic link (Windows makes a shortcut file instead).
bool MakesSymbolicLinks();
// Whether a process that another one ends reads as a crash to its parent (TerminateProcess ends
// it with the code it is given, 0 here, which reads as a normal end).
bool KilledProcessReadsAsCrash();
// Whether a running program's file can be renamed over (Windows keeps it from being replaced).
bool ReplacesRunningPrograms();
// Whether a file that a program holds open can still be read and deleted by others (Windows'
// programs here open without sharing).
bool HeldFilesAreShared();
// Whether a test can mount a file system that only its own process sees (Linux's unshare -m).
bool MakesPrivateMounts();
// Whether the shell runs a shell script as a program.
bool RunsShellScripts();
// Whether a windowed program needs a display to make its window (Windows makes windows without).
bool WindowsNeedADisplay();
// Whether QProcess::terminate reaches a program as the end of the session does (SIGTERM on
// Linux; on Windows it posts WM_CLOSE, a user's close, which the updater ignores during a run).
bool TerminateEndsTheSession();
// Whether the TLS stack of the HTTP client speaks TLS 1.3 (Wine's Schannel does not).
bool SpeaksTls13();
// openssl's options for a new key of the tests' CA and servers.
QStringList NewKeyOptions();
// Makes at APath a link to itself, or a named pipe; false when this system makes neither.
bool MakeLinkLoop(const QString& APath);
bool MakeNamedPipe(const QString& APath);
// The system's text for the error number AErrno, as its error messages give it.
QString ErrorText(int AErrno);
// Mounts a memory file system of ASize bytes over the folder APath, to play a full disk; false
// where it can't (it needs root and CAP_SYS_ADMIN; Windows has none to lend a test).
bool MountSmallFileSystem(const QString& APath, qint64 ASize);
void Unmount(const QString& APath);
// The permission bits of APath (links not followed); -1 where the system has none.
int ModeOf(const QString& APath);

} // namespace zlt::test::sys

// Skips the current test, with AReason, unless ACondition holds on this system.
#define ZLT_SKIP_UNLESS(ACondition, AReason)                                                                           \
    do {                                                                                                               \
        if (!(ACondition)) GTEST_SKIP() << AReason;                                                                    \
    } while (false)
