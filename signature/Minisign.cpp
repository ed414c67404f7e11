/*
 * Reads minisign public keys and .minisig files, and checks a prehashed signature against a
 * BLAKE2b-512 digest that TPrehash computes as the file streams by. A caller parses the trusted
 * keys with ParsePublicKeys and the signature with ParseSignature, picks the key by id with
 * SigningKey, feeds the file through TPrehash, and passes its Final digest to Verify. Verify needs
 * libsodium started, which EnsureSodium does once per process. The hash comes from libcrypto or
 * libsodium as ZLT_PREHASH_OPENSSL chooses, and both give the same unkeyed 64-byte BLAKE2b digest.
 */
#include "signature/Minisign.h"

#include "common/Errors.h"

#include <sodium.h>
#ifdef ZLT_PREHASH_OPENSSL
#include <openssl/evp.h>
#endif

#include <QList>

#include <algorithm>
#include <cstring>

namespace zlt::signature {

namespace {

// The two-byte algorithm tag that opens a decoded key or signature: "Ed" marks the legacy form,
// whose signature covers the file itself, and "ED" the prehashed form, whose signature covers the
// file's BLAKE2b-512 digest.
constexpr char LegacyAlgorithm[] = "Ed";
constexpr char PrehashedAlgorithm[] = "ED";
constexpr std::size_t AlgorithmBytes = 2;
// Decoded layouts: a public key is tag, 8-byte key id and 32-byte Ed25519 key (42 bytes); a
// signature line is tag, key id and 64-byte signature (74 bytes); the global signature line holds
// only its 64 bytes.
constexpr qsizetype PublicKeyBytes = AlgorithmBytes + 8 + 32;
constexpr qsizetype SignatureBytes = AlgorithmBytes + 8 + 64;
constexpr qsizetype GlobalSignatureBytes = 64;

void EnsureSodium() {
    // Safe to call from several threads and more than once; -1 only when the library cannot
    // get what it needs from the system (no random source), which the checks here never use.
    static const int ready = sodium_init();
    if (ready < 0) throw Exception(QStringLiteral("The cryptography library could not start (sodium_init failed)"));
}

// Strict base64: anything but the alphabet and its padding is refused, as minisign does.
QByteArray DecodeBase64(const QByteArray& AText, const QString& AWhat) {
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        AText, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Empty input decodes without error, so it is refused here as well, and an empty line gets the
    // same not-base64 cause as a garbled one.
    if (!decoded || AText.isEmpty()) throw Exception(QStringLiteral("%1 is not base64").arg(AWhat));
    return decoded.decoded;
}

template <std::size_t N>
void CopyBytes(std::array<std::uint8_t, N>& ATarget, const QByteArray& ASource, qsizetype AOffset) {
    // Nothing is bounds-checked here: each caller first checks the source's exact length, so
    // AOffset + N stays within it.
    std::memcpy(ATarget.data(), ASource.constData() + AOffset, N);
}

} // namespace

QString KeyIdText(const TKeyId& AKeyId) {
    // minisign prints the id as a little-endian 64-bit number, in hexadecimal without leading
    // zeros.
    quint64 value = 0;
    // Walks the bytes from last to first, so the first byte ends up least significant: id bytes 3A
    // 01 00 00 00 00 00 00 give 0x13A, printed "13A".
    for (auto it = AKeyId.rbegin(); it != AKeyId.rend(); ++it) value = (value << 8) | *it;
    return QString::number(value, 16).toUpper();
}

TPublicKey ParsePublicKey(const QString& ALine) {
    // Trimmed first, so a key line pasted with surrounding blanks or its newline still decodes.
    const QByteArray bytes = DecodeBase64(ALine.trimmed().toLatin1(),
                                          QStringLiteral("The public key \"%1\"").arg(ALine.trimmed()));
    // A key must be exactly 42 bytes and carry the "Ed" tag; the prehashed "ED" tag is accepted
    // only on signatures.
    if (bytes.size() != PublicKeyBytes || std::memcmp(bytes.constData(), LegacyAlgorithm, AlgorithmBytes) != 0)
        throw Exception(QStringLiteral("The public key \"%1\" is not a minisign public key").arg(ALine.trimmed()));
    TPublicKey key;
    CopyBytes(key.KeyId, bytes, AlgorithmBytes);
    CopyBytes(key.Key, bytes, AlgorithmBytes + 8);
    return key;
}

std::vector<TPublicKey> ParsePublicKeys(const QStringList& AKeys) {
    std::vector<TPublicKey> keys;
    for (const QString& line : AKeys)
        if (!line.trimmed().isEmpty()) keys.push_back(ParsePublicKey(line));
    return keys;
}

QStringList SplitKeyList(const QString& AList) {
    QStringList keys;
    // SkipEmptyParts drops the empties between adjacent commas, and the trim test drops entries of
    // blanks only: "a, ,b" gives ["a", "b"].
    for (const QString& entry : AList.split(u',', Qt::SkipEmptyParts))
        if (!entry.trimmed().isEmpty()) keys.append(entry.trimmed());
    return keys;
}

TSignature ParseSignature(const QByteArray& AText) {
    const auto malformed = [](const QString& AWhy) {
        return Exception(QStringLiteral("The signature file is malformed: %1").arg(AWhy));
    };
    // The size cap comes before splitting, so a large page served in the file's place is refused
    // without being split into lines.
    if (AText.size() > MaxSignatureFileBytes)
        throw malformed(QStringLiteral("larger than %1 bytes").arg(MaxSignatureFileBytes));
    // Lines may end with LF or CRLF. Trailing empty lines, such as the one after a final newline,
    // are dropped before the count, leaving untrusted comment, signature, trusted comment and
    // global signature.
    QList<QByteArray> lines = AText.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r')) line.chop(1);
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    if (lines.size() != 4) throw malformed(QStringLiteral("%1 lines instead of 4").arg(lines.size()));
    static const QByteArray untrusted = "untrusted comment: ";
    static const QByteArray trusted = "trusted comment: ";
    // Only the untrusted comment's prefix is required; its text is never read.
    if (!lines[0].startsWith(untrusted)) throw malformed(QStringLiteral("no untrusted comment on its first line"));
    if (!lines[2].startsWith(trusted)) throw malformed(QStringLiteral("no trusted comment on its third line"));

    const QByteArray signature = DecodeBase64(lines[1], QStringLiteral("Its signature line"));
    if (signature.size() != SignatureBytes)
        throw malformed(
            QStringLiteral("a signature of %1 bytes instead of %2").arg(signature.size()).arg(SignatureBytes));
    const QByteArray global = DecodeBase64(lines[3], QStringLiteral("Its global signature line"));
    if (global.size() != GlobalSignatureBytes)
        throw malformed(QStringLiteral("a global signature of %1 bytes instead of %2")
                            .arg(global.size())
                            .arg(GlobalSignatureBytes));

    TSignature result;
    // "ED" marks prehashed and "Ed" legacy. The legacy form is still parsed, so that Verify can
    // name it as the cause; any other tag is refused here, with its two bytes shown in
    // hexadecimal.
    if (std::memcmp(signature.constData(), PrehashedAlgorithm, AlgorithmBytes) == 0)
        result.Prehashed = true;
    else if (std::memcmp(signature.constData(), LegacyAlgorithm, AlgorithmBytes) != 0)
        throw malformed(QStringLiteral("unknown algorithm \"%1\"").arg(QString::fromLatin1(signature.left(2).toHex())));
    CopyBytes(result.KeyId, signature, AlgorithmBytes);
    CopyBytes(result.Signature, signature, AlgorithmBytes + 8);
    // Keeps the comment's bytes exactly as they appear in the file, with no re-encoding, because
    // Verify checks the global signature over these bytes.
    result.TrustedComment = lines[2].mid(trusted.size());
    CopyBytes(result.GlobalSignature, global, 0);
    return result;
}

const TPublicKey& SigningKey(const std::vector<TPublicKey>& AKeys, const TSignature& ASignature,
                             const QString& ASigned) {
    // The first key with the signature's id wins. The returned reference points into AKeys, so
    // that vector must outlive its use.
    const auto key = std::find_if(AKeys.begin(), AKeys.end(),
                                  [&ASignature](const TPublicKey& AKey) { return AKey.KeyId == ASignature.KeyId; });
    if (key == AKeys.end())
        throw Exception(QStringLiteral("%1 is signed with key %2, which is not a trusted key")
                            .arg(ASigned, KeyIdText(ASignature.KeyId)));
    return *key;
}

void Verify(const TPublicKey& AKey, const TSignature& ASignature, const TDigest& AFileDigest, const QString& ASigned) {
    EnsureSodium();
    // Refused before any cryptography, because a legacy signature covers the whole file and a
    // digest cannot stand in for it.
    if (!ASignature.Prehashed)
        throw Exception(QStringLiteral("%1 carries a legacy signature (not prehashed); only prehashed "
                                       "signatures are accepted: sign it with a current minisign")
                            .arg(ASigned));
    // The prehashed signature is an Ed25519 signature over the 64-byte digest itself, so the
    // digest is passed as the message.
    if (crypto_sign_verify_detached(ASignature.Signature.data(), AFileDigest.data(), AFileDigest.size(),
                                    AKey.Key.data()) != 0)
        throw Exception(QStringLiteral("%1 does not match its signature (key %2)").arg(ASigned, KeyIdText(AKey.KeyId)));
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // binds the comment to this exact signature. Since it is checked second, an altered comment is
    // reported only for a signature that already matched the file.
    QByteArray signedComment(reinterpret_cast<const char*>(ASignature.Signature.data()),
                             static_cast<qsizetype>(ASignature.Signature.size()));
    signedComment += ASignature.TrustedComment;
    if (crypto_sign_verify_detached(ASignature.GlobalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.constData()),
                                    static_cast<unsigned long long>(signedComment.size()), AKey.Key.data()) != 0)
        throw Exception(
            QStringLiteral("The trusted comment of the signature was altered (key %1)").arg(KeyIdText(AKey.KeyId)));
}

