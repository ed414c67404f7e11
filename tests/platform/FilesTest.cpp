// File services and the exclusive file that downloads write into.

#include "platform/Files.h"
#include "common/Errors.h"
#include "platform/Exception.h"
#include "platform/FolderTree.h"
#include "tests/support/HostSide.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>

#include <cerrno>
#include <string>

namespace zlt::test {
namespace {

using platform::TExclusiveFile;

TEST(FileServices, ExistCreateDelete) {
    TTempDir dir;
    const QString file = dir.File(QStringLiteral("a.txt"));
    WriteFile(file, "x");
    EXPECT_TRUE(platform::FileExists(file));
    if (sys::MakesSymbolicLinks()) {
        ASSERT_TRUE(QFile::link(file, dir.File(QStringLiteral("link"))));
        ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("gone")), dir.File(QStringLiteral("dangling"))));
        EXPECT_TRUE(platform::FileExists(dir.File(QStringLiteral("link"))));
        EXPECT_FALSE(platform::FileExists(dir.File(QStringLiteral("dangling"))));
    }
    EXPECT_FALSE(platform::FileExists(dir.Path())) << "a folder is no file";
    EXPECT_FALSE(platform::FileExists(QString()));

    const QString nested = dir.File(QStringLiteral("Updates/a/b"));
    EXPECT_TRUE(platform::ForceDirectories(nested));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    EXPECT_TRUE(platform::ForceDirectories(nested)) << "an existing folder is no failure";
    EXPECT_FALSE(platform::ForceDirectories(file + QStringLiteral("/sub"))) << "a file is in the way";

    EXPECT_TRUE(platform::DeleteFile(file));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(platform::DeleteFile(file));
    EXPECT_FALSE(platform::DeleteFile(nested)) << "folders are not deleted";
}

// Whatever stands under the name is refused and left exactly as it was: a file, a link to a
// file outside (which would otherwise be replaced or emptied), a dangling link, and a folder
// that is itself a link leading out.
TEST(ExclusiveFile, NeverOpensTruncatesOrFollowsWhatStandsUnderTheName) {
    TTempDir dir, outside;
    const QString victim = outside.File(QStringLiteral("victim.txt"));
    WriteFile(victim, "not the updater's");
    const struct {
        const char* Case;
        std::function<QString()> Plant; // returns the name to create
        bool Link = false;              // plants a symbolic link, which not every system makes
    } cases[] = {
        {"an existing file",
         [&] {
             WriteFile(dir.File(QStringLiteral("a.zip")), "an older package");
             return dir.File(QStringLiteral("a.zip"));
         }},
        {"a link to a file outside",
         [&] {
             QFile::link(victim, dir.File(QStringLiteral("b.zip")));
             return dir.File(QStringLiteral("b.zip"));
         },
         true},
        {"a dangling link",
         [&] {
             QFile::link(outside.File(QStringLiteral("new.txt")), dir.File(QStringLiteral("c.zip")));
             return dir.File(QStringLiteral("c.zip"));
         },
         true},
        {"the folder is a link leading out",
         [&] {
             QFile::link(outside.Path(), dir.File(QStringLiteral("Updates")));
             return dir.File(QStringLiteral("Updates/d.zip"));
         },
         true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.Case);
        if (item.Link && !sys::MakesSymbolicLinks()) continue;
        const QString name = item.Plant();
        const QByteArray before = ReadFile(name);
        bool created = false;
        try {
            created = TExclusiveFile::CreateNew(name).has_value();
        } catch (const Exception&) {}
        EXPECT_FALSE(created);
        EXPECT_THROW(TExclusiveFile::Create(name), Exception);
        EXPECT_EQ(ReadFile(name), before);
        EXPECT_EQ(ReadFile(victim), "not the updater's");
        EXPECT_FALSE(QFile::exists(outside.File(QStringLiteral("new.txt"))));
        EXPECT_FALSE(QFile::exists(outside.File(QStringLiteral("d.zip"))));
    }
}

