/*
 * Lists a folder into sorted items, packs them with libarchive into a ZIP whose bytes depend only
 * on the items, then reads the written ZIP's central directory back to record where each entry
 * lies. While writing, TPackageSink receives every byte libarchive emits, appending it to the file
 * and to the whole-package hash, and holds any exception raised inside that C callback until
 * TZipWriter::Check rethrows it. WritePackage must close the writer and flush the file before
 * AddSpans reopens it, since the central directory only exists after the close. MisplacedEntries
 * and ReadPackageEntries reread an existing ZIP: the first through its directory and spans, the
 * second by streaming its entries.
 */
#include "publish/Package.h"

#include "common/Errors.h"
#include "install/ZipDirectory.h"
#include "platform/Files.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>

namespace zlt::publish {

namespace {

// Every entry's time: the same for every build of a release, so that the bytes depend on the
// folder's content alone. 2000-01-01T00:00:00Z; the ZIP's DOS time is derived in UTC
// (zlt-publish runs with TZ=UTC0).
constexpr std::int64_t EntryTime = 946684800;
// One mebibyte: the chunk used to feed files into the archive, to hash spans and to feed the
// reader, so memory stays fixed whatever the file sizes.
constexpr qint64 ReadBlock = 1024 * 1024;

// Deleters for std::unique_ptr, so archives and entries are freed on every exit, including the
// exceptions that Check throws.
struct TWriteFree {
    void operator()(archive* AArchive) const { archive_write_free(AArchive); }
};
struct TReadFree {
    void operator()(archive* AArchive) const { archive_read_free(AArchive); }
};
struct TEntryFree {
    void operator()(archive_entry* AEntry) const { archive_entry_free(AEntry); }
};
using TWriteArchive = std::unique_ptr<archive, TWriteFree>;
using TReadArchive = std::unique_ptr<archive, TReadFree>;

// libarchive may have no message for a failure; a fixed text then keeps the thrown message
// complete.
QString ArchiveError(archive* AArchive) {
    const char* text = archive_error_string(AArchive);
    return text != nullptr ? QString::fromUtf8(text) : QStringLiteral("unknown libarchive failure");
}

// Whether the file APath is a program by its content: a script with "#!", or an ELF binary.
bool IsProgramByContent(const QString& APath) {
    QFile file(APath);
    // A file that can't be opened counts as no program and so gets 0644.
    if (!file.open(QIODevice::ReadOnly)) return false;
    // Up to 4 bytes: a 2-byte file holding "#!" still matches, while any file shorter than 4 bytes
    // can never equal the 4-byte ELF start.
    const QByteArray start = file.read(4);
    return start.startsWith("#!") || start == "\x7f"
                                              "ELF";
}

// The mode an item is packed with: its own on a system whose files have permission bits. On
// one without (Windows), fixed ones, so that the same folder gives the same package on every
// system: 0755 for folders and programs (by content), 0644 for other files.
int ModeOf(const QFileInfo& AInfo) {
    // Both calls of IsProgramByContent and FilesHavePermissionBits decide per item, so the fixed
    // modes apply to every item on such a system.
    if (!platform::FilesHavePermissionBits())
        return AInfo.isDir() || IsProgramByContent(AInfo.filePath()) ? 0755 : 0644;
    const QFile::Permissions permissions = AInfo.permissions();
    int mode = 0;
    // Each Qt owner, group and other flag maps to its Unix octal bit. For example, ReadOwner,
    // WriteOwner, ReadGroup and ReadOther give 0400|0200|0040|0004 = 0644.
    const std::pair<QFile::Permission, int> bits[] = {{QFile::ReadOwner, 0400},  {QFile::WriteOwner, 0200},
                                                      {QFile::ExeOwner, 0100},   {QFile::ReadGroup, 0040},
                                                      {QFile::WriteGroup, 0020}, {QFile::ExeGroup, 0010},
                                                      {QFile::ReadOther, 0004},  {QFile::WriteOther, 0002},
                                                      {QFile::ExeOther, 0001}};
    for (const auto& [permission, bit] : bits)
        if (permissions.testFlag(permission)) mode |= bit;
    return mode;
}

// What an updater keeps for itself in an installed folder, never part of a release: Updates/
// (its packages, lock, journal and kept version) and, beside a settings file <name>.cfi, the
// run log <name>.log with the older <name>.log.1.
bool IsUpdaterState(const QDir& ARoot, const QString& ARelative) {
    // Only the first segment is compared, case-insensitively, so the folder "updates" itself and
    // everything below it both match.
    if (ARelative.section(u'/', 0, 0).compare(QLatin1String("Updates"), Qt::CaseInsensitive) == 0) return true;
    // Compiled once. The pattern has no '/' before the name, so only a log in the root matches:
    // "App.log.1" captures "App" and is skipped only when "App.cfi" is a file there; "sub/App.log"
    // is packed.
    static const QRegularExpression log(QStringLiteral("^([^/]+)\\.log(\\.1)?$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = log.match(ARelative);
    return match.hasMatch() && QFileInfo(ARoot.filePath(match.captured(1) + QStringLiteral(".cfi"))).isFile();
}

// The path of an entry of the folder's walk, '/'-separated; refused when its name is not UTF-8,
// as the package stores names (Qt's own listing passes over such a name without a word).
QString EntryPath(const std::filesystem::directory_entry& AEntry) {
    // generic_u8string gives '/' separators on every system, which is how relative names are
    // compared and stored.
    const std::u8string bytes = AEntry.path().generic_u8string();
    // A stateless decoder reports through hasError whether any byte sequence was invalid; the
    // message still shows the name with replacement characters.
    QStringDecoder utf8(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    const QString path = utf8.decode(
        QByteArrayView(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (utf8.hasError()) throw Exception(QStringLiteral("\"%1\": the name is not valid UTF-8; rename it").arg(path));
    return path;
}

// A name that every updater can install: without a backslash, which Windows takes for a
// folder's end.
void RequirePortableName(const QString& ARelative, const QString& APath) {
    // Checked on the relative name, so a backslash anywhere in a file or folder name below the
    // root is refused.
    if (ARelative.contains(u'\\'))
        throw Exception(
            QStringLiteral("\"%1\": the name holds a backslash, which Windows reads as a folder's end; rename it")
                .arg(APath));
}

// The link test comes first because QFileInfo's isDir and isFile follow links. Folders get Size 0,
// so the sum of sizes in WritePackage counts file bytes only.
TPackageItem ItemOf(const QDir& ARoot, const QFileInfo& AInfo) {
    const QString path = AInfo.filePath();
    if (AInfo.isSymLink())
        throw Exception(QStringLiteral("\"%1\" is a link; only files and folders are published").arg(path));
    if (!AInfo.isDir() && !AInfo.isFile())
        throw Exception(QStringLiteral("\"%1\" is neither a file nor a folder").arg(path));
    if (!AInfo.isReadable()) throw Exception(QStringLiteral("\"%1\" cannot be read (permission denied)").arg(path));
    TPackageItem item;
    item.Name = ARoot.relativeFilePath(path);
    item.Path = path;
    item.Folder = AInfo.isDir();
    item.Mode = ModeOf(AInfo);
    item.Size = item.Folder ? 0 : AInfo.size();
    return item;
}

} // namespace

// Walks with std::filesystem in its error_code form, so a failing step ends the loop instead of
// throwing, and the error is reported after it.
std::vector<TPackageItem> ListFolder(const QString& AFolder) {
    const QFileInfo root(AFolder);
    if (!root.isDir()) throw Exception(QStringLiteral("\"%1\" is not a folder").arg(AFolder));
    if (!root.isReadable() || !QDir(AFolder).isReadable())
        throw Exception(QStringLiteral("\"%1\" cannot be read (permission denied)").arg(AFolder));
    // An absolute root, so relativeFilePath yields names below it, such as "bin/tool".
    const QDir dir(root.absoluteFilePath());
    std::vector<TPackageItem> items;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(dir.path().toStdU16String(), error);
    // The loop also stops as soon as increment sets error; it is checked after the loop.
    for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        const QString path = EntryPath(*it);
        const QString relative = dir.relativeFilePath(path);
        // For a folder, disable_recursion_pending stops the walk from entering it, so nothing
        // under Updates/ is listed; for a file it has no effect.
        if (IsUpdaterState(dir, relative)) {
            it.disable_recursion_pending();
            continue;
        }
        RequirePortableName(relative, path);
        items.push_back(ItemOf(dir, QFileInfo(path)));
        // Refused before the walk tries to enter it.
        if (items.back().Folder && !QDir(items.back().Path).isReadable())
            throw Exception(QStringLiteral("\"%1\" cannot be read (permission denied)").arg(items.back().Path));
    }
    // Reached only when the walk itself failed; errors thrown inside the loop have already left.
    if (error)
        throw Exception(
            QStringLiteral("\"%1\" cannot be listed: %2").arg(dir.path(), QString::fromLocal8Bit(error.message())));
    // Byte order of UTF-8, not Qt's UTF-16 order, and the two differ: U+FF21 sorts before U+1F600
    // here (EF… < F0…), after it in UTF-16 (FF21 > D83D). A folder name is a prefix of its
    // contents', so "a" comes before "a/b".
    std::sort(items.begin(), items.end(),
              [](const TPackageItem& A, const TPackageItem& B) { return A.Name.toUtf8() < B.Name.toUtf8(); });
    return items;
}

namespace {

// The ZIP as it is written: into the file, and through the hash of the whole.
struct TPackageSink {
    // The package file being created; WritePackage opens and closes it, not libarchive.
    QFile File;
    // The hash of every byte written, in order; facts.Hash is its result.
    signature::TPrehash Hash;
    // Bytes written so far, which after the close equals the package's size.
    std::int64_t Size = 0;
    // Holds the exception caught in Write, since it can't cross libarchive's C code.
    std::exception_ptr Error;

    // libarchive's write callback. A short write throws, and any exception is stored and turned
    // into -1, which makes the libarchive call fail; Check then rethrows the stored cause. The
    // hash is updated only after the bytes reached the file.
    static la_ssize_t Write(archive*, void* AClient, const void* AData, size_t ASize) {
        auto* sink = static_cast<TPackageSink*>(AClient);
        try {
            const auto size = static_cast<qint64>(ASize);
            if (sink->File.write(static_cast<const char*>(AData), size) != size)
                throw Exception(
                    QStringLiteral("Cannot write \"%1\": %2").arg(sink->File.fileName(), sink->File.errorString()));
            sink->Hash.Update(static_cast<const char*>(AData), ASize);
            sink->Size += size;
            return static_cast<la_ssize_t>(ASize);
        } catch (...) {
            sink->Error = std::current_exception();
            return -1;
        }
    }
};

// Writes items as ZIP entries through one sink. Format, options and last-block padding are set
// before archive_write_open2, as libarchive takes them only before opening.
class TZipWriter {
public:
    explicit TZipWriter(TPackageSink& ASink) : FArchive(archive_write_new()), FSink(ASink) {
        if (!FArchive) throw Exception(QStringLiteral("Cannot make a ZIP writer (archive_write_new failed)"));
        Check(archive_write_set_format_zip(FArchive.get()));
        Check(archive_write_set_options(FArchive.get(), "zip:compression=deflate,zip:hdrcharset=UTF-8"));
        // No padding of the last block: the file ends where the ZIP does.
        Check(archive_write_set_bytes_in_last_block(FArchive.get(), 1));
        // No open, close or free callbacks: the sink's QFile stays under WritePackage's control.
        Check(archive_write_open2(FArchive.get(), &FSink, nullptr, &TPackageSink::Write, nullptr, nullptr));
    }

    // Adds AItem; for a file, returns its manifest entry.
    std::optional<signature::TManifestEntry> Add(const TPackageItem& AItem, const std::function<void(qint64)>& ARead);
    // Writes the central directory; AddSpans needs it, so this must come before the file is read
    // back.
    void Close() { Check(archive_write_close(FArchive.get())); }

private:
    // Results at or above ARCHIVE_WARN pass, so warnings don't stop packing. A stored sink error
    // is rethrown first, as it names the real write failure.
    void Check(int AResult) {
        if (AResult >= ARCHIVE_WARN) return;
        if (FSink.Error) std::rethrow_exception(FSink.Error);
        throw Exception(QStringLiteral("Cannot write the package \"%1\": %2")
                            .arg(FSink.File.fileName(), ArchiveError(FArchive.get())));
    }
    void WriteHeader(const TPackageItem& AItem);

    TWriteArchive FArchive;
    // A reference: the sink must outlive the writer.
    TPackageSink& FSink;
};

// A folder's name ends with '/', the same key AddSpans and the manifest's Folders use. Time, owner
// and group are fixed, so the header bytes don't depend on who builds the package.
void TZipWriter::WriteHeader(const TPackageItem& AItem) {
    const std::unique_ptr<archive_entry, TEntryFree> entry(archive_entry_new());
    if (!entry) throw Exception(QStringLiteral("Cannot make a ZIP entry (out of memory)"));
    const QString name = AItem.Folder ? AItem.Name + u'/' : AItem.Name;
    archive_entry_update_pathname_utf8(entry.get(), name.toUtf8().constData());
    archive_entry_set_filetype(entry.get(), AItem.Folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(AItem.Mode));
    archive_entry_set_size(entry.get(), AItem.Size);
    archive_entry_set_mtime(entry.get(), EntryTime, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    Check(archive_write_header(FArchive.get(), entry.get()));
}

// The header declares AItem.Size before any data, so the bytes read must total exactly that. Each
// block is hashed uncompressed, handed to libarchive and reported through ARead; size grows in the
// loop's increment.
std::optional<signature::TManifestEntry> TZipWriter::Add(const TPackageItem& AItem,
                                                         const std::function<void(qint64)>& ARead) {
    WriteHeader(AItem);
    if (AItem.Folder) return std::nullopt;
    QFile file(AItem.Path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AItem.Path, file.errorString()));
    signature::TEntryHash hash;
    std::int64_t size = 0;
    QByteArray block(ReadBlock, Qt::Uninitialized);
    for (qint64 read; (read = file.read(block.data(), ReadBlock)) > 0; size += read) {
        hash.Update(block.constData(), static_cast<std::size_t>(read));
        // Any short count passes ARCHIVE_FATAL, which is below ARCHIVE_WARN, so Check always
        // throws here.
        if (archive_write_data(FArchive.get(), block.constData(), static_cast<size_t>(read)) != read)
            Check(ARCHIVE_FATAL);
        ARead(read);
    }
    // read() ends the loop at 0 or at -1; the file's error tells the failure apart from the end.
    if (file.error() != QFile::NoError)
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AItem.Path, file.errorString()));
    // For example, a file listed at 100 bytes that now yields 120 is refused.
    if (size != AItem.Size) throw Exception(QStringLiteral("\"%1\" changed while it was packed").arg(AItem.Path));
    Check(archive_write_finish_entry(FArchive.get()));
    // The span is filled in later by AddSpans, once the ZIP is closed.
    return signature::TManifestEntry{AItem.Name, size, hash.Final(), std::nullopt};
}

// BLAKE2b-256 of ALength bytes of AFile from AOffset.
signature::TEntryDigest SpanHash(QFile& AFile, std::int64_t AOffset, std::int64_t ALength, QByteArray& ABlock) {
    if (!AFile.seek(AOffset))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AFile.fileName(), AFile.errorString()));
    signature::TEntryHash hash;
    for (std::int64_t left = ALength; left > 0;) {
        const qint64 read = AFile.read(ABlock.data(), std::min<qint64>(left, ABlock.size()));
        if (read <= 0)
            throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AFile.fileName(), AFile.errorString()));
        hash.Update(ABlock.constData(), static_cast<std::size_t>(read));
        left -= read;
    }
    return hash.Final();
}

