// zlt-publish as a publisher runs it: the real program on a real folder, its output checked
// with the tools a publisher or a client would use (bsdtar, unzip, b2sum, minisign).

#include "install/ZipDirectory.h"
#include "platform/Files.h"
#include "signature/Manifest.h"
#include "tests/support/TestSupport.h"
#include "webupdater/CheckScript.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace zlt::test {

namespace {

// Code is -1 when the run did not end normally (a crash or a kill), so it never matches an
// expected 0, 1 or 2; Out and Err are decoded as UTF-8.
struct TRun {
    int Code = -1;
    QString Out;
    QString Err;
};

// The built zlt-publish with AArguments, AInput on its input, AEnvironment added.
TRun Publish(const QStringList& AArguments, const QByteArray& AInput = {},
             const QList<QPair<QString, QString>>& AEnvironment = {}) {
    QProcess process;
    // The child starts from this process's own environment, so PATH and the like still reach it;
    // an entry of AEnvironment replaces one with the same name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : AEnvironment) environment.insert(name, value);
    process.setProcessEnvironment(environment);
    process.start(BinProgram(QStringLiteral("zlt-publish")), AArguments);
    EXPECT_TRUE(process.waitForStarted()) << "zlt-publish did not start";
    // All of AInput is written, then the write channel is closed, so a child that reads its input
    // (a key's password) gets end of file instead of waiting. An empty AInput gives end of file at
    // once.
    process.write(AInput);
    process.closeWriteChannel();
    // Each run is given up to 120 seconds.
    EXPECT_TRUE(process.waitForFinished(120000)) << "zlt-publish did not end";
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Every file below AFolder with its content: what a folder holds, to show nothing changed.
std::map<QString, QByteArray> Tree(const QString& AFolder) {
    // Keys are paths relative to AFolder, and a folder's value is the marker "<dir>", so empty
    // folders count too. Hidden and system entries are included, so a lock or a staging folder
    // whose name starts with a dot shows up. std::map keeps the keys sorted, so two trees compare
    // equal whatever order the disk lists them in.
    std::map<QString, QByteArray> tree;
    QDirIterator it(AFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree[QDir(AFolder).relativeFilePath(path)] = it.fileInfo().isDir() ? QByteArray("<dir>") : ReadFile(path);
    }
    return tree;
}

// zlt-publish.exe runs under Wine, where it can't wait for minisign, a Linux program.
bool CanSign() { return ProgramSuffix().isEmpty() && HaveProgram(QStringLiteral("minisign")); }

// Makes AFolder hold ATree (as Tree read it) and nothing else.
void PutTree(const QString& AFolder, const std::map<QString, QByteArray>& ATree) {
    // The whole folder is removed first, so anything an earlier case added goes; mkpath then makes
    // sure the folder exists even for an empty ATree.
    QDir(AFolder).removeRecursively();
    QDir().mkpath(AFolder);
    for (const auto& [name, content] : ATree) {
        // The map is sorted, so a folder's own entry comes before the entries inside it.
        if (content == "<dir>")
            QDir().mkpath(AFolder + u'/' + name);
        else
            WriteFile(AFolder + u'/' + name, content);
    }
}

// zlt-publish with AArguments started and held before its step AStep (a number, or the step's
// words); returns the pause's line, or empty when it ended without reaching the step. Its input
// stays open: a line goes on.
QString StartPaused(QProcess& AProcess, const QStringList& AArguments, const QString& AStep) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program reads ZLT_PUBLISH_TEST_PAUSE_AT, stops before the named step, prints the pause
    // line and waits for a line on its input.
    environment.insert(QStringLiteral("ZLT_PUBLISH_TEST_PAUSE_AT"), AStep);
    AProcess.setProcessEnvironment(environment);
    AProcess.start(BinProgram(QStringLiteral("zlt-publish")), AArguments);
    EXPECT_TRUE(AProcess.waitForStarted()) << "zlt-publish did not start";
    QString out;
    // Output is collected until the pause line appears. The loop also ends if 60 seconds pass
    // without new output or the process ends, which is the case when the step is never reached.
    while (!out.contains(QStringLiteral("paused before step")) && AProcess.waitForReadyRead(60000))
        out += QString::fromUtf8(AProcess.readAllStandardOutput());
    // The match runs from the marker to the end of its line. When nothing matched, captured() is
    // an empty string, which is how callers tell that the run ended before the step.
    const QRegularExpressionMatch pause = QRegularExpression(QStringLiteral("paused before step [^\r\n]*")).match(out);
    return pause.captured();
}

// What a client finds in a channel's folder, as --verify sees it: a release whole ("2.0"), one
// whole but for its check script ("2.0 but the script"), or no package.
QString LiveState(const QString& AChannel, const QStringList& AVerify) {
    const TRun run = Publish(QStringList{QStringLiteral("--verify"), AChannel} + AVerify);
    // The version is read from the live manifest whatever --verify said; a return of 0 means every
    // check passed, so the state is just that version.
    const QString version = signature::ParseManifest(ReadFile(AChannel + QStringLiteral("/acme.zip.manifest"))).Version;
    if (run.Code == 0) return version;
    // A failed verify with no acme.zip in the channel counts as "no package", before any output is
    // looked at.
    if (!QFileInfo::exists(AChannel + QStringLiteral("/acme.zip"))) return QStringLiteral("no package");
    // Exactly one failing line, and that line is the check script's, means everything else passed.
    // For example, a publish killed before the script is put in place, with 2.0 otherwise in
    // place, gives "2.0 but the script".
    if (run.Out.count(QStringLiteral("FAIL ")) == 1 && run.Out.contains(QStringLiteral("FAIL check script")))
        return version + QStringLiteral(" but the script");
    // Any other failure carries the whole --verify output, so a mismatch shows what failed.
    return QStringLiteral("a mix: ") + run.Out;
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        From = Root.File(QStringLiteral("from"));
        // The program file gets mode 0755, so the package has to record an executable mode for it.
        WriteRandomFile(From + QStringLiteral("/acme"), 150000, 1);
        QFile::setPermissions(From + QStringLiteral("/acme"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                                  QFile::ReadOther | QFile::ExeOther);
        WriteFile(From + QStringLiteral("/version.txt"), "2.0.1\n");
        WriteRandomFile(From + QStringLiteral("/data/precios.db"), 300000, 2);
        // A non-ASCII name inside a subfolder, so the package has to carry UTF-8 names.
        WriteFile(From + QString::fromUtf8("/datos/año 2026.txt"), "ñ\n");
        // To stands for the server's folder; the channel's files go below it in Produccion.
        To = Root.File(QStringLiteral("www"));
        QDir().mkpath(To);
    }

    // These are the options every run shares. AMore goes after them, so a test can add --key,
    // --force, --url and so on.
    QStringList Arguments(const QString& AVersion, const QStringList& AMore = {}) const {
        return QStringList{QStringLiteral("--from"),    From,
                           QStringLiteral("--version"), AVersion,
                           QStringLiteral("--app"),     QStringLiteral("acme"),
                           QStringLiteral("--channel"), QStringLiteral("Produccion"),
                           QStringLiteral("--to"),      To} +
               AMore;
    }
    // Publishes 2.0 over 1.0, killed before each step in turn; see the test below.
    void KillAtEachStep(bool ASigned);

    // An empty AFile gives the channel's folder itself, without a trailing slash; otherwise it
    // gives a file below it.
    QString Channel(const QString& AFile = QString()) const {
        return To + QStringLiteral("/Produccion") + (AFile.isEmpty() ? QString() : u'/' + AFile);
    }

    // All test paths are made below this temporary folder through Root.File.
    TTempDir Root;
    QString From;
    QString To;
};

// The package opens with bsdtar and unzip and holds every file with its mode; the manifest's
// hashes are b2sum's; minisign accepts both signatures; the script is the component's.
TEST_F(PublishTest, AFolderBecomesAReleaseThatRealToolsAccept) {
    if (!CanSign()) GTEST_SKIP() << "needs minisign that zlt-publish can run (not under Wine)";
    for (const char* tool : {"bsdtar", "unzip", "b2sum"}) ZLT_REQUIRE_PROGRAM(QString::fromLatin1(tool));
    const TMinisignKey key;
    const TRun run = Publish(Arguments(QStringLiteral("2.0.1"), {QStringLiteral("--key"), key.SecretKeyFile()}));
    ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
    const QString zip = Channel(QStringLiteral("acme.zip"));

    QByteArray listing;
    // In bsdtar's -tv listing, each line starts with a 10-character mode in ls style and ends with
    // the entry's name.
    ASSERT_EQ(RunProgram(QStringLiteral("bsdtar"), {QStringLiteral("-tvf"), zip}, &listing), 0);
    const QStringList lines = QString::fromUtf8(listing).split(u'\n');
    const auto modeOf = [&lines](const QString& AName) {
        // The name is escaped so dots and spaces match literally, and it is anchored after a space
        // at the line's end, so "acme" does not match "datos/…" or "data/…".
        const QStringList found = lines.filter(
            QRegularExpression(QStringLiteral(" %1$").arg(QRegularExpression::escape(AName))));
        // Zero matching lines, or more than one, give "(not listed)", so a missing or duplicated
        // entry fails the comparison.
        return found.size() == 1 ? found.first().left(10) : QStringLiteral("(not listed)");
    };
    EXPECT_EQ(modeOf(QStringLiteral("acme")), QStringLiteral("-rwxr-xr-x"));
    EXPECT_EQ(modeOf(QStringLiteral("version.txt")), QStringLiteral("-rw-r--r--"));
    EXPECT_EQ(modeOf(QString::fromUtf8("datos/año 2026.txt")), QStringLiteral("-rw-r--r--")) << "the name in UTF-8";
    // unzip -tq tests every entry's CRC quietly; an exit code of 0 means all of them passed.
    EXPECT_EQ(RunProgram(QStringLiteral("unzip"), {QStringLiteral("-tq"), zip}), 0) << "unzip finds it sound";
    const QString out = Root.File(QStringLiteral("unzipped"));
    QDir().mkpath(out);
    ASSERT_EQ(RunProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), zip, QStringLiteral("-d"), out}), 0);
    // Comparing the unpacked tree with the source compares every name and every byte, folders
    // included.
    EXPECT_EQ(Tree(out), Tree(From)) << "every file and folder, as it was";

    const signature::TManifest manifest = signature::ParseManifest(ReadFile(zip + QStringLiteral(".manifest")));
    // Four entries: the four files SetUp wrote. Folders are not manifest entries.
    EXPECT_EQ(manifest.Entries.size(), 4u);
    for (const signature::TManifestEntry& entry : manifest.Entries) {
        QByteArray sum;
        // b2sum -l 256 prints a 256-bit BLAKE2b as 64 hex characters before the name, so each
        // entry's hash is compared as a BLAKE2b-256 in hex.
        ASSERT_EQ(RunProgram(QStringLiteral("b2sum"),
                             {QStringLiteral("-l"), QStringLiteral("256"), From + u'/' + entry.Name}, &sum),
                  0);
        EXPECT_EQ(signature::HexText(entry.Hash).toLatin1(), sum.left(64)) << entry.Name.toStdString();
    }
    QByteArray sum;
    // Without -l, b2sum gives BLAKE2b-512 as 128 hex characters, the size of the manifest's
    // package hash.
    ASSERT_EQ(RunProgram(QStringLiteral("b2sum"), {zip}, &sum), 0);
    EXPECT_EQ(signature::HexText(manifest.PackageHash).toLatin1(), sum.left(128));

    for (const QString& file : {zip, zip + QStringLiteral(".manifest")}) {
        QByteArray said;
        // With -V and -m, minisign verifies the file against the signature file beside it (the
        // name plus .minisig) and prints the trusted comment.
        EXPECT_EQ(RunProgram(QStringLiteral("minisign"),
                             {QStringLiteral("-V"), QStringLiteral("-p"), key.PublicKeyFile(), QStringLiteral("-m"),
                              file},
                             &said),
                  0)
            << file.toStdString();
        // The trusted comment binds the version, the channel and the app, so a signature cannot be
        // reused for another release or channel.
        EXPECT_TRUE(said.contains("Trusted comment: version:2.0.1 channel:Produccion app:acme")) << said.toStdString();
    }
    // The script on the server must be byte for byte what CheckScriptBytes makes for PHP and this
    // version.
    EXPECT_EQ(ReadFile(Channel(QStringLiteral("checkUpdates.php"))),
              webupdater::CheckScriptBytes(QStringLiteral("PHP"), QStringLiteral("2.0.1")));
    // Five entries: the package, the manifest, their two .minisig files that minisign just read,
    // and the script. No lock and no staging may be left beside them.
    EXPECT_EQ(QDir(Channel()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 5)
        << "the five files and nothing left beside them";
}

