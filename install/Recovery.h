#pragma once

#include "install/JournalFormat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace zlt::install {

// What a recovery did, for the run's record.
struct TRecovery {
    bool Found = false;           // a journal was there
    bool Forward = false;         // its commit was done: only its clean-up was finished
    bool PreviousKept = false;    // Updates/previous/ now holds the files that the commit replaced
    bool RolledBack = false;      // a committed installation was undone by its verdict
    QString PreviousNotKept;      // why the replaced files could not be kept (they were removed)
    int Restored = 0;             // old files put back
    int Removed = 0;              // temporary, aside and new files removed (Orphans included)
    std::vector<QByteArray> Kept; // aside files still in use, left for a later run
    QStringList Problems;         // each "path: cause"

    // The journal's file, when it was not sound: its last write never completed (passed over,
    // for the record only), or it could not be read whole (see SetAside).
    bool TornTail = false;
    QString Damage; // what was wrong with the file, when it could not be read whole
    // A journal that can't be applied whole, however often tried (no journal's header, damaged
    // records, names that may not be touched), once what it could do was done and the folder was
    // found wholly old or wholly new, was moved to this file, beside it: worth a WARNING. Empty
    // otherwise.
    QString SetAside;
    int Refused = 0; // records that name a place that may not be touched: left alone (Problems)
    // Reserved names of the installation's own form that no record named (the records lost to
    // a power cut or a damage), removed.
    int Orphans = 0;
    // Aside names that no record named, found by a recovery that went backwards: each may hold
    // the only copy of an old file whose place was lost with its record (a journal damaged after
    // its commit began), so they are left for the user, and named here.
    std::vector<QByteArray> Unplaced;
    // Going backwards over a committed installation that kept its replaced files: the targets
    // whose old file was found neither aside nor sheltered (another hand removed it, or a
    // rollback cut short had put it back already). Left as they are: what the record says was
    // restored is only what this recovery put back.
    std::vector<QByteArray> Lost;
    // A verdict found the journal removed or changed since its commit, and put it back first.
    bool JournalPutBack = false;
};

// Finishes AJournal over ABase: backwards (old files back, new files without an old one
// removed, temporaries and the staging's empty folders removed) unless it is committed and not
// marked for a rollback, then forwards: the old files' aside copies are moved into
// Updates/previous/ when the journal asks to keep them (see BuildKeptVersion), else removed.
// Touches only the names the journal records, and only where they lie below ABase on ABase's
// own file system, never through a link; a temporary or aside name must be one that an
// installation makes. A previous version that can't be kept whole is not kept at all: its
// files are removed as without the request, and PreviousNotKept says why.
TRecovery ApplyJournal(const QString& ABase, const TJournal& AJournal);

// Reads the journal that a killed run left below ABase, applies it, and removes it; while an
// aside file is still in use, the journal stays with those files as leftovers. Found is false
// when there is none.
// - A journal whose last write never completed is read without it (TornTail).
// - When the journal's records may have missed a file that was made (a staging cut short, a torn
//   or damaged journal, or none that can be read), every reserved name of the installation's
//   form below ABase that no record names is removed (Orphans), not entering Updates/, links
//   or other file systems. An aside name is removed so only when the commit is known done (its
//   file is then an old file that a new one replaced); otherwise it is left and named (Unplaced).
// - A journal that a file that can't be moved or removed kept from being applied whole
//   (Problems) stays as it is, for the next run to try again.
// - A journal that can't be applied whole, however often tried, is moved aside (SetAside) once
//   the folder is found whole: it never blocks a later installation.
TRecovery RecoverInstallation(const QString& ABase);

// Whether the recovery of the journal below ABase would move files of the installation itself
// (old files back into place, new ones away), which a running application may hold: its commit
// had begun and was not done, or done and to be undone, or the journal can't be read whole to
// tell. Such a recovery waits until the application is stopped. Finishing a commit that is done
// and undoing a staging touch only the installation's own reserved names.
bool RecoveryWaitsForStop(const QString& ABase);

} // namespace zlt::install
