#pragma once

// The kept version and the verdict on a new version: everything of Updates/previous/ (built,
// read, restored, removed) and the end of an installation that waits for its verdict.

#include "install/JournalFormat.h"
#include "install/Recovery.h"
#include "install/Staging.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zlt::install {

// The version before the current one, kept in Updates/previous/ below the installation's
// folder: each file that the last installation replaced, moved there at its relative path, and
// a list (PreviousListName, in that folder) of the files it replaced and of those it added.
// Only one is kept; the next installation's verdict replaces it whole. While a kept version is
// made it lies in Updates/previous.new/, and the one it replaces goes through
// Updates/previous.old/ (see BuildKeptVersion).
inline constexpr char PreviousFolderName[] = "Updates/previous";
inline constexpr char PreviousBuildName[] = "Updates/previous.new";
inline constexpr char PreviousRetiredName[] = "Updates/previous.old";
inline constexpr char PreviousListName[] = "previous.list";

// --- the verdict ---------------------------------------------------------------------------

// Whether the installation that AJournal records waits for a verdict: it is committed, asks to
// keep its replaced files, and is neither kept nor rolled back yet. An installation that has
// just committed (TStaging::Commit, with KeepReplaced) tells its caller so from its own journal.
bool AwaitsVerdict(const TJournal& AJournal);

// The same for the journal below ABase, as a later run finds it.
bool InstallationAwaitsVerdict(const QString& ABase);

// The verdict on such an installation. APassed: the replaced files go into Updates/previous/,
// which they replace whole. Otherwise the journal is first marked for a rollback (so that a
// kill midway is finished backwards by the next recovery) and the old files are put back, the
// new ones removed. Either way the journal is then removed, as by RecoverInstallation.
// AJournalAtCommit, the journal's bytes as the commit left them (JournalText), puts the journal
// back first when a program removed or changed it meanwhile (JournalPutBack).
TRecovery FinishInstallation(const QString& ABase, bool APassed, const QByteArray& AJournalAtCommit = {});

// --- the kept version ----------------------------------------------------------------------

// What a kept version holds. Paths as the journal records them ('/'-separated, relative).
struct TPreviousVersion {
    std::vector<QByteArray> Replaced; // in Updates/previous/ at these paths
    std::vector<QByteArray> Added;    // to be removed when the previous version returns
    std::vector<QByteArray> Folders;  // made for the added files: removed with them when empty
};

QByteArray PreviousListText(const TPreviousVersion& AVersion);

// Moves the aside files of AJournal's committed steps into a fresh kept version below ABase,
// which then takes the place of the one before. Empty on success, else why not: the caller
// then drops the half-made one (DropKeptVersionBuild) and removes the aside files as without
// the request. Done again after a kill, it goes on where the kill left it: the journal's aside
// files that are gone were moved already. Touches only names that the journal may name (see
// ApplyJournal).
QString BuildKeptVersion(const QString& ABase, const TJournal& AJournal);
void DropKeptVersionBuild(const QString& ABase);

// Moves the aside files of AJournal's committed steps into the kept version being made
// (PreviousBuildName) at once, before the new version is started for its trial: there, below
// Updates/, a program that cleans its own folder can't take them. The verdict then keeps them
// from there (BuildKeptVersion) or puts them back (a recovery going backwards looks there for an
// old file that is no longer aside). Empty on success, else why not: the files not moved stay
// aside, where both find them too. The commit that keeps its replaced files removes a stale
// PreviousBuildName before its first rename (DropKeptVersionBuild), so what lies there is its own.
QString ShelterReplacedFiles(const QString& ABase, const TJournal& AJournal);

// The kept version below ABase; nullopt when there is none: no real folder, or no list that
// can be read.
std::optional<TPreviousVersion> ReadPreviousVersion(const QString& ABase);

// The bytes of the kept version's files below ABase (links not followed); 0 when none is kept.
std::int64_t PreviousVersionBytes(const QString& ABase);

// Removes the kept version below ABase, and a half-made or retired one; a link under one of
// their names goes, never what it leads to. True when something was removed.
bool RemovePreviousVersion(const QString& ABase);

// Puts the kept version back over ABase through an installation's journal, all or nothing: a
// copy of each kept file is staged beside its place, each added file goes aside, then one
// commit. The files that the rollback replaces and removes become the kept version in their
// turn (so a second rollback returns to the version rolled back from), and the folders that
// only held removed files go. AProgress gets the share of files staged (0 to 100). Throws
// Exception when there is no kept version or a kept file is missing or not ours (nothing
// changed), EInstallationUndone when the installation failed and was undone.
struct TRestored {
    TStaging::TCommitted Committed;
    TRecovery Kept; // how the version rolled back from was kept
};
TRestored RestorePreviousVersion(const QString& ABase, const std::function<void(int APercent)>& AProgress);

} // namespace zlt::install