// Turns install's malformed-ZIP error into the Exception callers expect, naming the file.
install::TZipDirectory ReadDirectory(const QString& AZipFile) {
    try {
        return install::ReadZipDirectory(AZipFile);
    } catch (const install::EMalformedZip& error) {
        throw Exception(QStringLiteral("Cannot read the directory of \"%1\": %2").arg(AZipFile, error.Message()));
    }
}

// Each file's place in the package, as the ZIP written says it, so that a client can fetch a
// changed file alone; the mode is the one packed, which only the central directory holds.
void AddSpans(std::vector<signature::TManifestEntry>& AEntries, const std::vector<TPackageItem>& AItems,
              const QString& AZipFile) {
    // Keys carry a trailing '/' for folders, matching both AEntries lists that WritePackage
    // passes.
    const install::TZipDirectory directory = ReadDirectory(AZipFile);
    QHash<QString, int> modes;
    for (const TPackageItem& item : AItems) modes.insert(item.Folder ? item.Name + u'/' : item.Name, item.Mode);
    QFile file(AZipFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AZipFile, file.errorString()));
    QByteArray block(ReadBlock, Qt::Uninitialized);
    for (signature::TManifestEntry& entry : AEntries) {
        // Looked up by the name's UTF-8 bytes, as the names were written.
        const install::TZipEntry* place = directory.Find(entry.Name.toUtf8());
        if (place == nullptr)
            throw Exception(QStringLiteral("\"%1\" does not list %2 in its directory").arg(AZipFile, entry.Name));
        // The span's offset and length come from the directory; its hash is over those bytes as
        // written, so a client can check a single fetched span.
        entry.Span = signature::TManifestSpan{place->LocalHeaderOffset,
                                              place->SpanLength,
                                              SpanHash(file, place->LocalHeaderOffset, place->SpanLength, block),
                                              place->Crc,
                                              place->CompressedSize,
                                              modes.value(entry.Name)};
    }
}

} // namespace

