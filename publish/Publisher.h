#pragma once

#include "publish/Package.h"
#include "publish/Signer.h"
#include "publish/Switch.h"

#include <QString>

#include <functional>

namespace zlt::publish {

struct TPublishOptions {
    QString From;    // the folder whose content is the release
    QString Version; // numbers separated by dots
    QString App;
    QString Channel;                        // "Produccion" or "Pruebas"
    QString To;                             // the server's folder; the release goes into To/Channel
    QString Key;                            // minisign secret key; empty: nothing is signed
    QString Script = QStringLiteral("PHP"); // "PHP" or "ASP"
    QString Package;                        // the package's file name; empty: App + ".zip"
    QString Expires;                        // "90d", "12h"; empty: never
    bool Force = false;                     // publish even when not newer than what is there
    bool AllowEmpty = false;                // publish a folder that holds no file
    QString Url;                            // the address at which To is served; empty: unknown
    int Keep = 5;                           // the replaced releases that history keeps
    TPasswordSource Password;               // asked only when Key has a password
};

// Makes the release of AOptions in To/Channel: the package, its manifest, both signed when a
// key is given, and the check script. Every mistake that can be seen beforehand is refused
// before anything is built or written: a folder without files (unless AllowEmpty), a version
// not newer than the published one (unless Force), a key that the password does not open.
// AWarning gets what is allowed but likely a mistake (no key). The last lines reported are the
// check addresses of the release: the script's, and the manifest's for servers without scripts
// (whole when Url is given). Every file is written into a staging folder beside its place and
// checked as --verify checks a release; then PutLive puts them live, keeping the release
// replaced in history. An interrupt (platform::CatchInterrupts) ends the work at its next step.
// Throws Exception naming the file and the cause when nothing was written (To/Channel as it
// was), EPublishOutcome when the failure came later or To/Channel was known (its message says
// what is live).
void Publish(const TPublishOptions& AOptions, const TReport& AReport, const TReport& AWarning,
             const TProgress& AProgress);

struct TRestoreOptions {
    QString Version; // the folder of history to put back
    QString Channel;
    QString To;
    QString PubKey; // its signatures are checked against this key (a .pub file or its key line)
    QString Cfi;    // or the PUBKEY= keys of this updater's settings; both empty: not checked
    int Keep = 5;
};

// Puts the release kept in To/Channel/history/Version back in place, through PutLive, after it
// passed the checks of --verify (its signatures with PubKey or Cfi): nothing is signed again.
// Throws Exception when the version is not in history, or its release does not verify; then
// nothing changed. Throws EPublishOutcome as Publish does.
void Restore(const TRestoreOptions& AOptions, const TReport& AReport);

// The version already published in AChannelFolder for APackage: its manifest's, else the one
// the check script names; empty when there is none. Throws Exception when a manifest is there
// but can't be read.
QString PublishedVersion(const QString& AChannelFolder, const QString& APackage);

// The version a check script (PHP or ASP) names; empty when it names none.
QString ScriptVersion(const QByteArray& AScript);

} // namespace zlt::publish