// A release can be made again: the same folder, copied elsewhere with other times and
// listed in another order, gives the same package bytes.
TEST_F(PublishTest, TheSameFolderGivesTheSamePackage) {
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.0.1"))).Code, 0);
    const QByteArray first = ReadFile(Channel(QStringLiteral("acme.zip")));
    ASSERT_FALSE(first.isEmpty());
    const QString copy = Root.File(QStringLiteral("copy"));
    // The copy is written file by file in Tree's sorted order, so the files get new times and a
    // different creation order. Folders are not written on their own.
    for (const auto& [name, content] : Tree(From)) {
        if (content == "<dir>") continue;
        WriteFile(copy + u'/' + name, content); // written now: other times, another order
        // The modes are copied because the package stores them, and a different mode would change
        // its bytes.
        QFile::setPermissions(copy + u'/' + name, QFile::permissions(From + u'/' + name));
    }
    // The second run reads from another path and publishes into a fresh server folder, so no
    // earlier release stands in its way.
    From = copy;
    To = Root.File(QStringLiteral("www2"));
    QDir().mkpath(To);
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.0.1"))).Code, 0);
    // The comparison uses == inside EXPECT_TRUE, so a failure does not print the whole binary
    // package.
    EXPECT_TRUE(ReadFile(Channel(QStringLiteral("acme.zip"))) == first) << "the package differs";
}