// QIODevice::NewOnly refuses an existing file, so an earlier package is never overwritten.
TPackageFacts WritePackage(const std::vector<TPackageItem>& AItems, const QString& AZipFile,
                           const TProgress& AProgress) {
    TPackageSink sink;
    sink.File.setFileName(AZipFile);
    if (!sink.File.open(QIODevice::NewOnly))
        throw Exception(QStringLiteral("Cannot create \"%1\": %2").arg(AZipFile, sink.File.errorString()));
    std::int64_t total = 0;
    for (const TPackageItem& item : AItems) total += item.Size;
    std::int64_t done = 0;
    const QString step = QStringLiteral("Packing %1").arg(QFileInfo(AZipFile).fileName());
    // done accumulates across files, so progress runs from 0 to the total of all file sizes.
    const auto read = [&](qint64 ARead) { AProgress(step, done += ARead, total); };
    TPackageFacts facts;
    {
        TZipWriter writer(sink);
        for (const TPackageItem& item : AItems)
            if (auto entry = writer.Add(item, read)) facts.Entries.push_back(std::move(*entry));
        writer.Close();
    }
    if (!sink.File.flush())
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(AZipFile, sink.File.errorString()));
    sink.File.close();
    for (const TPackageItem& item : AItems)
        if (item.Folder) facts.Folders.push_back({item.Name + u'/', 0, {}, std::nullopt});
    AddSpans(facts.Entries, AItems, AZipFile);
    AddSpans(facts.Folders, AItems, AZipFile);
    // Reported once more in case the read progress never reached the total, such as when every
    // file is empty.
    AProgress(step, total, total);
    facts.Size = sink.Size;
    facts.Hash = sink.Hash.Final();
    return facts;
}

