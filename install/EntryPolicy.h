#pragma once

// The entry policy: what an entry may be (its kind, the link it makes, its permission bits) and
// how much it may write.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct archive_entry;

namespace zlt::install {

// Why an entry of the kind AType (AE_IFREG, AE_IFDIR, ...) can't be installed; empty when its
// kind is one that is: files, folders and symbolic links, never hard links nor devices.
QString KindRefusal(archive_entry* AEntry, unsigned AType);

// True when a symbolic link stored at ALinkPath (relative to the base folder) with the target
// ARawTarget resolves inside the base folder. Only leading ".." components are accepted: a ".."
// after a name could climb out through a link that the name itself is.
bool LinkStaysInside(const QByteArray& ALinkPath, const QByteArray& ARawTarget);

// The permission bits an entry is installed with. Stored modes lose the setuid, setgid and
// sticky bits and write access for everyone: a package has no business installing programs
// that run with another user's rights, or files that anybody may change. An entry made on
// Windows stores no mode at all (libarchive makes one up): it keeps the mode of the file it
// replaces (AReplaced, when a regular file stands there), and a new one gets 0644, or 0755 when
// it is a folder or the program that the package updates. The program the package updates
// stays runnable for its owner, whatever the package stores (0, 0600): the updater starts it
// again at the end.
struct TModeSource {
    bool StoresMode = false; // the entry was made on Unix
    bool IsProgram = false;  // the entry is the program that the package updates
    std::optional<unsigned> Replaced;
};
unsigned EntryPermissions(archive_entry* AEntry, unsigned AType, const TModeSource& ASource);

// The program's path as the entries' paths are written: '/'-separated, without a leading
// "./", in UTF-8.
QByteArray ProgramPath(const QString& AProgramName);

// Room kept free beside the declared sizes: folders, file system overhead, the temporary copy
// of the largest file.
std::int64_t SpaceMargin(std::int64_t ADeclared);

// The size caps: an entry never writes more than it declares, and all entries together never
// more than the space check before the extraction counted. A small package must not unpack
// into gigabytes, whether its local headers or its central directory understate the sizes.
class TSizeCaps {
public:
    explicit TSizeCaps(std::int64_t ADeclaredBytes) : FUnwritten(ADeclaredBytes) {}
    // Why the entry AEntry must not take data up to AEnd (an offset); empty when it may.
    QString Refusal(archive_entry* AEntry, std::int64_t AEnd) const;
    // The entry wrote AWritten bytes in all.
    void Written(std::int64_t AWritten) { FUnwritten -= AWritten; }

private:
    std::int64_t FUnwritten; // what the space check counted and no entry has written yet
};

} // namespace zlt::install