// The modes a package stores are the same whichever system published it: a system whose files
// have permission bits packs each file's own (here set as they should be), one without them
// (Windows) packs 0755 for folders and programs (by content: "#!", ELF) and 0644 for the rest.
TEST_F(PublishTest, EverySystemPacksTheSameModes) {
    WriteFile(From + QStringLiteral("/bin/start.sh"), "#!/bin/sh\nexec ./acme\n");
    // This file starts with ELF header bytes followed by 64 zero bytes: a program by its content.
    WriteFile(From + QStringLiteral("/bin/helper"), QByteArray("\x7f"
                                                               "ELF\x02\x01\x01",
                                                               7) +
                                                        QByteArray(64, '\0'));
    // acme is rewritten as 1000 random bytes and given mode 0644 below. It is then a plain file
    // both by its bits and by its content, so it must be packed as 0644 on every system.
    WriteRandomFile(From + QStringLiteral("/acme"), 1000, 3); // a program by its bits only: Windows can't tell
    const QFile::Permissions program = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (const char* name : {"/bin/start.sh", "/bin/helper"})
        QFile::setPermissions(From + QString::fromLatin1(name), program);
    QFile::setPermissions(From + QStringLiteral("/acme"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.0.1"))).Code, 0);
    std::map<QByteArray, unsigned> modes;
    for (const install::TZipEntry& entry : install::ReadZipDirectory(Channel(QStringLiteral("acme.zip"))).Entries) {
        // In a ZIP central directory record, the 4-byte external attributes start at byte 38.
        // Bytes 2 and 3 of that field, little-endian, are the upper half where a Unix mode is
        // stored.
        const auto* attributes = reinterpret_cast<const unsigned char*>(entry.DirectoryRecord.constData()) + 38;
        // The mask keeps only the permission bits; for example, a stored mode of 0100755 gives
        // 0755.
        modes[entry.StoredName] = (unsigned{attributes[2]} | unsigned{attributes[3]} << 8) & 0777U;
    }
    // Folders appear as entries whose names end in "/", with 0755. Names are compared as the
    // stored bytes.
    const std::map<QByteArray, unsigned> expected{{"acme", 0644},       {"bin/", 0755},
                                                  {"bin/helper", 0755}, {"bin/start.sh", 0755},
                                                  {"data/", 0755},      {"data/precios.db", 0644},
                                                  {"datos/", 0755},     {"datos/año 2026.txt", 0644},
                                                  {"version.txt", 0644}};
    EXPECT_EQ(modes, expected);
}

// The addresses to check a release at are printed: the script's, and the manifest's for a server
// that runs no scripts; whole when the server folder's address is given.
TEST_F(PublishTest, TheCheckAddressesArePrinted) {
    // An empty Url runs without --url, and the printed folder is then a placeholder built around
    // the native path of To.
    const struct {
        const char* Url;
        QString Folder; // of the channel, as printed
    } cases[] = {{"", QStringLiteral("<address of %1>/Produccion/").arg(QDir::toNativeSeparators(To))},
                 {"https://updates.example/acme", QStringLiteral("https://updates.example/acme/Produccion/")},
                 {"https://updates.example/acme/", QStringLiteral("https://updates.example/acme/Produccion/")}};
    // Each case publishes a newer version (1.1, 1.2, 1.3), since a version that is not newer than
    // the live one is refused.
    int version = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        const QStringList url = *c.Url ? QStringList{QStringLiteral("--url"), QString::fromLatin1(c.Url)}
                                       : QStringList{};
        const TRun run = Publish(Arguments(QStringLiteral("1.%1").arg(++version), url));
        ASSERT_EQ(run.Code, 0) << run.Err.toStdString();
        // Lines are split on an optional \r before \n, so output with Windows line ends matches
        // too.
        const QStringList lines = run.Out.split(QRegularExpression(QStringLiteral("\r?\n")));
        EXPECT_TRUE(lines.contains(QStringLiteral("Check address (the script): %1checkUpdates.php").arg(c.Folder)))
            << run.Out.toStdString();
        EXPECT_TRUE(lines.contains(
            QStringLiteral("Check address without a script (static servers, CDNs): %1acme.zip.manifest").arg(c.Folder)))
            << run.Out.toStdString();
    }
}

// Versions compare number by number; a version not newer than the one published is refused,
// and the release in place stays, unless --force.
TEST_F(PublishTest, AVersionNotNewerIsRefusedUnlessForced) {
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.9"))).Code, 0);
    struct TCase {
        const char* Version;
        bool Force;
        bool Published;
    };
    // Traced from 2.9 live: "2.10" is newer by number (10 > 9) and goes live; "2.10" again is
    // equal and refused; "2.9.9" is older; "2.10.0" is refused, so it counts as not newer than
    // 2.10; "2.9" with --force replaces 2.10.
    const TCase cases[] = {{"2.10", false, true},
                           {"2.10", false, false},
                           {"2.9.9", false, false},
                           {"2.10.0", false, false},
                           {"2.9", true, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Version) + (c.Force ? " --force" : ""));
        const std::map<QString, QByteArray> before = Tree(To);
        // The live version is read before each run to build the expected message, for example
        // "Version 2.9.9 is not newer than 2.10".
        const QString was = signature::ParseManifest(ReadFile(Channel(QStringLiteral("acme.zip.manifest")))).Version;
        const TRun run = Publish(Arguments(QString::fromLatin1(c.Version),
                                           c.Force ? QStringList{QStringLiteral("--force")} : QStringList{}));
        const QString now = signature::ParseManifest(ReadFile(Channel(QStringLiteral("acme.zip.manifest")))).Version;
        if (c.Published) {
            EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
            EXPECT_EQ(now, QString::fromLatin1(c.Version));
        } else {
            // A refused version exits with 1, and the whole server folder, history included, must
            // be unchanged.
            EXPECT_EQ(run.Code, 1);
            EXPECT_TRUE(run.Err.contains(
                QStringLiteral("Version %1 is not newer than %2").arg(QString::fromLatin1(c.Version), was)))
                << run.Err.toStdString();
            EXPECT_EQ(Tree(To), before) << "nothing written";
        }
    }
}

