#include "install/Unzipper.h"

#include "install/ArchiveReader.h"
#include "install/EntryName.h"
#include "install/EntryPolicy.h"
#include "install/Extraction.h"
#include "install/ZipDirectory.h"

#include "common/Errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <archive.h>

namespace zlt::install {

struct TZLTUnZipper::TImpl {
    QString FileName; // absolute; empty when closed
    TZipDirectory Directory;
};

TZLTUnZipper::TZLTUnZipper(QObject* AOwner) : TComponent(AOwner), FImpl(std::make_unique<TImpl>()) {}

TZLTUnZipper::~TZLTUnZipper() = default;

namespace {

// The directory of AFileName, checked whole, and libarchive's reading of the first entry: an
// archive that either refuses is refused here and not halfway through the installation.
TZipDirectory ReadPackageStructure(const QString& AFileName) {
    TZipDirectory directory = ReadZipDirectory(AFileName);
    CheckDistinctNames(directory);
    // libarchive calls an archive without entries unrecognised; it is a readable package
    // with nothing in it.
    if (directory.EntryCount == 0) return directory;
    TArchiveReader reader = OpenZipReader(AFileName);
    archive_entry* entry = nullptr;
    if (archive_read_next_header(reader.Get(), &entry) == ARCHIVE_FATAL) throw EMalformedZip(ErrorText(reader.Get()));
    return directory;
}

// Throws ENotEnoughSpace when the declared sizes and a margin exceed the free space of ABase.
void CheckSpace(const QString& ABase, std::int64_t ADeclared) {
    const qint64 available = QStorageInfo(ABase).bytesAvailable();
    const std::int64_t needed = ADeclared + SpaceMargin(ADeclared);
    if (available >= 0 && needed > available)
        throw ENotEnoughSpace(QStringLiteral("The package needs %1 bytes, and the disk of \"%2\" has %3 bytes free")
                                  .arg(needed)
                                  .arg(QDir::toNativeSeparators(ABase))
                                  .arg(available),
                              needed, available);
}

} // namespace

void TZLTUnZipper::Open(const QString& AFileName) {
    Close();
    const QFileInfo info(AFileName);
    const QString shown = QDir::toNativeSeparators(AFileName);
    if (!info.exists()) throw Exception(QStringLiteral("The archive \"%1\" does not exist").arg(shown));
    if (!info.isFile()) throw Exception(QStringLiteral("The archive \"%1\" is not a file").arg(shown));
    if (info.size() == 0) throw Exception(QStringLiteral("The archive \"%1\" is empty (0 bytes)").arg(shown));

    const QString fileName = info.absoluteFilePath();
    try {
        FImpl->Directory = ReadPackageStructure(fileName);
    } catch (const EMalformedZip& fault) {
        throw Exception(QStringLiteral("\"%1\" is not a readable ZIP archive: %2").arg(shown, fault.Message()));
    }
    FImpl->FileName = fileName;
}

void TZLTUnZipper::Close() { *FImpl = TImpl{}; }

bool TZLTUnZipper::IsOpen() const { return !FImpl->FileName.isEmpty(); }

void TZLTUnZipper::ExtractFiles(const QString& AMask) {
    if (!IsOpen()) throw Exception(QStringLiteral("No archive is open"));
    FCounts = {};
    const QString base = BaseDirectory.isEmpty() ? QDir::currentPath() : BaseDirectory;
    if (!QFileInfo(base).isDir() && !(CreateDirs && QDir().mkpath(base)))
        throw Exception(QStringLiteral("The folder \"%1\" does not exist").arg(QDir::toNativeSeparators(base)));
    if (MaxUnpackedBytes > 0 && FImpl->Directory.DeclaredBytes > MaxUnpackedBytes)
        throw Exception(QStringLiteral("The package would unpack to %1 bytes, more than the %2 allowed for it")
                            .arg(FImpl->Directory.DeclaredBytes)
                            .arg(MaxUnpackedBytes));
    CheckSpace(base, FImpl->Directory.DeclaredBytes);
    if (FImpl->Directory.EntryCount == 0) {
        bool abort = false;
        if (OnArchiveProgress) OnArchiveProgress(this, 100, abort);
        return;
    }
    // A name that leads out refuses the whole package before anything is written.
    if (const std::optional<QString> outside = FirstNameOutside(FImpl->Directory))
        throw EInstallationUndone(*outside, QStringLiteral("the path leads outside the target folder"));
    ExtractArchive(*this, FCounts, FImpl->FileName, QFileInfo(base).absoluteFilePath(), FImpl->Directory,
                   AMask.isEmpty() ? QStringLiteral("*") : AMask);
}

} // namespace zlt::install
