#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace zlt::signature {

// A minisign secret key as `minisign -G` writes it: an untrusted comment line, then the base64
// line of the key, whose secret part is encrypted with a key derived from a password unless
// the key was made without one (`minisign -G -W`).
struct TSecretKey {
    QByteArray Bytes; // the decoded key line
    bool Encrypted() const;
};

// Parses the text of a secret key file; throws Exception naming what is wrong with it.
TSecretKey ParseSecretKey(const QByteArray& AText);

// Whether APassword opens AKey: the secret part decrypted with it matches the key's checksum.
// A key without password is open to any. Takes as long and as much memory as minisign takes to
// open the key (about 1 GiB for a few seconds with a key minisign made). Throws Exception when
// the key asks for more than minisign ever uses, or the memory can't be had.
bool OpensSecretKey(const TSecretKey& AKey, const QByteArray& APassword);

} // namespace zlt::signature