// Each failure names the file and the cause, and leaves the server's folder as it was (here
// with an earlier release in it).
TEST_F(PublishTest, FailuresNameTheCauseAndWriteNothing) {
    // An earlier release stands in the server folder, so "nothing written" means the folder is
    // unchanged, not merely empty.
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"))).Code, 0);
    const std::map<QString, QByteArray> before = Tree(To);
    // The key's folder is never created, so the key file does not exist.
    const QString missingKey = Root.File(QStringLiteral("nokey/acme.key"));
    // minisign is looked for before the key is read.
    const QString anyKey = Root.File(QStringLiteral("any/acme.key"));
    // This file exists but is not a minisign secret key. Cases that use it also need minisign to
    // be found first.
    WriteFile(anyKey, "untrusted comment: not read\n");
    struct TCase {
        const char* Name;
        QStringList Arguments;
        QByteArray Input;
        QList<QPair<QString, QString>> Environment;
        QString Cause; // a part of the error
        bool NeedsSigning;
    };
    const QList<TCase> cases = {
        {"a missing key file",
         Arguments(QStringLiteral("2.0"), {QStringLiteral("--key"), missingKey}),
         {},
         {},
         QStringLiteral("The key file \"%1\" does not exist").arg(missingKey),
         false},
        {"a folder that is not there",
         QStringList(Arguments(QStringLiteral("2.0"))).replaceInStrings(From, From + QStringLiteral("-gone")),
         {},
         {},
         QStringLiteral("\"%1-gone\" is not a folder").arg(From),
         false},
        {"minisign missing",
         Arguments(QStringLiteral("2.0"), {QStringLiteral("--key"), anyKey}),
         {},
         {{QStringLiteral("ZLT_MINISIGN"), Root.File(QStringLiteral("no/minisign"))}},
         QStringLiteral("is not a program that can be run"),
         true},
        {"a file that is no key",
         Arguments(QStringLiteral("2.0"), {QStringLiteral("--key"), anyKey}),
         {},
         {},
         QStringLiteral("The key file \"%1\" is not a minisign secret key").arg(anyKey),
         true},
        {"a version that is no version",
         Arguments(QStringLiteral("2.0-beta")),
         {},
         {},
         QStringLiteral("\"2.0-beta\" is not a version"),
         false},
        {"a server address that is no http(s) address of a folder",
         Arguments(QStringLiteral("2.0"), {QStringLiteral("--url"), QStringLiteral("ftp://updates.example/acme")}),
         {},
         {},
         QStringLiteral("--url \"ftp://updates.example/acme\" is not the http:// or https:// address of a folder"),
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A case that needs signing is skipped where CanSign is false, while the other cases still
        // run.
        if (c.NeedsSigning && !CanSign()) continue;
        const TRun run = Publish(c.Arguments, c.Input, c.Environment);
        EXPECT_EQ(run.Code, 1);
        // Every refusal must both name its cause and say that nothing was published.
        EXPECT_TRUE(run.Err.contains(c.Cause) && run.Err.contains(QStringLiteral("Nothing was published")))
            << run.Err.toStdString();
        EXPECT_EQ(Tree(To), before) << "nothing written";
    }
    // A file of the folder that can't be read: only an ordinary user is refused reading.
    if (!ProgramSuffix().isEmpty() || CanRunAsNobody()) return;
    const QString locked = From + QStringLiteral("/data/precios.db");
    // All permission bits are cleared so the file cannot be opened for reading. Owner read and
    // write are restored right after the run, before anything is checked.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    const TRun run = Publish(Arguments(QStringLiteral("2.0")));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(run.Code, 1);
    // The error must name the unreadable file's path.
    EXPECT_TRUE(run.Err.contains(locked)) << run.Err.toStdString();
    EXPECT_EQ(Tree(To), before) << "nothing written";
}

// Names that an updater could not install are refused, naming the file, before anything is
// written; what an updater keeps for itself in an installed folder (Updates/, its log beside its
// settings) is left out of the release by rule.
TEST_F(PublishTest, NamesThatCannotTravelAreRefusedAndTheUpdatersStateIsLeftOut) {
    // What the updater keeps (Updates/, updater.log and its numbered copy) sits beside files that
    // must still be published: updater.cfi, and notes.log, a log under another name.
    WriteFile(From + QStringLiteral("/Updates/updater.lock"), "");
    WriteFile(From + QStringLiteral("/Updates/update20260101_000000.zip"), "a package of a run");
    WriteFile(From + QStringLiteral("/updater.cfi"), "[UPDATE]\n");
    WriteFile(From + QStringLiteral("/updater.log"), "a run's record\n");
    WriteFile(From + QStringLiteral("/updater.log.1"), "an older record\n");
    WriteFile(From + QStringLiteral("/notes.log"), "the application's own log, published\n");
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.0.1"))).Code, 0);
    QStringList names;
    for (const auto& entry : signature::ParseManifest(ReadFile(Channel(QStringLiteral("acme.zip.manifest")))).Entries)
        names << entry.Name;
    EXPECT_TRUE(names.contains(QStringLiteral("updater.cfi"))) << names.join(u' ').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("notes.log"))) << names.join(u' ').toStdString();
    for (const QString& left :
         {QStringLiteral("Updates/updater.lock"), QStringLiteral("updater.log"), QStringLiteral("updater.log.1")})
        EXPECT_FALSE(names.contains(left)) << left.toStdString();

    // Names as POSIX file systems allow them and Windows' never can be: made there only.
    if (!ProgramSuffix().isEmpty()) return;
    const std::map<QString, QByteArray> before = Tree(To);
    const struct {
        const char* Name;
        QByteArray FileName; // the bytes of the name, below the folder
        const char* Cause;
    } cases[] = {
        {"not UTF-8", "data/precios-\xff.db", "the name is not valid UTF-8"},
        {"a backslash", "data\\precios.db", "the name holds a backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Python makes the file from raw bytes, because a QString path cannot carry bytes that are
        // not UTF-8. The name travels as hex so its bytes survive the command line, and the folder
        // path is encoded and then joined to those bytes.
        const QString script = QStringLiteral("import sys; open(sys.argv[1].encode() + bytes.fromhex(sys.argv[2]), "
                                              "'w').close()");
        ASSERT_EQ(RunProgram(Python3(),
                             {QStringLiteral("-c"), script, From + u'/', QString::fromLatin1(c.FileName.toHex())}),
                  0);
        // 2.0.2 is newer than the live 2.0.1, so the only thing that can make the run fail is the
        // name.
        const TRun run = Publish(Arguments(QStringLiteral("2.0.2")));
        EXPECT_EQ(run.Code, 1);
        EXPECT_TRUE(run.Err.contains(QLatin1String(c.Cause))) << run.Err.toStdString();
        EXPECT_EQ(Tree(To), before) << "nothing written";
        // The odd file is removed again, so the next case sees only its own name; the result of
        // this removal is not checked.
        RunProgram(Python3(), {QStringLiteral("-c"),
                               QStringLiteral("import os, sys; os.remove(sys.argv[1].encode() + "
                                              "bytes.fromhex(sys.argv[2]))"),
                               From + u'/', QString::fromLatin1(c.FileName.toHex())});
    }
}

// One publish at a time in a channel's folder: a second one is refused while the first holds the
// folder's lock, and the next publish removes what a killed one left (its staging folder).
TEST_F(PublishTest, OnePublishAtATimeAndTheLeftoversOfAKilledOneGo) {
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"))).Code, 0);
    // A folder shaped like a killed publish's staging, with a package inside it, is planted in the
    // channel.
    WriteRandomFile(Channel(QStringLiteral(".zlt-publish-k1ll3d/acme.zip")), 100000, 5);
    {
        // This test holds the channel's lock itself. It is released when the optional goes out of
        // scope at the end of the block, and the publish after the block relies on that.
        const std::optional<platform::TLockFile> first = platform::TLockFile::Acquire(
            Channel(QStringLiteral(".zlt-publish.lock")));
        ASSERT_TRUE(first);
        const std::map<QString, QByteArray> before = Tree(To);
        const TRun second = Publish(Arguments(QStringLiteral("2.0")));
        EXPECT_EQ(second.Code, 1);
        EXPECT_TRUE(second.Err.contains(QStringLiteral("Another zlt-publish is publishing into")))
            << second.Err.toStdString();
        // While the lock is held, the second publish neither writes nor removes the leftover
        // staging.
        EXPECT_EQ(Tree(To), before) << "nothing written, nothing removed";
    }
    const TRun run = Publish(Arguments(QStringLiteral("2.0")));
    EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.contains(QStringLiteral("Removed what an interrupted publish left: .zlt-publish-k1ll3d")))
        << run.Out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Channel(QStringLiteral(".zlt-publish-k1ll3d"))));
    // Once a publish ends, its lock file is removed as well.
    EXPECT_FALSE(QFileInfo::exists(Channel(QStringLiteral(".zlt-publish.lock")))) << "the lock goes with the publish";
}

// A key made by minisign with APassword in AFolder; returns its secret key file.
QString PasswordKey(const QString& AFolder, const QByteArray& APassword) {
    QDir().mkpath(AFolder);
    QProcess make;
    make.start(QStringLiteral("minisign"),
               {QStringLiteral("-G"), QStringLiteral("-p"), AFolder + QStringLiteral("/acme.pub"), QStringLiteral("-s"),
                AFolder + QStringLiteral("/acme.key")});
    EXPECT_TRUE(make.waitForStarted());
    // The password is written twice, for minisign's prompt and for its confirmation. Closing the
    // write channel then ends the input.
    make.write(APassword + '\n' + APassword + '\n');
    make.closeWriteChannel();
    // The exit code is only read once the process has finished.
    EXPECT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0) << "minisign -G failed";
    return AFolder + QStringLiteral("/acme.key");
}

