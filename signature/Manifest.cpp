/*
 * Reads and writes the release manifest, a JSON object holding the app, version, channel, creation
 * and expiry times, and the package's size and BLAKE2b-512 hash. Each file entry has a size, a
 * BLAKE2b-256 hash and an optional ZIP span, and folders, listed separately, carry only a name
 * ending in / and a span. ParseManifest checks each field's JSON type and range through Field,
 * Text and Whole, and wraps any failure as "The manifest is malformed: ...". ManifestJson writes
 * the same layout back, leaving folders and expires out when there are none. CheckPackage compares
 * a measured size and digest with the manifest's, and TEntryHash computes per-entry digests with
 * libsodium's generic hash.
 */
#include "signature/Manifest.h"

#include "common/Errors.h"

#include <sodium.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace zlt::signature {

namespace {

// Times are always written in UTC ISO form, so the text does not depend on the machine's time
// zone.
QString TimeText(const QDateTime& ATime) { return ATime.toUTC().toString(Qt::ISODate); }

// Both the decoded length and the text length are checked because fromHex skips characters that
// are not hex digits. For N = 32 the text must be exactly 64 characters and decode to 32 bytes, so
// a stray non-digit fails instead of shifting the bytes. A value that is not a string decodes to
// nothing and fails the same way.
template <std::size_t N>
std::array<std::uint8_t, N> DigestFromHex(const QJsonValue& AValue, const QString& AWhat) {
    const QByteArray bytes = QByteArray::fromHex(AValue.toString().toLatin1());
    if (!AValue.isString() || bytes.size() != static_cast<qsizetype>(N) ||
        AValue.toString().size() != static_cast<qsizetype>(2 * N))
        throw Exception(QStringLiteral("%1 is not a hash of %2 hexadecimal digits").arg(AWhat).arg(2 * N));
    std::array<std::uint8_t, N> digest{};
    std::memcpy(digest.data(), bytes.constData(), N);
    return digest;
}

// Requires the exact JSON type; a missing key reads as Undefined, so a missing field and a
// mistyped one give the same error. Anything other than text or a number is described as "list or
// object".
QJsonValue Field(const QJsonObject& AObject, const char* AKey, QJsonValue::Type AType, const QString& AWhere) {
    const QJsonValue value = AObject.value(QLatin1String(AKey));
    if (value.type() != AType)
        throw Exception(QStringLiteral("%1 has no %2 field \"%3\"")
                            .arg(AWhere,
                                 AType == QJsonValue::String   ? QStringLiteral("text")
                                 : AType == QJsonValue::Double ? QStringLiteral("number")
                                                               : QStringLiteral("list or object"),
                                 QLatin1String(AKey)));
    return value;
}

QString Text(const QJsonObject& AObject, const char* AKey, const QString& AWhere) {
    return Field(AObject, AKey, QJsonValue::String, AWhere).toString();
}

// A whole number from 0 to AMax under AKey.
std::int64_t Whole(const QJsonObject& AObject, const char* AKey, const QString& AWhere,
                   double AMax = 9007199254740992.0) {
    // The range tests run before the cast, so the cast only sees values that fit in int64.
    // Fractions are refused because the value no longer equals itself after a round trip through
    // int64: 3.5 becomes 3 and is refused, and -1 fails the lower bound.
    const double value = Field(AObject, AKey, QJsonValue::Double, AWhere).toDouble();
    // JSON numbers are doubles: exact up to 2^53, far beyond any package.
    if (value < 0 || value > AMax || value != static_cast<double>(static_cast<std::int64_t>(value)))
        throw Exception(QStringLiteral("%1 has no whole %2").arg(AWhere, QLatin1String(AKey)));
    return static_cast<std::int64_t>(value);
}

std::int64_t Size(const QJsonObject& AObject, const QString& AWhere) { return Whole(AObject, "size", AWhere); }

// crc32 is bounded so that it fits uint32, and mode is bounded by the octal 07777. The span must
// be at least as long as its compressed data: compressed 100 with span 90 is refused.
TManifestSpan Span(const QJsonObject& AObject, const QString& AWhere) {
    TManifestSpan span;
    span.Offset = Whole(AObject, "offset", AWhere);
    span.Length = Whole(AObject, "span", AWhere);
    span.Hash = DigestFromHex<32>(AObject.value(QLatin1String("blake2b256")), AWhere + QStringLiteral("'s blake2b256"));
    span.Crc = static_cast<std::uint32_t>(Whole(AObject, "crc32", AWhere, 4294967295.0));
    span.CompressedSize = Whole(AObject, "compressed", AWhere);
    span.Mode = static_cast<int>(Whole(AObject, "mode", AWhere, 07777));
    if (span.Length < span.CompressedSize)
        throw Exception(QStringLiteral("%1's span is shorter than its compressed data").arg(AWhere));
    return span;
}

// The inverse of Span, written under the same keys that Span reads.
QJsonObject SpanJson(const TManifestSpan& ASpan) {
    return QJsonObject{{QStringLiteral("offset"), static_cast<double>(ASpan.Offset)},
                       {QStringLiteral("span"), static_cast<double>(ASpan.Length)},
                       {QStringLiteral("blake2b256"), HexText(ASpan.Hash)},
                       {QStringLiteral("crc32"), static_cast<double>(ASpan.Crc)},
                       {QStringLiteral("compressed"), static_cast<double>(ASpan.CompressedSize)},
                       {QStringLiteral("mode"), ASpan.Mode}};
}

// Accepts any ISO text that Qt parses and converts it to UTC; text without an offset is read in
// the local zone.
QDateTime Time(const QString& AText, const QString& AWhat) {
    const QDateTime time = QDateTime::fromString(AText, Qt::ISODate);
    if (!time.isValid()) throw Exception(QStringLiteral("%1 \"%2\" is not a time").arg(AWhat, AText));
    return time.toUTC();
}

// Positions in messages count from 1, so the third element fails as "entry 3". The zip span is
// optional for each entry, but when its key is present it must be an object.
std::vector<TManifestEntry> Entries(const QJsonArray& AEntries) {
    std::vector<TManifestEntry> entries;
    for (qsizetype i = 0; i < AEntries.size(); ++i) {
        const QString where = QStringLiteral("entry %1").arg(i + 1);
        if (!AEntries[i].isObject()) throw Exception(QStringLiteral("%1 is not an object").arg(where));
        const QJsonObject object = AEntries[i].toObject();
        TManifestEntry entry;
        entry.Name = Text(object, "name", where);
        entry.Size = Size(object, where);
        entry.Hash = DigestFromHex<32>(object.value(QLatin1String("blake2b256")),
                                       where + QStringLiteral("'s blake2b256"));
        if (object.contains(QLatin1String("zip")))
            entry.Span = Span(Field(object, "zip", QJsonValue::Object, where).toObject(),
                              where + QStringLiteral("'s zip"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Folders carry no size or hash, and unlike entries their zip span is required. A name must end
// with /, so "docs/" is accepted and "docs" is refused.
std::vector<TManifestEntry> Folders(const QJsonArray& AFolders) {
    std::vector<TManifestEntry> folders;
    for (qsizetype i = 0; i < AFolders.size(); ++i) {
        const QString where = QStringLiteral("folder %1").arg(i + 1);
        const QJsonObject object = AFolders[i].toObject();
        TManifestEntry folder;
        folder.Name = Text(object, "name", where);
        if (!folder.Name.endsWith(u'/')) throw Exception(QStringLiteral("%1 has no name ending with /").arg(where));
        folder.Span = Span(Field(object, "zip", QJsonValue::Object, where).toObject(),
                           where + QStringLiteral("'s zip"));
        folders.push_back(std::move(folder));
    }
    return folders;
}

// The package's digest is 64 bytes (BLAKE2b-512), twice the entries' 32.
void ReadPackage(const QJsonObject& APackage, TManifest& AManifest) {
    const QString where = QStringLiteral("its package");
    AManifest.PackageName = Text(APackage, "name", where);
    AManifest.PackageSize = Size(APackage, where);
    AManifest.PackageHash = DigestFromHex<64>(APackage.value(QLatin1String("blake2b512")),
                                              QStringLiteral("the package's blake2b512"));
}

} // namespace

// The facts that the manifest claims, for CheckRelease to compare with what a caller expects; File
// is the package's name.
TReleaseFacts TManifest::Facts() const {
    TReleaseFacts facts;
    facts.Version = Version;
    facts.Channel = Channel;
    facts.App = App;
    facts.File = PackageName;
    facts.Expires = Expires;
    return facts;
}

// Sums the sizes of Entries only, since Folders carry no size.
std::int64_t TManifest::UnpackedBytes() const {
    std::int64_t bytes = 0;
    for (const TManifestEntry& entry : Entries) bytes += entry.Size;
    return bytes;
}

// Writes the layout that ParseManifest reads, with QJsonObject's sorted key order in the output
// rather than the order listed here. A folder without a Span is written with a default-constructed
// TManifestSpan.
QByteArray ManifestJson(const TManifest& AManifest) {
    QJsonArray entries;
    for (const TManifestEntry& entry : AManifest.Entries) {
        QJsonObject object{{QStringLiteral("name"), entry.Name},
                           {QStringLiteral("size"), static_cast<double>(entry.Size)},
                           {QStringLiteral("blake2b256"), HexText(entry.Hash)}};
        if (entry.Span) object.insert(QStringLiteral("zip"), SpanJson(*entry.Span));
        entries.append(object);
    }
    QJsonObject manifest{{QStringLiteral("format"), AManifest.Format},
                         {QStringLiteral("app"), AManifest.App},
                         {QStringLiteral("version"), AManifest.Version},
                         {QStringLiteral("channel"), AManifest.Channel},
                         {QStringLiteral("created"), TimeText(AManifest.Created)},
                         {QStringLiteral("package"),
                          QJsonObject{{QStringLiteral("name"), AManifest.PackageName},
                                      {QStringLiteral("size"), static_cast<double>(AManifest.PackageSize)},
                                      {QStringLiteral("blake2b512"), HexText(AManifest.PackageHash)}}},
                         {QStringLiteral("entries"), entries}};
    if (!AManifest.Folders.empty()) {
        QJsonArray folders;
        for (const TManifestEntry& folder : AManifest.Folders)
            folders.append(QJsonObject{{QStringLiteral("name"), folder.Name},
                                       {QStringLiteral("zip"), SpanJson(folder.Span.value_or(TManifestSpan{}))}});
        manifest.insert(QStringLiteral("folders"), folders);
    }
    if (AManifest.Expires) manifest.insert(QStringLiteral("expires"), TimeText(*AManifest.Expires));
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

// Only tells whether the text is a JSON object with a format key; the rest is neither parsed nor
// checked, so text that passes here can still fail ParseManifest.
bool LooksLikeManifest(const QByteArray& AText) {
    const QJsonDocument document = QJsonDocument::fromJson(AText);
    return document.isObject() && document.object().contains(QLatin1String("format"));
}

// format is read first and must equal CurrentFormat, so another layout is refused before its other
// fields are read. expires and folders are optional, while package and entries are required. Every
// inner error is rethrown with the prefix, e.g. "The manifest is malformed: it has no text field
// "app"".
TManifest ParseManifest(const QByteArray& AJson) {
    try {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(AJson, &error);
        if (error.error != QJsonParseError::NoError)
            throw Exception(QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
        if (!document.isObject()) throw Exception(QStringLiteral("not a JSON object"));
        const QJsonObject object = document.object();
        const QString where = QStringLiteral("it");
        TManifest manifest;
        manifest.Format = Field(object, "format", QJsonValue::Double, where).toInt();
        if (manifest.Format != TManifest::CurrentFormat)
            throw Exception(QStringLiteral("format %1, which this program does not know").arg(manifest.Format));
        manifest.App = Text(object, "app", where);
        manifest.Version = Text(object, "version", where);
        manifest.Channel = Text(object, "channel", where);
        manifest.Created = Time(Text(object, "created", where), QStringLiteral("its time made"));
        if (object.contains(QLatin1String("expires")))
            manifest.Expires = Time(Text(object, "expires", where), QStringLiteral("its expiry"));
        ReadPackage(Field(object, "package", QJsonValue::Object, where).toObject(), manifest);
        manifest.Entries = Entries(Field(object, "entries", QJsonValue::Array, where).toArray());
        if (object.contains(QLatin1String("folders")))
            manifest.Folders = Folders(Field(object, "folders", QJsonValue::Array, where).toArray());
        return manifest;
    } catch (const Exception& error) {
        throw Exception(QStringLiteral("The manifest is malformed: %1").arg(error.Message()));
    }
}

// The size is compared before the digest, and the digest message shows only the first 16 hex
// digits of each hash.
void CheckPackage(const TManifest& AManifest, std::int64_t ASize, const TDigest& ADigest) {
    if (ASize != AManifest.PackageSize)
        throw Exception(
            QStringLiteral("package of %1 bytes where the manifest says %2").arg(ASize).arg(AManifest.PackageSize));
    if (ADigest != AManifest.PackageHash)
        throw Exception(QStringLiteral("package's BLAKE2b-512 %1 is not the manifest's %2")
                            .arg(HexText(ADigest).left(16), HexText(AManifest.PackageHash).left(16)));
}

// Holds libsodium's generic-hash state, owned by TEntryHash through FState.
struct TEntryHash::TState {
    crypto_generichash_state Hash;
};

// sodium_init runs in every constructor, and libsodium accepts repeated calls. The hash is
// unkeyed, and its output length is the size of TEntryDigest.
TEntryHash::TEntryHash() : FState(std::make_unique<TState>()) {
    if (sodium_init() < 0)
        throw Exception(QStringLiteral("The cryptography library could not start (sodium_init failed)"));
    crypto_generichash_init(&FState->Hash, nullptr, 0, std::tuple_size_v<TEntryDigest>);
}

TEntryHash::~TEntryHash() = default;

void TEntryHash::Update(const char* AData, std::size_t ASize) {
    crypto_generichash_update(&FState->Hash, reinterpret_cast<const unsigned char*>(AData), ASize);
}

// Writes the digest into a fresh array of TEntryDigest's size.
TEntryDigest TEntryHash::Final() {
    TEntryDigest digest{};
    crypto_generichash_final(&FState->Hash, digest.data(), digest.size());
    return digest;
}

} // namespace zlt::signature
