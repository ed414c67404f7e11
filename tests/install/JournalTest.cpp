// The installation's journal against what a power cut, a damaged disk or a foreign hand leaves of
// it. Real journals, each left by a real installation at one moment (mid-staging, mid-commit,
// committed and waiting for its verdict), are torn at every byte of their last write, filled
// with zeros, flipped in a middle record, cut inside their header, and written as an earlier
// version wrote them. After one recovery the folder is wholly old or wholly new with no reserved
// name left, and the next installation goes ahead.

#include "install/JournalFormat.h"
#include "install/KeptVersion.h"
#include "install/Recovery.h"
#include "install/Unzipper.h"
#include "platform/Files.h"
#include "tests/install/ZipWriter.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zlt::test {

using namespace zlt::install;

namespace {

namespace fs = std::filesystem;

// What a folder holds outside Updates/: "dir" for a folder, the bytes for a file.
using TTree = std::map<QString, QByteArray>;

TTree ReadTree(const QString& ARoot) {
    TTree tree;
    QDirIterator it(ARoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(ARoot).relativeFilePath(path);
        if (!relative.startsWith(QStringLiteral("Updates")))
            tree[relative] = QFileInfo(path).isDir() ? QByteArray("dir") : ReadFile(path);
    }
    return tree;
}

std::string Listed(const TTree& ATree) {
    std::string list;
    for (const auto& [name, data] : ATree) list += name.toStdString() + (data == "dir" ? "/ " : " ");
    return list;
}

const TTree OldVersion{{"app.exe", "old program"},
                       {"data", "dir"},
                       {"data/base.db", "old base"},
                       {"notes.txt", "the user's"}};
const TTree NewVersion{{"app.exe", "new program"},
                       {"data", "dir"},
                       {"data/base.db", "new base"},
                       {"notes.txt", "the user's"},
                       {"plugins", "dir"},
                       {"plugins/new", "dir"},
                       {"plugins/new/tool.dll", "new tool"},
                       {"readme.txt", "new readme"}};

void PlaceOldVersion(const QString& AFolder) {
    for (const auto& [name, data] : OldVersion)
        if (data != "dir") WriteFile(AFolder + u'/' + name, data);
}

void Install(const QString& AZip, const QString& AFolder, bool AKeep,
             const std::function<void(std::uint8_t)>& AOnProgress = {}) {
    QObject owner;
    TZLTUnZipper unzipper(&owner);
    unzipper.CreateDirs = true;
    unzipper.RestorePath = true;
    unzipper.KeepReplaced = AKeep;
    if (AOnProgress)
        unzipper.OnArchiveProgress = [&AOnProgress](TZLTUnZipper*, std::uint8_t AShare, bool&) { AOnProgress(AShare); };
    unzipper.Open(AZip);
    unzipper.BaseDirectory = AFolder + u'/';
    unzipper.ExtractFiles(QStringLiteral("*"));
}

// The folder as a kill leaves it, journal and temporary files included.
void Copy(const QString& AFrom, const QString& ATo) {
    fs::copy(platform::FileSystemPath(AFrom), platform::FileSystemPath(ATo),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// A moment of a real installation: its folder, and its journal as it was then.
struct TMoment {
    std::string Name;
    QString Folder;
    QByteArray Journal;
};

std::vector<TMoment> Moments(const TTempDir& ADir, const QString& AZip) {
    std::vector<TMoment> moments;
    // A kill mid-way is played by copying the folder mid-way; where the system lets nobody read
    // a file that a program holds (the journal while it is written, on Windows), only the
    // journal that the installation closed for its verdict can be had.
    if (sys::HeldFilesAreShared()) {
        const QString staging = ADir.File(QStringLiteral("staging"));
        PlaceOldVersion(ADir.File(QStringLiteral("work1")));
        Install(AZip, ADir.File(QStringLiteral("work1")), false, [&](std::uint8_t AShare) {
            if (AShare == 50) Copy(ADir.File(QStringLiteral("work1")), staging); // two of four entries staged
        });
        moments.push_back({"mid-staging", staging, {}});

        // Before the second file's new version moves in: the first is replaced, the second's old
        // file is aside and its place empty.
        const QString commit = ADir.File(QStringLiteral("commit"));
        PlaceOldVersion(ADir.File(QStringLiteral("work2")));
        SetCommitStepHook([&](int ACount) {
            if (ACount == 3) Copy(ADir.File(QStringLiteral("work2")), commit);
        });
        Install(AZip, ADir.File(QStringLiteral("work2")), false);
        SetCommitStepHook({});
        moments.push_back({"mid-commit", commit, {}});
    }

    const QString verdict = ADir.File(QStringLiteral("verdict"));
    PlaceOldVersion(verdict);
    Install(AZip, verdict, true);
    moments.push_back({"awaiting its verdict", verdict, {}});
    for (TMoment& moment : moments) moment.Journal = ReadFile(JournalFileName(moment.Folder));
    return moments;
}

// Where the last record of AJournal begins (its line and the line of its check, one write); the
// last line alone when ALines is 1 (a journal without checks).
qsizetype LastWrite(const QByteArray& AJournal, int ALines) {
    qsizetype end = AJournal.size() - 1;
    for (int i = 0; i < ALines; ++i) end = AJournal.lastIndexOf('\n', end - 1);
    return end + 1;
}

// AJournal as an earlier version wrote it: its records without their checks.
QByteArray Unchecked(const QByteArray& AJournal) {
    QByteArray text;
    for (const QByteArray& line : AJournal.split('\n'))
        if (!line.startsWith("sum ") && !line.isEmpty()) text += line + '\n';
    return text;
}

struct TDamage {
    std::string Name;
    QByteArray Journal;
    int SetAside = -1; // 1: the journal must be set aside, 0: must not, -1: either
    // Its header is gone: no record can place an old file that a begun commit moved aside.
    bool HeaderGone = false;
};

std::vector<TDamage> Damages(const QByteArray& AJournal) {
    std::vector<TDamage> damages{{"whole", AJournal, 0}};
    const qsizetype last = LastWrite(AJournal, 2);
    for (qsizetype cut = last; cut < AJournal.size(); ++cut)
        damages.push_back({"torn at byte " + std::to_string(cut), AJournal.left(cut), 0});
    damages.push_back({"last write zero-filled", AJournal.left(last) + QByteArray(AJournal.size() - last, '\0'), 0});
    damages.push_back({"zeros after the end", AJournal + QByteArray(4096, '\0'), 0});
    const qsizetype header = AJournal.indexOf('\n', AJournal.indexOf('\n') + 1) + 1;
    QByteArray flipped = AJournal;
    flipped[header + 2] = static_cast<char>(flipped[header + 2] ^ 0x20); // in the first record
    damages.push_back({"a middle record flipped", flipped, 1});
    for (qsizetype cut = 0; cut < header; ++cut)
        damages.push_back({"header cut at byte " + std::to_string(cut), AJournal.left(cut), -1, true});
    damages.push_back({"all zeros", QByteArray(AJournal.size(), '\0'), 1, true});
    const QByteArray unchecked = Unchecked(AJournal);
    damages.push_back({"without checks, whole", unchecked, 0});
    for (qsizetype cut = LastWrite(unchecked, 1); cut < unchecked.size(); ++cut)
        damages.push_back({"without checks, torn at byte " + std::to_string(cut), unchecked.left(cut), 0});
    return damages;
}

bool HasReservedName(const TTree& ATree) {
    for (const auto& [name, data] : ATree)
        if (name.contains(QStringLiteral(".zlt-"))) return true;
    return false;
}

TTree WithoutReservedNames(TTree ATree) {
    std::erase_if(ATree, [](const auto& AEntry) { return AEntry.first.contains(QStringLiteral(".zlt-")); });
    return ATree;
}

// Each old file's bytes are still in the folder, under its name or under an aside name, or
// sheltered in the kept version being made.
void ExpectNoOldFileLost(const QString& AFolder, const TTree& ATree) {
    std::vector<QByteArray> held;
    for (const auto& [name, data] : ATree) held.push_back(data);
    for (const auto& [name, data] : ReadTree(AFolder + QStringLiteral("/Updates/previous.new"))) held.push_back(data);
    for (const auto& [name, data] : OldVersion)
        if (std::find(held.begin(), held.end(), data) == held.end()) ADD_FAILURE() << "lost: " << name.toStdString();
}

// Every damage of every moment: one recovery leaves the folder wholly old or wholly new, nothing
// of the installation's own left, no journal in the way; the next installation goes ahead.
TEST(Journal, NoTearDamageOrZeroFillBlocksTheNextInstallation) {
    TTempDir dir;
    const QString zip = dir.File(QStringLiteral("update.zip"));
    TZipWriter()
        .File("app.exe", "new program")
        .File("data/base.db", "new base")
        .File("plugins/new/tool.dll", "new tool")
        .File("readme.txt", "new readme")
        .Write()
        .Save(zip);
    int number = 0;
    for (const TMoment& moment : Moments(dir, zip)) {
        ASSERT_FALSE(moment.Journal.isEmpty()) << moment.Name;
        for (const TDamage& damage : Damages(moment.Journal)) {
            SCOPED_TRACE(moment.Name + ", " + damage.Name);
            const QString folder = dir.File(QStringLiteral("case%1").arg(++number));
            Copy(moment.Folder, folder);
            const QString journal = JournalFileName(folder);
            QFile::remove(journal);
            WriteFile(journal, damage.Journal);

            const TRecovery recovery = RecoverInstallation(folder);
            EXPECT_TRUE(recovery.Found);
            EXPECT_TRUE(recovery.Problems.isEmpty()) << recovery.Problems.join(u'\n').toStdString();
            const TTree after = ReadTree(folder);
            EXPECT_FALSE(QFileInfo::exists(journal));
            if (damage.SetAside >= 0) {
                EXPECT_EQ(!recovery.SetAside.isEmpty(), damage.SetAside == 1);
            }
            if (!recovery.SetAside.isEmpty()) {
                EXPECT_TRUE(QFileInfo::exists(recovery.SetAside)) << "kept for a look";
            }
            if (damage.HeaderGone && moment.Name != "mid-staging") {
                // Never a tear (the header reached the disk before the commit began), but a
                // damage: what no record places is left, and named.
                ExpectNoOldFileLost(folder, after);
                for (const QByteArray& name : recovery.Unplaced)
                    EXPECT_TRUE(QFileInfo::exists(folder + u'/' + QString::fromUtf8(name))) << name.toStdString();
            } else {
                EXPECT_TRUE(after == OldVersion || after == NewVersion) << Listed(after);
                EXPECT_FALSE(HasReservedName(after)) << Listed(after);
                if (moment.Name != "awaiting its verdict") {
                    EXPECT_EQ(after, OldVersion) << Listed(after);
                }
            }

            EXPECT_NO_THROW(Install(zip, folder, false));
            EXPECT_EQ(WithoutReservedNames(ReadTree(folder)), NewVersion);
            EXPECT_FALSE(RecoverInstallation(folder).Found);
        }
    }
}

} // namespace
} // namespace zlt::test
