#include "signature/SecretKey.h"

#include "common/Errors.h"

#include <sodium.h>

#include <QList>

#include <array>
#include <cstring>

namespace zlt::signature {

namespace {

// Where each field of a decoded secret key lies (minisign's SeckeyStruct). Everything from
// KeyId on is encrypted: XORed with a stream derived from the password by scrypt with the
// key's salt and limits.
namespace SecretKeyLayout {
constexpr qsizetype SignatureAlgorithm = 0; // "Ed"
constexpr qsizetype KdfAlgorithm = 2;       // "Sc", or two zero bytes for a key without password
constexpr qsizetype ChecksumAlgorithm = 4;  // "B2": BLAKE2b-256
constexpr qsizetype KdfSalt = 6;
constexpr qsizetype KdfOpsLimit = KdfSalt + crypto_pwhash_scryptsalsa208sha256_SALTBYTES; // little-endian
constexpr qsizetype KdfMemLimit = KdfOpsLimit + 8;                                        // little-endian
constexpr qsizetype KeyId = KdfMemLimit + 8;
constexpr qsizetype KeyIdBytes = 8;
constexpr qsizetype Secret = KeyId + KeyIdBytes;
constexpr qsizetype Checksum = Secret + crypto_sign_SECRETKEYBYTES;
constexpr qsizetype ChecksumBytes = crypto_generichash_BYTES;
constexpr qsizetype Size = Checksum + ChecksumBytes;
constexpr qsizetype Encrypted = Size - KeyId; // key id, secret key and checksum
} // namespace SecretKeyLayout

bool Field(const QByteArray& ABytes, qsizetype AOffset, const char* AValue) {
    return std::memcmp(ABytes.constData() + AOffset, AValue, 2) == 0;
}

std::uint64_t LittleEndian(const QByteArray& ABytes, qsizetype AOffset) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(ABytes[AOffset + i]);
    return value;
}

// XORs the encrypted part of AKey, a decoded key, with the stream that scrypt derives from
// APassword with the key's salt and limits.
void Decrypt(QByteArray& AKey, const QByteArray& APassword) {
    namespace L = SecretKeyLayout;
    const std::uint64_t ops = LittleEndian(AKey, L::KdfOpsLimit);
    const std::uint64_t memory = LittleEndian(AKey, L::KdfMemLimit);
    // A key file that asks for more would hold the machine for nothing: minisign makes none.
    if (ops > crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE ||
        memory > crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE)
        throw Exception(QStringLiteral("the key asks for more work to open it than minisign ever uses"));
    std::array<unsigned char, L::Encrypted> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), APassword.constData(),
                                           static_cast<unsigned long long>(APassword.size()),
                                           reinterpret_cast<const unsigned char*>(AKey.constData() + L::KdfSalt), ops,
                                           static_cast<std::size_t>(memory)) != 0)
        throw Exception(QStringLiteral("not enough memory to derive the key from the password"));
    for (std::size_t i = 0; i < stream.size(); ++i) {
        char& byte = AKey[L::KeyId + static_cast<qsizetype>(i)];
        byte = static_cast<char>(static_cast<unsigned char>(byte) ^ stream[i]);
    }
    sodium_memzero(stream.data(), stream.size());
}

// Whether the checksum of APlain, a decoded key in the clear, is the one it holds.
bool ChecksumMatches(const QByteArray& APlain) {
    namespace L = SecretKeyLayout;
    const auto bytes = [&APlain](qsizetype AOffset) {
        return reinterpret_cast<const unsigned char*>(APlain.constData() + AOffset);
    };
    std::array<unsigned char, L::ChecksumBytes> checksum{};
    crypto_generichash_state hash;
    crypto_generichash_init(&hash, nullptr, 0, checksum.size());
    crypto_generichash_update(&hash, bytes(L::SignatureAlgorithm), 2);
    crypto_generichash_update(&hash, bytes(L::KeyId), L::KeyIdBytes + crypto_sign_SECRETKEYBYTES);
    crypto_generichash_final(&hash, checksum.data(), checksum.size());
    return sodium_memcmp(checksum.data(), bytes(L::Checksum), checksum.size()) == 0;
}

} // namespace

bool TSecretKey::Encrypted() const { return !Field(Bytes, SecretKeyLayout::KdfAlgorithm, "\0\0"); }

TSecretKey ParseSecretKey(const QByteArray& AText) {
    namespace L = SecretKeyLayout;
    const auto malformed = [](const QString& AWhy) {
        return Exception(QStringLiteral("not a minisign secret key: %1").arg(AWhy));
    };
    QList<QByteArray> lines = AText.split('\n');
    if (lines.size() < 2 || !lines[0].startsWith("untrusted comment: "))
        throw malformed(QStringLiteral("no untrusted comment on its first line"));
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        lines[1].trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != L::Size)
        throw malformed(QStringLiteral("its second line is not the base64 of %1 bytes").arg(L::Size));
    TSecretKey key{decoded.decoded};
    if (!Field(key.Bytes, L::SignatureAlgorithm, "Ed") || !Field(key.Bytes, L::ChecksumAlgorithm, "B2") ||
        (key.Encrypted() && !Field(key.Bytes, L::KdfAlgorithm, "Sc")))
        throw malformed(QStringLiteral("unknown algorithms"));
    return key;
}

bool OpensSecretKey(const TSecretKey& AKey, const QByteArray& APassword) {
    if (sodium_init() < 0)
        throw Exception(QStringLiteral("The cryptography library could not start (sodium_init failed)"));
    // minisign keeps no checksum for a key without password, and checks none.
    if (!AKey.Encrypted()) return true;
    QByteArray plain = AKey.Bytes;
    Decrypt(plain, APassword);
    const bool opens = ChecksumMatches(plain);
    sodium_memzero(plain.data(), static_cast<std::size_t>(plain.size()));
    return opens;
}

} // namespace zlt::signature