// The publisher's mistakes, each refused or warned of before anything changes on the server
// (here with a signed release 1.0 in it); beside them, the same runs done right, as controls.
TEST_F(PublishTest, ThePublishersMistakesAreRefusedOrWarnedOfFirst) {
    // Where CanSign is false, key and passwordKey stay empty. Only cases marked as needing signing
    // use them, and those cases are skipped.
    std::optional<TMinisignKey> key;
    QString passwordKey;
    if (CanSign()) {
        key.emplace();
        passwordKey = PasswordKey(Root.File(QStringLiteral("pw")), "right");
    }
    const QString empty = Root.File(QStringLiteral("empty"));
    QDir().mkpath(empty);
    const QString onlyFolders = Root.File(QStringLiteral("only-folders"));
    QDir().mkpath(onlyFolders + QStringLiteral("/bin/plugins"));
    // Release 1.0 is signed when signing is possible, so the --verify case that changes the
    // manifest has a signature to fail against.
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"),
                                key ? QStringList{QStringLiteral("--key"), key->SecretKeyFile()} : QStringList{}))
                  .Code,
              0);
    // This snapshot of the server folder is put back before each case, so every case starts from
    // the same release 1.0.
    const std::map<QString, QByteArray> release = Tree(To);
    const QString manifest = Channel(QStringLiteral("acme.zip.manifest"));
    // Only the --from value is replaced, so the version, app, channel and --to stay the same.
    const auto from = [this](const QString& AFolder) {
        return QStringList(Arguments(QStringLiteral("2.0"))).replaceInStrings(From, AFolder);
    };
    const auto withKey = [this](const QString& AKey) {
        return Arguments(QStringLiteral("2.0"), {QStringLiteral("--key"), AKey});
    };
    const QStringList verify{QStringLiteral("--verify"), Channel()};
    struct TCase {
        const char* Name;
        QStringList Arguments;
        QByteArray Input;
        int Code;
        QString Said;    // a part of what it printed
        QString NotSaid; // what it must not print; empty: anything
        bool Publishes;  // whether the server's folder changes
        bool NeedsSigning;
        // Spoil, when set, changes the server folder after the snapshot is put back and before the
        // run.
        std::function<void()> Spoil; // the mistake made on the server beforehand
    };
    // NotSaid holds each control to its own path. For example, "Packing" absent after a wrong or
    // missing password shows that the password is checked before any packing starts.
    const QList<TCase> cases = {
        {"an empty folder",
         from(empty),
         {},
         1,
         QStringLiteral("The folder \"%1\" holds no files").arg(empty),
         {},
         false,
         false,
         {}},
        {"a folder of empty folders",
         from(onlyFolders),
         {},
         1,
         QStringLiteral("The folder \"%1\" holds no files").arg(onlyFolders),
         {},
         false,
         false,
         {}},
        {"an empty folder, --allow-empty",
         from(empty) << QStringLiteral("--allow-empty"),
         {},
         0,
         QStringLiteral("Package acme.zip: 0 files"),
         QStringLiteral("holds no files"),
         true,
         false,
         {}},
        {"no --key",
         Arguments(QStringLiteral("2.0")),
         {},
         0,
         QStringLiteral("zlt-publish: warning: no --key: the release is not signed, and updaters with PUBKEY= in "
                        "their settings will refuse it"),
         {},
         true,
         false,
         {}},
        {"a key without password",
         key ? withKey(key->SecretKeyFile()) : QStringList(),
         {},
         0,
         QStringLiteral("acme.zip.minisig"),
         QStringLiteral("warning"),
         true,
         true,
         {}},
        {"a wrong password",
         withKey(passwordKey),
         "wrong\n",
         1,
         QStringLiteral("Wrong password for the key \"%1\"").arg(passwordKey),
         QStringLiteral("Packing"),
         false,
         true,
         {}},
        {"no password on the input",
         withKey(passwordKey),
         {},
         1,
         QStringLiteral("The key \"%1\" has a password, and none was given").arg(passwordKey),
         QStringLiteral("Packing"),
         false,
         true,
         {}},
        {"the right password",
         withKey(passwordKey),
         "right\n",
         0,
         QStringLiteral("acme.zip.manifest.minisig"),
         QStringLiteral("Wrong password"),
         true,
         true,
         {}},
        {"--verify without a key",
         verify,
         {},
         1,
         QStringLiteral("NOT verified: the signatures were not checked"),
         QStringLiteral("every check passed"),
         false,
         false,
         {}},
        {"--verify --no-signatures",
         verify + QStringList{QStringLiteral("--no-signatures")},
         {},
         0,
         QStringLiteral("verified without the signatures (--no-signatures)"),
         QStringLiteral("every check passed"),
         false,
         false,
         {}},
        {"--verify --no-signatures with a key",
         verify + QStringList{QStringLiteral("--no-signatures"), QStringLiteral("--pubkey"), QStringLiteral("RW")},
         {},
         2,
         QStringLiteral("--no-signatures excludes --pubkey and --cfi"),
         {},
         false,
         false,
         {}},
        {"--verify of a manifest changed after signing",
         key ? verify + QStringList{QStringLiteral("--pubkey"), key->PublicKeyFile()} : QStringList(),
         {},
         1,
         QStringLiteral("FAIL signature of acme.zip.manifest: The manifest acme.zip.manifest does not match its "
                        "signature"),
         QStringLiteral("The package does not match"),
         false,
         true,
         [&] {
             // The "created" field is changed after signing and the file rewritten, so the
             // manifest no longer matches its signature while the package still matches the
             // manifest.
             QJsonObject changed = QJsonDocument::fromJson(ReadFile(manifest)).object();
             changed[QStringLiteral("created")] = QStringLiteral("2001-01-01T00:00:00Z");
             WriteFile(manifest, QJsonDocument(changed).toJson());
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.NeedsSigning && !CanSign()) continue;
        // The folder is rebuilt from the snapshot here, just as PutTree does.
        QDir(To).removeRecursively();
        for (const auto& [name, content] : release) {
            if (content == "<dir>")
                QDir().mkpath(To + u'/' + name);
            else
                WriteFile(To + u'/' + name, content);
        }
        if (c.Spoil) c.Spoil();
        const std::map<QString, QByteArray> before = Tree(To);
        const TRun run = Publish(c.Arguments, c.Input);
        // Standard output and standard error are joined, since warnings, results and errors are
        // looked for in either.
        const QString said = run.Out + run.Err;
        EXPECT_EQ(run.Code, c.Code) << said.toStdString();
        EXPECT_TRUE(said.contains(c.Said)) << said.toStdString();
        if (!c.NotSaid.isEmpty()) {
            EXPECT_FALSE(said.contains(c.NotSaid)) << said.toStdString();
        }
        if (c.Publishes) {
            // A case that publishes must leave 2.0 in the live manifest; every other case must
            // leave the folder byte for byte unchanged.
            EXPECT_EQ(signature::ParseManifest(ReadFile(manifest)).Version, QStringLiteral("2.0"));
        } else {
            EXPECT_EQ(Tree(To), before) << "nothing written";
        }
    }
}