#ifdef ZLT_PREHASH_OPENSSL
// libcrypto's BLAKE2b runs about twice as fast as libsodium's on the machines we measured
// (bench/integrity), which decides whether hashing keeps pace with a fast download; libsodium's
// serves where libcrypto is not part of the build.
struct TPrehash::TState {
    struct TFree {
        void operator()(EVP_MD_CTX* AContext) const { EVP_MD_CTX_free(AContext); }
    };
    // Frees the context whenever TState is destroyed, including when the constructor throws after
    // make_unique.
    std::unique_ptr<EVP_MD_CTX, TFree> Context{EVP_MD_CTX_new()};
};

TPrehash::TPrehash() : FState(std::make_unique<TState>()) {
    // A null context means EVP_MD_CTX_new could not allocate one, and no later step can run
    // without it.
    if (!FState->Context) throw Exception(QStringLiteral("Cannot hash the package (EVP_MD_CTX_new failed)"));
    Reset();
}

// Re-initializes the context for BLAKE2b-512. After Final the context must be reset before it
// hashes again.
void TPrehash::Reset() {
    if (EVP_DigestInit_ex(FState->Context.get(), EVP_blake2b512(), nullptr) != 1)
        throw Exception(QStringLiteral("Cannot hash the package (BLAKE2b-512 is not available)"));
}

