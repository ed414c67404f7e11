/*
 * Finds the minisign program, reads and unlocks a minisign secret key, and signs files by running
 * minisign. A key is read by ReadSigningKey and opened by UnlockSigningKey, which stores its
 * password in the TSigningKey. SignFiles then hands that password to minisign on its input.
 */
#include "publish/Signer.h"

#include "common/Errors.h"
#include "common/Text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace zlt::publish {

QString MinisignProgram() {
    // A set ZLT_MINISIGN is final: when it names nothing executable the call throws rather than
    // falling back to a search.
    const QString chosen = qEnvironmentVariable("ZLT_MINISIGN");
    if (!chosen.isEmpty()) {
        if (!QFileInfo(chosen).isExecutable())
            throw Exception(
                QStringLiteral("minisign \"%1\" (ZLT_MINISIGN) is not a program that can be run").arg(chosen));
        return chosen;
    }
    // The running program's own folder is searched before PATH, so a minisign placed beside
    // zlt-publish wins over one installed elsewhere.
    QString found = QStandardPaths::findExecutable(QStringLiteral("minisign"),
                                                   {QCoreApplication::applicationDirPath()});
    if (found.isEmpty()) found = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (found.isEmpty())
        throw Exception(QStringLiteral("minisign is not installed (not beside zlt-publish nor along PATH); it signs "
                                       "with --key"));
    return found;
}

TSigningKey ReadSigningKey(const QString& AKeyFile) {
    QFile file(AKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the key file \"%1\": %2").arg(AKeyFile, file.errorString()));
    // A secret key file is two short lines.
    const QByteArray text = file.read(16 * 1024);
    // Parse errors come back with the file's name in front; the password stays empty until
    // UnlockSigningKey fills it.
    try {
        return {AKeyFile, signature::ParseSecretKey(text), {}};
    } catch (const Exception& error) {
        throw Exception(QStringLiteral("The key file \"%1\" is %2").arg(AKeyFile, error.Message()));
    }
}

void UnlockSigningKey(TSigningKey& AKey, const TPasswordSource& APassword) {
    // A key without password returns at once, without asking the source.
    if (!AKey.Key.Encrypted()) return;
    // A null APassword counts the same as a source that gives no password.
    const std::optional<QByteArray> password = APassword ? APassword(AKey.File) : std::nullopt;
    if (!password) throw Exception(QStringLiteral("The key \"%1\" has a password, and none was given").arg(AKey.File));
    AKey.Password = *password;
    bool opens = false;
    // An error while checking (the key could not be tried) is reported apart from a false result
    // (the password is wrong).
    try {
        opens = signature::OpensSecretKey(AKey.Key, AKey.Password);
    } catch (const Exception& error) {
        throw Exception(QStringLiteral("Cannot open the key \"%1\": %2").arg(AKey.File, error.Message()));
    }
    if (!opens) throw Exception(QStringLiteral("Wrong password for the key \"%1\"").arg(AKey.File));
}

void SignFiles(const TSigningKey& AKey, const QStringList& AFiles, const QByteArray& AComment) {
    const QString program = MinisignProgram();
    QProcess minisign;
    // Merged channels put minisign's complaints into the one output that becomes the error
    // message.
    minisign.setProcessChannelMode(QProcess::MergedChannels);
    // One run signs all of AFiles: -m takes every path that follows it, so the password is written
    // only once.
    minisign.start(program, QStringList{QStringLiteral("-S"), QStringLiteral("-s"), AKey.File, QStringLiteral("-t"),
                                        QString::fromUtf8(AComment), QStringLiteral("-m")} +
                                AFiles);
    if (!minisign.waitForStarted())
        throw Exception(QStringLiteral("Cannot start minisign \"%1\": %2").arg(program, minisign.errorString()));
    // minisign reads the password as a line of its input; a key without one reads nothing.
    if (AKey.Key.Encrypted()) minisign.write(AKey.Password + '\n');
    // Closing the input gives minisign its end instead of leaving it waiting for more.
    minisign.closeWriteChannel();
    // minisign hashes every file it signs: a large package takes what it takes.
    minisign.waitForFinished(-1);
    // The prompt minisign prints is removed so only its complaint remains, folded into one line.
    const QString said = OneLine(
        QString::fromLocal8Bit(minisign.readAll()).remove(QStringLiteral("Password: ")).trimmed());
    // A crash counts as a failure even when its exit code reads 0.
    if (minisign.exitStatus() != QProcess::NormalExit || minisign.exitCode() != 0)
        throw Exception(QStringLiteral("minisign could not sign with \"%1\" (exit code %2): %3")
                            .arg(AKey.File)
                            .arg(minisign.exitCode())
                            .arg(said.isEmpty() ? QStringLiteral("no reason given") : said));
    // A zero exit is not taken alone as proof: each signature file must exist afterwards.
    for (const QString& file : AFiles)
        if (!QFileInfo(file + QStringLiteral(".minisig")).isFile())
            throw Exception(QStringLiteral("minisign wrote no signature \"%1.minisig\"").arg(file));
}

} // namespace zlt::publish