TEST(ExclusiveFile, SecondCreatorIsRefusedAndLeavesTheHolderAlone) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("update.zip"));
    TExclusiveFile holder = TExclusiveFile::Create(path);
    holder.Write("held", 4);
    try {
        TExclusiveFile::Create(path);
        ADD_FAILURE() << "a second creator got the file";
    } catch (const Exception& error) {
        EXPECT_TRUE(error.Message().contains(path)) << error.what();
    }
    EXPECT_FALSE(TExclusiveFile::CreateNew(path).has_value());
    if (sys::HeldFilesAreShared()) {
        EXPECT_EQ(ReadFile(path), "held") << "the refused creator truncated the holder's file";
    } else {
        // What the refused creator did to the file shows once the holder has closed it, below.
        // Nobody else opens or deletes the package while it is held.
        QFile other(path);
        EXPECT_FALSE(other.open(QIODevice::ReadOnly)) << "the held file was shared";
        EXPECT_FALSE(platform::DeleteFile(path)) << "the held file was deleted";
    }

    TExclusiveFile moved = std::move(holder);
    moved.Write("!", 1);
    // A download that starts over writes the file again from its start.
    moved.Rewind();
    moved.Write("new", 3);
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(ReadFile(path), "new");
}

TEST(ExclusiveFile, RewindEmptiesTheHeldFile) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("update.zip"));
    TExclusiveFile file = TExclusiveFile::Create(path);
    file.Write("a broken first try", 18);
    file.Rewind();
    file.Write("new", 3);
    file.Close();
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_THROW(file.Rewind(), Exception) << "a closed file";
}

