#pragma once

// Putting a release live in its channel's folder, so that a client at any moment finds the
// release before whole, the new one whole, or no package (which an updater refuses before it
// stops anything); and the history of the releases replaced, <channel>/history/<version>/.

#include "common/Errors.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace zlt::publish {

// Where a step reports what it did, one line at a time.
using TReport = std::function<void(const QString& ALine)>;

// A failure that says itself what became of the channel's folder (what is live, how to finish
// or undo), so that no "Nothing was published" is to be added to it.
class EPublishOutcome : public Exception {
public:
    using Exception::Exception;
};

// The names under which a release is served in its channel's folder: the package, its
// signature, its manifest, the manifest's signature and the check scripts.
QStringList ReleaseNames(const QString& APackage);

// <channel>/history: a folder for each release replaced, named by its version.
QString HistoryFolder(const QString& AChannelFolder);

// Copies AName of AFrom into ATo (a folder that exists), which must hold no such file. Only a
// regular file is copied: a link or anything else under the name is refused. Throws Exception
// with the cause.
void CopyReleaseFile(const QString& AFrom, const QString& ATo, const QString& AName);

struct TSwitchPlan {
    QString To;            // the server's folder, as the publisher named it
    QString Channel;       // its channel
    QString ChannelFolder; // To/Channel, absolute
    QString Staging;       // the release to put live, complete and checked, under its served names
    QString Package;
    QString Version;
    int Keep = 5;       // the releases that history keeps, the newest versions
    QString FinishHint; // how the publisher finishes this switch when it fails midway
};

// Puts the release of APlan.Staging live. The release live before, when whole (its package is
// there), is first copied into history/<its version>/ (a copy of that version already there
// makes room for it); then the package is taken away, its signature, manifest and manifest's
// signature are put in place (or removed, when the new release has none), the package is put
// in place, then the check scripts; at last history keeps the APlan.Keep newest versions.
// A failure or a link under a served name before the first change throws Exception: nothing
// changed. A failure after it throws EPublishOutcome, which names what is live now and how to
// finish or undo it. An interrupt (platform::CatchInterrupts) that comes while the files are
// put in place lets them be put in place first, then throws EPublishOutcome.
void PutLive(const TSwitchPlan& APlan, const TReport& AReport);

// A test seam: called before each step of a publish that changes the channel's folder (AStep
// counts from 0 in the process; AWhat says what the step does), so that a test can end or
// interrupt the process there. Unset: nothing.
void SetPublishStepHook(std::function<void(int AStep, const QString& AWhat)> AHook);

// Calls the step hook; for the steps of the publish itself.
void PublishStep(const QString& AWhat);

// Throws Exception naming the interrupt when one came (platform::Interruption).
void StopIfInterrupted();

} // namespace zlt::publish