void TPrehash::Update(const char* AData, std::size_t ASize) {
    if (EVP_DigestUpdate(FState->Context.get(), AData, ASize) != 1)
        throw Exception(QStringLiteral("Cannot hash the package (EVP_DigestUpdate failed)"));
}

TDigest TPrehash::Final() {
    TDigest digest{};
    unsigned int size = 0;
    // The written length is checked against the 64-byte TDigest, so a digest of any other size
    // never passes as this one.
    if (EVP_DigestFinal_ex(FState->Context.get(), digest.data(), &size) != 1 || size != digest.size())
        throw Exception(QStringLiteral("Cannot hash the package (EVP_DigestFinal_ex failed)"));
    return digest;
}
#else
struct TPrehash::TState {
    crypto_generichash_state Hash;
};

TPrehash::TPrehash() : FState(std::make_unique<TState>()) {
    EnsureSodium();
    Reset();
}

// Unkeyed BLAKE2b with a 64-byte output, the same digest the libcrypto build gives. Final must ask
// for the same length, which digest.size() does.
void TPrehash::Reset() { crypto_generichash_init(&FState->Hash, nullptr, 0, std::tuple_size_v<TDigest>); }

void TPrehash::Update(const char* AData, std::size_t ASize) {
    crypto_generichash_update(&FState->Hash, reinterpret_cast<const unsigned char*>(AData), ASize);
}

TDigest TPrehash::Final() {
    TDigest digest{};
    crypto_generichash_final(&FState->Hash, digest.data(), digest.size());
    return digest;
}
#endif

// Defined here, where TState is complete, so that the unique_ptr can destroy it.
TPrehash::~TPrehash() = default;

} // namespace zlt::signature
