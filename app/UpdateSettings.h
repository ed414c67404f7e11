#pragma once

#include <QString>
#include <QStringList>

namespace zlt::app {

// The section [UPDATE] of the settings file, each value as read (empty when missing).
struct TUpdateSettings {
    QString AppName;              // APPNAME: the application's name, shown in the window
    QString AppExe;               // APPEXE: the application's program file
    QString Server;               // SERVER1: the update server's address, up to the folder of PATHUPD
    QString Path;                 // PATHUPD: the application's folder on the server
    QString FilePhp;              // FILEPHP: the check script in the channel's folder
    QString FileZip;              // FILEZIP: the package in the channel's folder
    QString PublicKeys;           // PUBKEY: optional minisign public keys, separated by commas
    QString Trial;                // TRIAL: seconds the new version is watched after an update (see TrialSeconds)
    QString MaxUnpack;            // MAXUNPACK: MiB a package without a manifest may unpack to
    bool PublicKeysGiven = false; // a PUBKEY line is there, whether it names a key or not
};

// A whole number of [UPDATE] (AValue as read): from 0 up to AMax (larger ones are cut to it);
// empty, or anything else, gives ADefault. AValid tells whether the value was empty or such a
// number.
int SettingsNumber(const QString& AValue, int ADefault, int AMax, bool* AValid = nullptr);

// Reads every key of [UPDATE] anew through IniFileLoad, whose failures it lets pass.
TUpdateSettings ReadUpdateSettings();

// What is wrong with the settings file AFileName as a whole, beyond its values.
struct TSettingsReport {
    // Why the settings can't be used, for the log, and the same in the window's words; both
    // empty when they can. A missing or unreadable file, one without [UPDATE], and a key that
    // looks meant as PUBKEY but is not read as it (PUBLICKEY, PUB_KEY, PUBKEYS, a PUBKEY with a
    // character the reader does not take for a blank, a PUBKEY outside the first [UPDATE]): a
    // check the publisher asked for must never be off by a typing mistake, so nothing is taken.
    QString Problem;
    QString Reason;
    // The keys of [UPDATE] that the updater does not know, each once, as written.
    QStringList UnknownKeys;
};
TSettingsReport InspectSettingsFile(const QString& AFileName);

// The two addresses: SERVER1, then PATHUPD + "/" and the channel's folder ("Pruebas/" for the
// test channel, "Produccion/" otherwise), then FILEPHP or FILEZIP. Nothing is inserted between
// the parts. Each is built as far as its parts go, and ready only when every part was there
// (a value of blanks counts as missing); an address that is not ready is not handed on.
struct TUpdateAddresses {
    QString CheckUrl;
    QString DownloadUrl;
    bool CheckReady = false;
    bool DownloadReady = false;
};
TUpdateAddresses BuildUpdateAddresses(const TUpdateSettings& ASettings, bool ATestMode);

} // namespace zlt::app
