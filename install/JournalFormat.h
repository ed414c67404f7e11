#pragma once

#include "platform/Files.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace zlt::install {

// The installation's journal, Updates/install.journal below the folder being installed into.
// It records, before each is made, every temporary file and folder that the staging makes;
// then, before the first rename, each step of the commit; then that the commit is done. A run
// killed at any moment, or a power cut, leaves what the next run needs to put the folder back
// as it was, or to finish the commit's clean-up. Paths are relative to the folder,
// '/'-separated, as the archive stores them.
//
// The file: the header line, then one record a line ("temp <path>", "step <target> <staged>
// <aside>", "commit", ...; paths percent-encoded), each followed by the line "sum <check>", the
// first 32 bits of the SHA-256 of the record's line in hexadecimal. A record counts only with
// its check: a line that a power cut cut or filled with zeros is told from one that says what it
// means. The checks ride on lines of their own so that an updater of an earlier version, which
// passes over lines it does not know, still reads the records; and this version reads a journal
// of that version, whose records carry no check, as that version did (a check on the header's
// line tells the two apart).
struct TJournalStep {
    QByteArray Target; // where the new file goes
    QByteArray Staged; // the new file's temporary name beside it; empty when the step only removes
    QByteArray Aside;  // the name the old file takes; empty when nothing stood at Target
};

struct TJournal {
    std::vector<QByteArray> Temporaries; // in the order made
    std::vector<QByteArray> Folders;     // in the order made
    std::vector<TJournalStep> Steps;
    // Old files of an earlier commit that were still in use when it ended (a running program
    // or a loaded library on Windows): removed as soon as they can be.
    std::vector<QByteArray> Leftovers;
    bool CommitBegun = false; // every step is recorded and on the disk
    bool Committed = false;   // every new file is in place and on the disk
    // The replaced files are kept in Updates/previous/ once the commit is done, not removed.
    bool KeepReplaced = false;
    bool RollBack = false; // a committed installation that is to be undone all the same
    bool Kept = false;     // Updates/previous/ holds the replaced files: only the clean-up is left
};

// A journal's file as read, and how far it can be trusted.
struct TJournalReading {
    TJournal Journal;     // what its intact records say
    bool Header = false;  // it begins with a journal's header; without one, nothing of it is read
    bool Checked = false; // its records carry checks (a journal of an earlier version has none)
    // Its last writes never completed (a power cut before they reached the disk): a line
    // without its end, or records at the end without an intact check. They are passed over:
    // every mark that matters is written after all it covers, and brought to the disk.
    bool TornTail = false;
    // Records that fail their check but are followed by intact ones: the file was changed after
    // it was written (a fault of the disk, or someone else's hand).
    int Damaged = 0;
};

// AText read as a journal. The marks of the commit come in their order ("committed" only after
// "commit", "rollback" and "kept" only after "committed"), except after a damaged record, where
// a later intact mark vouches for the ones it follows.
TJournalReading ParseJournal(const QByteArray& AText);

// The journal in AFileName; nullopt when there is none, or it is no regular file (a link is
// not followed), or it can't be opened.
std::optional<TJournalReading> ReadJournal(const QString& AFileName);

// The journal's file below ABase.
QString JournalFileName(const QString& ABase);

// Writes AText into a new file AFileName below ABase in place of whatever stands under the name
// (never followed), and brings both to the disk. Empty on success, else why not.
QString WriteFreshFile(const QString& ABase, const QString& AFileName, const QByteArray& AText);

// The bytes of the journal's file below ABase; empty when there is none that can be read.
QByteArray JournalText(const QString& ABase);

// Puts the journal's file below ABase back to AText, brought to the disk, when it is gone or
// differs (a program removed or changed it). True when it was put back; false when it was as
// AText, or could not be put back (Updates/ no real folder).
bool PutJournalBack(const QString& ABase, const QByteArray& AText);

// Appends to a journal made fresh below ABase: each record reaches the file at once, so a
// killed process loses none; Sync brings them to the disk. A journal that a recovery left with
// leftovers only is taken over with them; the name is never followed when it is a link.
// Throws Exception when the journal can't be made.
class TJournalWriter {
public:
    explicit TJournalWriter(const QString& ABase);

    void Temporary(const QByteArray& APath);
    // A temporary name that was recorded but turned out to be taken: not ours to remove.
    void Forget(const QByteArray& APath);
    void Folder(const QByteArray& APath);
    void Leftover(const QByteArray& APath);
    void Step(const TJournalStep& AStep);
    void KeepReplaced();
    void CommitBegun();
    void Committed();
    void Sync() { FFile.Sync(); }
    // Closes the journal and leaves it for the next recovery.
    void Close() { FFile.Abandon(); }
    // Closes and deletes the journal, and Updates/ when the journal made it and it is empty.
    void Remove();

private:
    void Append(const QByteArray& ARecord);

    QString FBase;
    platform::TExclusiveFile FFile;
    bool FMadeFolder = false;
};

// Appends the record AMark ("rollback", "kept") to the journal below ABase and brings it to the
// disk. False when the journal can't take it; it is then left as it was.
bool MarkJournal(const QString& ABase, const QByteArray& AMark);

// The reserved names of the files that an installation makes beside their places.
QByteArray NewTemporaryName(); // ".zlt-<8 hex digits>.tmp"
QByteArray NewAsideName();     // ".zlt-<8 hex digits>.old"
// Whether the last name AName is of the form that NewTemporaryName or NewAsideName gives.
bool IsReservedName(const QByteArray& AName);

} // namespace zlt::install