TEST(RenameOver, PutsTheNewFileInPlaceAndLeavesNoOtherName) {
    const struct {
        const char* Case;
        const char* Target; // what stands at the target before; nullptr: nothing
        bool TargetIsFolder;
        bool Replaces;
    } cases[] = {
        {"over an existing file", "old", false, true},
        {"where nothing stands", nullptr, false, true},
        {"over a folder", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TTempDir dir;
        const QString source = dir.File(QStringLiteral(".new.tmp"));
        const QString target = dir.File(QStringLiteral("app.bin"));
        WriteFile(source, "new");
        if (c.Target != nullptr) WriteFile(target, c.Target);
        if (c.TargetIsFolder) WriteFile(target + QStringLiteral("/inside.txt"), "kept");
        const QString failure = platform::RenameOver(source, target);
        if (c.Replaces) {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_EQ(ReadFile(target), "new");
            EXPECT_FALSE(QFileInfo::exists(source)) << "the old file or the temporary name stayed";
            EXPECT_EQ(QDir(dir.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral("app.bin")});
        } else {
            EXPECT_FALSE(failure.isEmpty());
            EXPECT_EQ(ReadFile(source), "new") << "the source stays for its owner to remove";
            EXPECT_EQ(ReadFile(target + QStringLiteral("/inside.txt")), "kept");
        }
    }
}

TEST(ExclusiveFile, UnwritableFolderRaisesTheSystemText) {
    TTempDir dir;
    const QString path = dir.File(QStringLiteral("missing/update.zip"));
    try {
        TExclusiveFile::Create(path);
        FAIL() << "created a file in a missing folder";
    } catch (const Exception& error) {
        // The system's own text follows the name.
        if (const QString text = sys::ErrorText(ENOENT); text.isEmpty()) {
            EXPECT_GT(error.Message().section(path, 1).trimmed().size(), 3) << error.what();
        } else {
            EXPECT_TRUE(error.Message().contains(text)) << error.what();
        }
    }
}

// A full disk: a tiny tmpfs, mounted in a mount namespace of its own so nobody else sees it.
// The test runs itself again inside that namespace; ZLT_TEST_FULL_DISK names the mount there.
constexpr const char* FullDiskVariable = "ZLT_TEST_FULL_DISK";

TEST(ExclusiveFile, FullDiskRaisesTheSystemText) {
    const QString inner = qEnvironmentVariable(FullDiskVariable);
    if (!inner.isEmpty()) {
        const QString path = inner + QStringLiteral("/update.zip");
        TExclusiveFile file = TExclusiveFile::Create(path);
        const std::string piece(3000, 'x'); // not a divisor of the size: the last write is partial
        try {
            for (int count = 0; count < 1000; ++count) file.Write(piece.data(), piece.size());
            FAIL() << "wrote 3 MB onto a 64 KiB file system";
        } catch (const Exception& error) {
            EXPECT_TRUE(error.Message().contains(sys::ErrorText(ENOSPC))) << error.what();
            EXPECT_TRUE(error.Message().contains(path)) << error.what();
        }
        file.Abandon();
        return;
    }

    ZLT_SKIP_UNLESS(sys::MakesPrivateMounts(),
                    "a full disk is played by a private tmpfs mount, which only Linux makes");
    ZLT_SKIP_UNLESS(host::IsRoot(), "mounting a small file system needs root");
    if (!HaveProgram(QStringLiteral("unshare"))) GTEST_SKIP() << "needs unshare";
    TTempDir mountPoint;
    const QString mount = QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\"");
    if (RunProgram(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), mount,
                                               QStringLiteral("sh"), mountPoint.Path()}) != 0)
        GTEST_SKIP() << "this machine refuses a private tmpfs mount (unshare -m)";

    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(FullDiskVariable), mountPoint.Path());
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          mount + QStringLiteral(" && exec \"$2\" \"$3\""), QStringLiteral("sh"),
                                          mountPoint.Path(), QCoreApplication::applicationFilePath(),
                                          QStringLiteral("--gtest_filter=ExclusiveFile.FullDiskRaisesTheSystemText")});
    ASSERT_TRUE(run.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(run.readAll());
    EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// One holder at a time, whoever asks: a second lock on the file is refused at once (never
// waited for) while the first lives, and taken once it is let go; the file goes with its holder.
// A link or a FIFO planted under the name is replaced, never followed or waited on.
TEST(LockFile, OneHolderAtATimeAndNeverThroughALink) {
    TTempDir dir;
    const QString name = dir.File(QStringLiteral("updater.lock"));
    std::optional<platform::TLockFile> first = platform::TLockFile::Acquire(name);
    ASSERT_TRUE(first && first->Held());
    EXPECT_FALSE(platform::TLockFile::Acquire(name)) << "a second holder";
    first->Release();
    EXPECT_FALSE(QFileInfo::exists(name)) << "the file goes with its holder";
    std::optional<platform::TLockFile> second = platform::TLockFile::Acquire(name);
    EXPECT_TRUE(second && second->Held()) << "the control: free again";
    second.reset();

    if (ProgramSuffix() == QLatin1String(".exe")) return; // links are planted with POSIX calls
    const QString target = dir.File(QStringLiteral("elsewhere"));
    WriteFile(target, "the user's");
    ASSERT_TRUE(QFile::link(target, name));
    {
        std::optional<platform::TLockFile> planted = platform::TLockFile::Acquire(name);
        EXPECT_TRUE(planted && planted->Held());
        EXPECT_FALSE(QFileInfo(name).isSymLink()) << "the link was replaced";
    }
    EXPECT_EQ(ReadFile(target), "the user's");
    if (!HaveProgram(QStringLiteral("mkfifo"))) return;
    ASSERT_EQ(RunProgram(QStringLiteral("mkfifo"), {name}), 0);
    std::optional<platform::TLockFile> fifo = platform::TLockFile::Acquire(name);
    EXPECT_TRUE(fifo && fifo->Held()) << "a FIFO under the name";
}

// The folder tree writes and looks only below its folder, never through a link, whether the
// kernel enforces it or the walk does. The fixture: base/real/inner, base/file, and (where links
// can be made) base/link to a folder beside base and base/real/back to base/real itself; the
// controls write through the same names by path and land outside.
TEST(FolderTree, StaysBelowItsFolderAndOffEveryLink) {
    using platform::TFolderTree;
    using TKind = platform::TNameStatus::TKind;
    for (const TFolderTree::TProof proof : {TFolderTree::TProof::Kernel, TFolderTree::TProof::Walk}) {
        SCOPED_TRACE(proof == TFolderTree::TProof::Kernel ? "kernel" : "walk");
        TTempDir dir;
        const QString base = dir.File(QStringLiteral("base"));
        const QString outside = dir.File(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/real/inner")) && QDir().mkpath(outside));
        WriteFile(base + QStringLiteral("/file"), "old");
        const bool links = ProgramSuffix() != QLatin1String(".exe") &&
                           QFile::link(outside, base + QStringLiteral("/link")) &&
                           QFile::link(base + QStringLiteral("/real"), base + QStringLiteral("/real/back"));
        TFolderTree tree(base, proof);

        EXPECT_TRUE(tree.MissingFolders("real/inner").isEmpty());
        EXPECT_EQ(tree.MissingFolders("real/new/deeper"), (QList<QByteArray>{"real/new", "real/new/deeper"}));
        EXPECT_THROW(tree.MissingFolders("file/x"), Exception) << "a file as a folder";
        EXPECT_EQ(tree.Status("file").Kind, TKind::File);
        EXPECT_EQ(tree.Status("file").Identity, platform::FileIdentity(base + QStringLiteral("/file")));
        EXPECT_EQ(tree.Status("real").Kind, TKind::Folder);
        EXPECT_EQ(tree.Status("real/missing/x").Kind, TKind::None);

        EXPECT_TRUE(tree.MakeFolder("made", 0750));
        EXPECT_FALSE(tree.MakeFolder("made", 0750)) << "a name that is taken";
        platform::TUniqueHandle file = tree.NewFile("made/new.txt", 0664);
        ASSERT_TRUE(file.Valid());
        tree.WriteAt(file, "data", 4, 0);
        tree.WriteAt(file, "!", 1, 4);
        tree.Finish(file, 0664, platform::TFileTime{1000000000, 0});
        EXPECT_EQ(ReadFile(base + QStringLiteral("/made/new.txt")), "data!");
        EXPECT_EQ(QFileInfo(base + QStringLiteral("/made/new.txt")).lastModified().toSecsSinceEpoch(), 1000000000);
        if (ProgramSuffix() != QLatin1String(".exe")) {
            // Exactly, whatever the umask takes away (0002 of 0664 under the usual 0022).
            EXPECT_EQ(QFile::permissions(base + QStringLiteral("/made/new.txt")),
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup |
                          QFile::WriteGroup | QFile::ReadOther);
        }
        EXPECT_FALSE(tree.NewFile("file", 0644).Valid()) << "never opened, truncated or followed";
        EXPECT_EQ(ReadFile(base + QStringLiteral("/file")), "old");
        if (!links) continue;

        EXPECT_EQ(tree.Status("link").Kind, TKind::Link) << "the link itself, not followed";
        EXPECT_THROW(tree.Status("link/x"), Exception);
        EXPECT_THROW(tree.MissingFolders("link/new"), Exception);
        EXPECT_THROW(tree.NewFile("link/evil.txt", 0644), Exception);
        EXPECT_THROW(tree.MakeFolder("link/evil", 0755), Exception);
        EXPECT_THROW(tree.NewFile("real/back/evil.txt", 0644), Exception) << "a link that stays inside";
        EXPECT_FALSE(tree.NewFile("link", 0644).Valid()) << "a link under the name is taken, not followed";
        EXPECT_TRUE(QDir(outside).isEmpty()) << "written outside";
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/real/evil.txt")));
        // The control: by path, the same names lead through the links.
        WriteFile(base + QStringLiteral("/link/evil.txt"), "x");
        EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/evil.txt"))) << "the fixture's link leads nowhere";
    }
}

} // namespace
} // namespace zlt::test