// The cheap comparisons come first; the span's bytes are hashed only when the directory agrees on
// offset, length, CRC and compressed size. Entries without a span are skipped.
QStringList MisplacedEntries(const std::vector<signature::TManifestEntry>& AEntries, const QString& AZipFile) {
    const install::TZipDirectory directory = ReadDirectory(AZipFile);
    QFile file(AZipFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AZipFile, file.errorString()));
    QByteArray block(ReadBlock, Qt::Uninitialized);
    QStringList misplaced;
    for (const signature::TManifestEntry& entry : AEntries) {
        if (!entry.Span) continue;
        const signature::TManifestSpan& span = *entry.Span;
        const install::TZipEntry* place = directory.Find(entry.Name.toUtf8());
        if (place == nullptr || place->LocalHeaderOffset != span.Offset || place->SpanLength != span.Length ||
            place->Crc != span.Crc || place->CompressedSize != span.CompressedSize ||
            SpanHash(file, span.Offset, span.Length, block) != span.Hash)
            misplaced << entry.Name;
    }
    return misplaced;
}

namespace {

// The reader's input: each call refills the one block and hands libarchive its address, which
// stays valid until the next call.
struct TPackageSource {
    QFile File;
    QByteArray Block{ReadBlock, Qt::Uninitialized};

