#pragma once

#include "signature/SecretKey.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zlt::publish {

// The minisign program: ZLT_MINISIGN when set, else "minisign" beside zlt-publish or along
// PATH. Throws Exception when there is none.
QString MinisignProgram();

// Asks for the password of the key file AKeyFile; nullopt when none can be had.
using TPasswordSource = std::function<std::optional<QByteArray>(const QString& AKeyFile)>;

// A minisign secret key that signs a release: its file, the key, and the password that opens
// it (empty for a key without password).
struct TSigningKey {
    QString File;
    signature::TSecretKey Key;
    QByteArray Password;
};

// Reads the secret key file AKeyFile. Throws Exception naming the file when it can't be read or
// holds no minisign secret key.
TSigningKey ReadSigningKey(const QString& AKeyFile);

// Makes sure AKey can sign before anything is built: asks APassword for the password of a key
// that has one and checks that it opens the key (which takes minisign's few seconds); a key
// without password asks for nothing. Throws Exception naming the file when no password was
// given or the password is wrong.
void UnlockSigningKey(TSigningKey& AKey, const TPasswordSource& APassword);

// Signs each of AFiles into "<file>.minisig" with AKey, unlocked, and the trusted comment
// AComment, by the real minisign, which gets the password on its input. Throws Exception with
// minisign's own words when it fails.
void SignFiles(const TSigningKey& AKey, const QStringList& AFiles, const QByteArray& AComment);

} // namespace zlt::publish