// --verify checks a release as a client would, and names what is wrong.
TEST_F(PublishTest, VerifyPassesAGoodReleaseAndNamesEachFault) {
    // Here the test signs with its own key through SignWithComment, so it needs minisign itself
    // but not a zlt-publish that can run it.
    ZLT_REQUIRE_PROGRAM(QStringLiteral("minisign"));
    const TMinisignKey key;
    const TMinisignKey stranger;
    // Two releases, each signed as zlt-publish signs (minisign, the release in the trusted
    // comment); the second in a folder of its own, to take pieces from.
    const auto release = [&](const QString& AVersion, const QString& ATo) {
        To = ATo;
        QDir().mkpath(To);
        WriteFile(From + QStringLiteral("/version.txt"), AVersion.toUtf8());
        // A failing ASSERT here returns from the lambda only, not from the test.
        ASSERT_EQ(Publish(Arguments(AVersion)).Code, 0);
        for (const QString& file : {Channel(QStringLiteral("acme.zip")), Channel(QStringLiteral("acme.zip.manifest"))})
            key.SignWithComment(file, QStringLiteral("version:%1 channel:Produccion app:acme").arg(AVersion));
    };
    // 2.1 is published first into "other", whose channel is kept as the source of pieces; then 2.0
    // into "www", which leaves To there.
    release(QStringLiteral("2.1"), Root.File(QStringLiteral("other")));
    const QString other = Channel();
    release(QStringLiteral("2.0"), Root.File(QStringLiteral("www")));
    const auto cfi = [&](const TMinisignKey& AKey, const QString& AName) {
        const QString file = Root.File(AName);
        // The .cfi trusts AKey through its PUBKEY line, with CRLF line ends.
        WriteFile(file,
                  QStringLiteral("[UPDATE]\r\nAPPEXE=acme.exe\r\nPUBKEY=%1\r\n").arg(AKey.PublicKeyLine()).toUtf8());
        return file;
    };
    // copyIn takes the named files from the 2.1 channel and writes them over the 2.0 channel's
    // own.
    const auto copyIn = [&](const QStringList& ANames) {
        for (const QString& name : ANames) WriteFile(Channel(name), ReadFile(other + u'/' + name));
    };
    struct TCase {
        const char* Name;
        std::function<void()> Spoil;
        QStringList Options;
        QString Failure; // empty: every check passes
    };
    // In the package case the manifest and its signature stay 2.0's, so only the package's
    // BLAKE2b-512 fails. In the manifest case, 2.1's manifest and signature match each other, but
    // acme.zip's trusted comment still says 2.0.
    const QList<TCase> cases = {
        {"a good release", [] {}, {QStringLiteral("--pubkey"), key.PublicKeyFile()}, {}},
        {"a good release, keys of the .cfi",
         [] {},
         {QStringLiteral("--cfi"), cfi(key, QStringLiteral("trusting.cfi"))},
         {}},
        {"the package swapped after signing",
         [&] { copyIn({QStringLiteral("acme.zip")}); },
         {QStringLiteral("--pubkey"), key.PublicKeyFile()},
         QStringLiteral("FAIL package acme.zip: package's BLAKE2b-512")},
        {"a manifest from another release",
         [&] {
             copyIn({QStringLiteral("acme.zip.manifest"), QStringLiteral("acme.zip.manifest.minisig")});
         },
         {QStringLiteral("--pubkey"), key.PublicKeyFile()},
         QStringLiteral("FAIL signature of acme.zip: signed as version 2.0, the manifest says 2.1")},
        {"a script with another version",
         [&] {
             WriteFile(Channel(QStringLiteral("checkUpdates.php")),
                       webupdater::CheckScriptBytes(QStringLiteral("PHP"), QStringLiteral("1.9")));
         },
         {QStringLiteral("--pubkey"), key.PublicKeyFile()},
         QStringLiteral("FAIL check script: checkUpdates.php names version 1.9, the manifest 2.0")},
        {"a manifest that places an entry one byte off",
         [&] {
             const QString file = Channel(QStringLiteral("acme.zip.manifest"));
             QJsonObject manifest = QJsonDocument::fromJson(ReadFile(file)).object();
             QJsonArray entries = manifest[QStringLiteral("entries")].toArray();
             QJsonObject first = entries[0].toObject();
             QJsonObject zip = first[QStringLiteral("zip")].toObject();
             // The first entry's offset moves by one, and the manifest is signed again, so its
             // signature passes and only the entry's placement fails.
             zip[QStringLiteral("offset")] = zip[QStringLiteral("offset")].toDouble() + 1;
             first[QStringLiteral("zip")] = zip;
             entries[0] = first;
             manifest[QStringLiteral("entries")] = entries;
             WriteFile(file, QJsonDocument(manifest).toJson());
             key.SignWithComment(file, QStringLiteral("version:2.0 channel:Produccion app:acme"));
         },
         {QStringLiteral("--pubkey"), key.PublicKeyFile()},
         QStringLiteral("acme is not where the manifest places it")},
        {"a key the .cfi does not trust",
         [] {},
         {QStringLiteral("--cfi"), cfi(stranger, QStringLiteral("stranger.cfi"))},
         QStringLiteral("FAIL signature of acme.zip.manifest: The manifest acme.zip.manifest is signed with key")},
    };
    // The good channel is moved aside, and each case starts from a fresh copy of it.
    const QString good = Root.File(QStringLiteral("good"));
    ASSERT_TRUE(QDir().rename(Channel(), good));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Channel()).removeRecursively();
        QDir().mkpath(Channel());
        // The good channel holds files only (a first publish keeps no history), so every entry is
        // written back as a file.
        for (const auto& [name, content] : Tree(good)) WriteFile(Channel(name), content);
        c.Spoil();
        const TRun run = Publish(QStringList{QStringLiteral("--verify"), Channel()} + c.Options);
        if (c.Failure.isEmpty()) {
            EXPECT_EQ(run.Code, 0) << run.Out.toStdString();
            // A good release prints six "OK" lines, one per check that --verify reports.
            EXPECT_EQ(run.Out.count(QStringLiteral("OK   ")), 6) << run.Out.toStdString();
        } else {
            EXPECT_EQ(run.Code, 1);
            EXPECT_TRUE(run.Out.contains(c.Failure)) << run.Out.toStdString();
        }
    }
}

// A publish killed at each of its steps in turn leaves the release before whole, no package (which
// an updater refuses before it stops anything; the release before is whole in history), or the
// new release whole; never a package with files that describe another. The next run takes it
// from there: --restore puts the release before back, a publish finishes.
TEST_F(PublishTest, AKillAtAnyStepLeavesAWholeReleaseOrNoPackage) {
    // The unsigned and the signed runs each get their own server folder, so neither sees the
    // other's history.
    for (const bool signing : {false, true}) {
        SCOPED_TRACE(signing ? "signed" : "unsigned");
        if (signing && !CanSign()) continue;
        To = Root.File(signing ? QStringLiteral("www-signed") : QStringLiteral("www-unsigned"));
        QDir().mkpath(To);
        KillAtEachStep(signing);
    }
}

void PublishTest::KillAtEachStep(bool ASigned) {
    std::optional<TMinisignKey> key;
    if (ASigned) key.emplace();
    const QStringList signing = key ? QStringList{QStringLiteral("--key"), key->SecretKeyFile()} : QStringList{};
    // Without a key, the checks run with --no-signatures, since the release carries no signatures.
    const QStringList verify = key ? QStringList{QStringLiteral("--pubkey"), key->PublicKeyFile()}
                                   : QStringList{QStringLiteral("--no-signatures")};
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"), signing)).Code, 0);
    const std::map<QString, QByteArray> before = Tree(To);
    // version.txt changes, so the 2.0 package differs from the 1.0 package.
    WriteFile(From + QStringLiteral("/version.txt"), "2.0\n");
    QStringList states;
    // Steps are tried from 0 upward. The first step that is never reached means the run went all
    // the way through; it must then exit with 0, and the loop ends. The limit of 20 only bounds
    // the loop.
    for (int step = 0; step < 20; ++step) {
        SCOPED_TRACE("killed before step " + std::to_string(step));
        // Each step starts again from the release 1.0 exactly as it was published.
        PutTree(To, before);
        QProcess process;
        const QString pause = StartPaused(process, Arguments(QStringLiteral("2.0"), signing), QString::number(step));
        if (pause.isEmpty()) {
            EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
            break;
        }
        // On POSIX, kill() sends SIGKILL, so the program leaves its staging and lock behind
        // without any cleanup.
        process.kill();
        process.waitForFinished(60000);
        const QString state = LiveState(Channel(), verify);
        states << state;
        SCOPED_TRACE((pause + QStringLiteral(": ") + state).toStdString());
        // With no package live, --restore 1.0 from history must bring back a whole 1.0 before the
        // publish is finished.
        if (state == QStringLiteral("no package")) {
            const TRun undo = Publish({QStringLiteral("--restore"), QStringLiteral("1.0"), QStringLiteral("--to"), To,
                                       QStringLiteral("--channel"), QStringLiteral("Produccion")});
            EXPECT_EQ(undo.Code, 0) << undo.Err.toStdString();
            EXPECT_EQ(LiveState(Channel(), verify), QStringLiteral("1.0")) << "the release before is back";
        }
        // --force is needed because 2.0 may already be live, and an equal version would otherwise
        // be refused.
        const TRun finish = Publish(Arguments(QStringLiteral("2.0"), signing + QStringList{QStringLiteral("--force")}));
        EXPECT_EQ(finish.Code, 0) << finish.Err.toStdString();
        EXPECT_EQ(LiveState(Channel(), verify), QStringLiteral("2.0"));
        EXPECT_TRUE(QDir(Channel()).entryList({QStringLiteral(".zlt-publish-*")}, QDir::Dirs | QDir::Hidden).isEmpty())
            << "the killed publish's staging is gone";
    }
    // In order: the release before while the new one is made and the old one kept, no package
    // while the files that describe it change, then the new one (the script last).
    const QString seen = states.join(QStringLiteral(" | "));
    // For example, "1.0 | 1.0 | no package | no package | 2.0 but the script". At least one 1.0
    // comes first, then at least one "no package", and the list ends with exactly one "2.0 but the
    // script", so the last step reached is the one before the script goes in place.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^(1\\.0 \\| )+(no package \\| )+(2\\.0 but the script)$"))
                    .match(seen)
                    .hasMatch())
        << seen.toStdString();
    // The signed run must spend two more steps with no package live than the unsigned run does.
    EXPECT_EQ(states.count(QStringLiteral("no package")), key ? 4 : 2) << seen.toStdString();
}