    static la_ssize_t Read(archive*, void* AClient, const void** ABuffer) {
        auto* source = static_cast<TPackageSource*>(AClient);
        *ABuffer = source->Block.constData();
        // Returns the count read: 0 at the end of the file, which libarchive takes as the end of
        // input, or -1 on a read error.
        return static_cast<la_ssize_t>(source->File.read(source->Block.data(), source->Block.size()));
    }
};

// Hashes the current entry's uncompressed data block by block; ARCHIVE_EOF is the normal end of
// the entry, and any other result throws.
signature::TManifestEntry ReadEntry(archive* AArchive, const QString& AName, const QString& AZipFile) {
    signature::TEntryHash hash;
    std::int64_t size = 0;
    const void* data = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int result = ARCHIVE_OK;
    while ((result = archive_read_data_block(AArchive, &data, &length, &offset)) == ARCHIVE_OK) {
        hash.Update(static_cast<const char*>(data), length);
        size += static_cast<std::int64_t>(length);
    }
    if (result != ARCHIVE_EOF)
        throw Exception(QStringLiteral("Cannot read %1 in \"%2\": %3").arg(AName, AZipFile, ArchiveError(AArchive)));
    return {AName, size, hash.Final(), std::nullopt};
}

} // namespace

// Streams the local headers in file order rather than reading the central directory; only regular
// files are returned, so folder entries are passed over.
std::vector<signature::TManifestEntry> ReadPackageEntries(const QString& AZipFile) {
    TPackageSource source;
    source.File.setFileName(AZipFile);
    if (!source.File.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AZipFile, source.File.errorString()));
    const TReadArchive reader(archive_read_new());
    if (!reader) throw Exception(QStringLiteral("Cannot make a ZIP reader (archive_read_new failed)"));
    archive_read_support_format_zip(reader.get());
    if (archive_read_open(reader.get(), &source, nullptr, &TPackageSource::Read, nullptr) != ARCHIVE_OK)
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AZipFile, ArchiveError(reader.get())));
    std::vector<signature::TManifestEntry> entries;
    archive_entry* entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* name = archive_entry_pathname_utf8(entry);
        // A missing UTF-8 name becomes an empty name rather than a null pointer.
        entries.push_back(ReadEntry(reader.get(), QString::fromUtf8(name != nullptr ? name : ""), AZipFile));
    }
    if (result != ARCHIVE_EOF)
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(AZipFile, ArchiveError(reader.get())));
    return entries;
}

} // namespace zlt::publish
