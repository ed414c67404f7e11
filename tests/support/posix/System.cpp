/*
 * Answers the test support's questions about the host for Linux, where every capability flag holds
 * and programs take no suffix. It also wraps the POSIX calls tests use to make links, pipes and
 * mounts and to read modes.
 */
#include "tests/support/System.h"

#include <QFile>

#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zlt::test::sys {

QString ProgramSuffix() { return {}; }
QString FileSystemRoot() { return QStringLiteral("/"); }
bool MakesSymbolicLinks() { return true; }
bool KilledProcessReadsAsCrash() { return true; }
bool ReplacesRunningPrograms() { return true; }
bool HeldFilesAreShared() { return true; }
bool MakesPrivateMounts() { return true; }
bool RunsShellScripts() { return true; }
bool WindowsNeedADisplay() { return true; }
bool SpeaksTls13() { return true; }
bool TerminateEndsTheSession() { return true; }

QStringList NewKeyOptions() {
    // Asks for a new P-256 elliptic-curve key, left unencrypted by -nodes.
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};
}

bool MakeLinkLoop(const QString& APath) {
    const QByteArray path = QFile::encodeName(APath);
    // The link points at itself, so resolving it fails with ELOOP.
    return ::symlink(path.constData(), path.constData()) == 0;
}

bool MakeNamedPipe(const QString& APath) { return ::mkfifo(QFile::encodeName(APath).constData(), 0644) == 0; }

QString ErrorText(int AErrno) { return QString::fromLocal8Bit(std::strerror(AErrno)); }

bool MountSmallFileSystem(const QString& APath, qint64 ASize) {
    // The tmpfs size is in bytes: 65536 gives "size=65536". Mounting needs the right to mount.
    const QByteArray options = "size=" + QByteArray::number(ASize);
    return ::mount("tmpfs", QFile::encodeName(APath).constData(), "tmpfs", 0, options.constData()) == 0;
}

void Unmount(const QString& APath) { ::umount(QFile::encodeName(APath).constData()); }

int ModeOf(const QString& APath) {
    struct stat status {};
    if (::lstat(QFile::encodeName(APath).constData(), &status) != 0) return -1;
    // Keeps the permission, setuid, setgid and sticky bits; lstat reports a link itself, not its
    // target.
    return static_cast<int>(status.st_mode & 07777);
}

} // namespace zlt::test::sys