// SIGINT and SIGTERM end a publish cleanly at its next step: its staging removed, its lock let
// go, a message of what is live, exit code 1. One that comes while the files are put in place
// lets them be put in place first.
TEST_F(PublishTest, ASignalEndsAPublishCleanly) {
    if (!ProgramSuffix().isEmpty()) GTEST_SKIP() << "sends POSIX signals; Wine's console events are not played";
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"))).Code, 0);
    const std::map<QString, QByteArray> before = Tree(To);
    const struct {
        const char* Signal;
        const char* Step;
        QString Said;
        const char* Live;
    } cases[] = {
        {"INT", "make the release 2.0",
         QStringLiteral("Interrupted (SIGINT)\nNothing was published: \"%1\" is as it "
                        "was (release 1.0)."),
         "1.0"},
        {"TERM", "keep 1.0 in history/1.0",
         QStringLiteral("Interrupted (SIGTERM)\nNothing was published: \"%1\" is as it was (release 1.0)."), "1.0"},
        {"TERM", "put acme.zip.manifest in place",
         QStringLiteral("Interrupted (SIGTERM) while the release was put in place, which was finished first: 2.0 is "
                        "live and whole in \"%1\""),
         "2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Signal) + " before " + c.Step);
        PutTree(To, before);
        QProcess process;
        // The step is named by its words here, and the pause must be reached.
        ASSERT_FALSE(StartPaused(process, Arguments(QStringLiteral("2.0")), QString::fromLatin1(c.Step)).isEmpty());
        // The kill program sends the signal by name to the paused program's process id.
        ASSERT_EQ(RunProgram(QStringLiteral("kill"),
                             {QStringLiteral("-") + QLatin1String(c.Signal), QString::number(process.processId())}),
                  0);
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        // NormalExit with code 1 shows that the program caught the signal and ended on its own,
        // rather than being ended by it.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 1);
        EXPECT_TRUE(err.contains(c.Said.arg(Channel()))) << err.toStdString();
        // In the third case, 2.0 was finished before the program ended, and LiveState returns
        // "2.0" only when every check passed, the script included.
        EXPECT_EQ(LiveState(Channel(), {QStringLiteral("--no-signatures")}), QLatin1String(c.Live));
        // The whole tree is compared only when 1.0 stayed live; a finished 2.0 has moved 1.0 into
        // history.
        if (QLatin1String(c.Live) == QLatin1String("1.0")) {
            EXPECT_EQ(Tree(To), before) << "nothing written";
        }
        // The pattern matches both the staging folders and the lock file.
        EXPECT_TRUE(
            QDir(Channel()).entryList({QStringLiteral(".zlt-publish*")}, QDir::AllEntries | QDir::Hidden).isEmpty())
            << "neither the staging nor the lock is left";
    }
}

// A step that fails after the folder began to change says what is live and how to finish or
// undo it, never "Nothing was published"; its advice works.
TEST_F(PublishTest, AFailureMidwaySaysWhatIsLiveAndHowToFinishOrUndo) {
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"))).Code, 0);
    const std::map<QString, QByteArray> before = Tree(To);
    const struct {
        const char* Step;
        const char* Blocked; // a folder there keeps the file from its place
        QStringList Said;
        QString Live;
    } cases[] = {
        {"put acme.zip in place",
         "acme.zip",
         {QStringLiteral("Cannot put \"%1\" in place")
              .arg(QDir::toNativeSeparators(Channel(QStringLiteral("acme.zip")))),
          QStringLiteral("Now live in \"%1\": of 2.0: acme.zip.manifest; of 1.0: checkUpdates.php; not yet there: "
                         "acme.zip.")
              .arg(QDir::toNativeSeparators(Channel())),
          QStringLiteral("With no package there, updaters refuse the update before they stop the application"),
          QStringLiteral("The release 1.0 is whole in \"%1\"; to undo: zlt-publish --restore 1.0 --to \"%2\" "
                         "--channel Produccion")
              .arg(QDir::toNativeSeparators(Channel(QStringLiteral("history/1.0"))), QDir::toNativeSeparators(To)),
          QStringLiteral("To finish: run this zlt-publish again, with --force.")},
         QStringLiteral("1.0")},
        {"put checkUpdates.php in place",
         "checkUpdates.php",
         {QStringLiteral("Now live in \"%1\": of 2.0: acme.zip, acme.zip.manifest; of 1.0: checkUpdates.php.")
              .arg(QDir::toNativeSeparators(Channel())),
          QStringLiteral("The package of 2.0 and the files that describe it are in place: clients are offered 2.0 "
                         "once the check script names it.")},
         QStringLiteral("2.0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Step);
        PutTree(To, before);
        QProcess process;
        ASSERT_FALSE(StartPaused(process, Arguments(QStringLiteral("2.0")), QString::fromLatin1(c.Step)).isEmpty());
        // The file about to be put in place is swapped for a folder with a file inside it, so
        // putting the file there fails.
        const QString blocked = Channel(QString::fromLatin1(c.Blocked));
        QFile::remove(blocked);
        QDir().mkpath(blocked + QStringLiteral("/in-the-way"));
        // One line on the input lets the paused program go on to that step.
        process.write("\n");
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 1);
        for (const QString& said : c.Said)
            EXPECT_TRUE(err.contains(said)) << said.toStdString() << "\n" << err.toStdString();
        // The folder had already begun to change, so the message must not claim that nothing was
        // published.
        EXPECT_FALSE(err.contains(QStringLiteral("Nothing was published"))) << err.toStdString();
        // The blocking folder is removed before the advised --restore, which must then bring back
        // 1.0.
        QDir(blocked).removeRecursively();
        const TRun undo = Publish({QStringLiteral("--restore"), QStringLiteral("1.0"), QStringLiteral("--to"), To,
                                   QStringLiteral("--channel"), QStringLiteral("Produccion")});
        EXPECT_EQ(undo.Code, 0) << undo.Err.toStdString();
        EXPECT_EQ(LiveState(Channel(), {QStringLiteral("--no-signatures")}), QStringLiteral("1.0"));
    }
}

// --restore puts a release of history back as it was kept, signing nothing, after the checks of
// --verify; what it replaces goes into history in turn. A version that is not there, or whose
// release does not verify, is refused and nothing changes.
TEST_F(PublishTest, RestorePutsAKeptReleaseBackAndRefusesOneThatDoesNotVerify) {
    if (!CanSign()) GTEST_SKIP() << "needs minisign that zlt-publish can run (not under Wine)";
    const TMinisignKey key;
    const TMinisignKey stranger;
    const QStringList signing{QStringLiteral("--key"), key.SecretKeyFile()};
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"), signing)).Code, 0);
    // This tree is relative to the channel (keys like "acme.zip"), while published is relative to
    // To (keys like "Produccion/acme.zip").
    const std::map<QString, QByteArray> first = Tree(Channel());
    WriteFile(From + QStringLiteral("/version.txt"), "2.0\n");
    ASSERT_EQ(Publish(Arguments(QStringLiteral("2.0"), signing)).Code, 0);
    const std::map<QString, QByteArray> published = Tree(To);
    const auto restore = [this](const QString& AVersion, const QStringList& AMore) {
        return Publish(QStringList{QStringLiteral("--restore"), AVersion, QStringLiteral("--to"), To,
                                   QStringLiteral("--channel"), QStringLiteral("Produccion")} +
                       AMore);
    };
    const QStringList trusted{QStringLiteral("--pubkey"), key.PublicKeyFile()};
    const struct {
        const char* Name;
        QString Version;
        QStringList More;
        std::function<void()> Spoil;
        QString Said; // empty: restored
    } cases[] = {
        {"a version not in history",
         QStringLiteral("1.5"),
         trusted,
         {},
         QStringLiteral("Version 1.5 is not in the history of \"%1\" (it holds 1.0)\nNothing was restored.")
             .arg(QDir::toNativeSeparators(Channel()))},
        {"a path instead of a version",
         QStringLiteral("../Produccion"),
         trusted,
         {},
         QStringLiteral("Version ../Produccion is not in the history")},
        {"a kept package changed",
         QStringLiteral("1.0"),
         {},
         [this] { WriteFile(Channel(QStringLiteral("history/1.0/acme.zip")), "changed"); },
         QStringLiteral("does not verify: package acme.zip: ")},
        {"a key that did not sign it",
         QStringLiteral("1.0"),
         {QStringLiteral("--pubkey"), stranger.PublicKeyFile()},
         {},
         QStringLiteral(
             "does not verify: signature of acme.zip.manifest: The manifest acme.zip.manifest is signed with key")},
        {"the key that signed it", QStringLiteral("1.0"), trusted, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PutTree(To, published);
        if (c.Spoil) c.Spoil();
        const std::map<QString, QByteArray> before = Tree(To);
        const TRun run = restore(c.Version, c.More);
        if (!c.Said.isEmpty()) {
            EXPECT_EQ(run.Code, 1);
            EXPECT_TRUE(run.Err.contains(c.Said)) << run.Err.toStdString();
            EXPECT_EQ(Tree(To), before) << "nothing changed";
            continue;
        }
        EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
        std::map<QString, QByteArray> live = Tree(Channel());
        // Every key starting with "history" (the folder and all inside it) is removed, leaving
        // only the live files.
        for (auto it = live.begin(); it != live.end();)
            it = it->first.startsWith(QLatin1String("history")) ? live.erase(it) : std::next(it);
        std::map<QString, QByteArray> kept = first;
        // Byte-equal signature files show that the restore signed nothing again.
        EXPECT_EQ(live, kept) << "the release of 1.0 as it was published, its signatures the same bytes";
        EXPECT_EQ(LiveState(Channel(), trusted), QStringLiteral("1.0"));
        // The 2.0 that was replaced must now be in history/2.0, byte for byte as it was published.
        EXPECT_EQ(ReadFile(Channel(QStringLiteral("history/2.0/acme.zip"))),
                  published.at(QStringLiteral("Produccion/acme.zip")))
            << "2.0 went into history";
    }
}

// History keeps the --keep newest versions of the releases replaced.
TEST_F(PublishTest, HistoryKeepsTheNewestReleasesReplaced) {
    // With --force, each version goes live whatever its order. The ones replaced are 1.9, 1.10,
    // 1.8.1 and 2.0; by number the two newest are 2.0 and 1.10 (10 > 9 > 8), so 1.9 and 1.8.1 are
    // dropped.
    for (const char* version : {"1.9", "1.10", "1.8.1", "2.0", "2.1"}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(Publish(Arguments(QString::fromLatin1(version),
                                    {QStringLiteral("--force"), QStringLiteral("--keep"), QStringLiteral("2")}))
                      .Code,
                  0);
    }
    // The folders are listed sorted by name, which puts "1.10" before "2.0".
    EXPECT_EQ(QDir(Channel(QStringLiteral("history"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("1.10"), QStringLiteral("2.0")}))
        << "2.1 is live; of 1.9, 1.10, 1.8.1 and 2.0 the two newest by number";
}

// A link planted where a served file or the history stands is never followed: the publish is
// refused before anything changes, and what the link leads to stays as it was. The control row,
// without a link, publishes.
TEST_F(PublishTest, ALinkInTheChannelsFolderIsNeverFollowed) {
    if (!ProgramSuffix().isEmpty()) GTEST_SKIP() << "makes symbolic links, which Windows makes as shortcut files";
    ASSERT_EQ(Publish(Arguments(QStringLiteral("1.0"))).Code, 0);
    const std::map<QString, QByteArray> published = Tree(To);
    const QString outside = Root.File(QStringLiteral("outside"));
    const struct {
        const char* Name;
        const char* Link; // below the channel's folder; empty: none
        QString Cause;
    } cases[] = {
        {"history leads out", "history",
         QStringLiteral("Cannot keep the release 1.0 in \"%1\": not a folder of its own")
             .arg(QDir::toNativeSeparators(Channel(QStringLiteral("history"))))},
        {"a script leads out", "checkUpdates.asp",
         QStringLiteral("\"%1\" is a link, not a file")
             .arg(QDir::toNativeSeparators(Channel(QStringLiteral("checkUpdates.asp"))))},
        {"no link (the control)", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PutTree(To, published);
        // The outside folder is made again for each case, holding only the secret file.
        QDir(outside).removeRecursively();
        WriteFile(outside + QStringLiteral("/secret"), "not for the server");
        // The history to a folder outside, a script to a file outside.
        const QString target = QLatin1String(c.Link) == QLatin1String("history") ? outside
                                                                                 : outside + QStringLiteral("/secret");
        if (*c.Link) {
            ASSERT_TRUE(QFile::link(target, Channel(QString::fromLatin1(c.Link))));
        }
        const std::map<QString, QByteArray> before = Tree(To);
        const TRun run = Publish(Arguments(QStringLiteral("2.0")));
        // Whatever the case, including the control, the outside folder must still hold only the
        // secret, unchanged.
        EXPECT_EQ(Tree(outside), (std::map<QString, QByteArray>{{QStringLiteral("secret"), "not for the server"}}));
        if (c.Cause.isEmpty()) {
            EXPECT_EQ(run.Code, 0) << run.Err.toStdString();
            continue;
        }
        // A planted link must make the run fail with exit code 1 before anything is written.
        EXPECT_EQ(run.Code, 1);
        EXPECT_TRUE(run.Err.contains(c.Cause) && run.Err.contains(QStringLiteral("Nothing was published")))
            << run.Err.toStdString();
        EXPECT_EQ(Tree(To), before) << "nothing written";
    }
}

} // namespace
} // namespace zlt::test
