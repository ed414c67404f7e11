// The update check against real servers: the script that CreateScript writes served by php,
// the same behind nginx over HTTPS, answers of every kind, and what each variant leaves behind;
// the versions that both scripts take as newer (the ASP one run by Wine's VBScript); and the check
// that needs no script, against the signed manifest of a release on a static server.

#include "common/Errors.h"
#include "http/HttpClient.h"
#include "platform/Exception.h"
#include "tests/support/TestSupport.h"
#include "webupdater/ProgressDialog.h"
#include "webupdater/WebUpdater.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <stdexcept>

namespace zlt::test {

using namespace zlt::webupdater;
using namespace zlt::http;
using namespace zlt::ui;

namespace {

enum class TVariant { Plain, Rest };

const char* VariantName(TVariant AVariant) {
    return AVariant == TVariant::Plain ? "CheckForUpdates" : "CheckForUpdatesRest";
}

bool RunCheck(TZLTWebUpdater& AUpdater, TVariant AVariant) {
    return AVariant == TVariant::Plain ? AUpdater.CheckForUpdates() : AUpdater.CheckForUpdatesRest();
}

// The check script that CreateScript writes in ALang for the published version AVersion.
QByteArray WrittenScript(const QString& ALang, const QString& AVersion) {
    TMessageBoxRecorder boxes;
    const TExeFolder exe(QStringLiteral("updater"));
    QObject host;
    TZLTWebUpdater writer(&host);
    writer.SetPVersionNumber(AVersion);
    writer.CreateScript(ALang);
    return ReadFile(exe.Folder() + QStringLiteral("/checkUpdates.") + ALang.toLower());
}

// A site served by php -S with the check script the component writes for version 2.1.0, and
// a script that records each request's URI and headers.
class TCheckSite {
public:
    TCheckSite() {
        WriteFile(FSite.File(QStringLiteral("checkUpdates.php")),
                  WrittenScript(QStringLiteral("PHP"), QStringLiteral("2.1.0")));
        WriteFile(FSite.File(QStringLiteral("record.php")),
                  "<?php file_put_contents(__DIR__ . '/seen.txt', json_encode(['uri' => $_SERVER['REQUEST_URI'],"
                  " 'headers' => getallheaders()]) . \"\\n\", FILE_APPEND); echo 'Updated';");
        WriteFile(FSite.File(QStringLiteral("missing.php")), "<?php http_response_code(404); echo 'Outdated';");
        FPhp = std::make_unique<TPhpServer>(FSite.Path());
    }
    QString Url(const QString& APath) const { return FPhp->Url(APath); }
    // The address of the check script written for the published version APublished.
    QString ScriptUrl(const QString& APublished) {
        const QString path = QStringLiteral("/published-%1/checkUpdates.php").arg(++FScripts);
        WriteFile(FSite.File(path.mid(1)), WrittenScript(QStringLiteral("PHP"), APublished));
        return Url(path);
    }
    QString Root() const { return FSite.Path(); }
    quint16 PhpPort() const { return static_cast<quint16>(QUrl(FPhp->Url(QStringLiteral("/"))).port()); }
    // The last request that record.php saw.
    QJsonObject LastRecorded() const {
        const QList<QByteArray> lines = ReadFile(FSite.File(QStringLiteral("seen.txt"))).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }

private:
    TTempDir FSite;
    std::unique_ptr<TPhpServer> FPhp;
    int FScripts = 0;
};

// Whether a client of version Client is told that Published is newer, by the check script of
// either language.
struct TVersionCase {
    const char* Published;
    const char* Client;
    bool Outdated;
};
const TVersionCase VersionCases[] = {
    {"2.1.0", "2.0.9", true},
    {"2.1.0", "2.1.0", false},
    {"2.1.0", "", true},
    {"2.1.0", "2.2", false},
    // As text, or as one decimal number, 2.9 is more than 2.10.
    {"2.10", "2.9", true},
    {"2.9", "2.10", false},
    // As text, 9.9 is more than 10.0.
    {"10.0", "9.9", true},
    {"9.9.0", "10.0.0", false},
    // A missing number counts as 0.
    {"2.10", "2.10.0", false},
    {"2.10.0", "2.10", false},
    // Anything but dotted numbers on either side is compared as text, where "2.1.0-beta" follows
    // "2.1.0" and "2.9" follows "2.10b" (number by number, the answers would be the other ones).
    {"2.1.0", "2.1.0-beta", false},
    {"2.10b", "2.9", false},
};

TEST(Check, TheGeneratedScriptComparesVersionsNumberByNumber) {
    TCheckSite site;
    for (const TVersionCase& c : VersionCases) {
        const QString url = site.ScriptUrl(QString::fromLatin1(c.Published));
        for (const TVariant variant : {TVariant::Plain, TVariant::Rest}) {
            SCOPED_TRACE(std::string(VariantName(variant)) + ": published " + c.Published + ", ver=" + c.Client);
            QObject host;
            TZLTWebUpdater updater(&host);
            updater.SetPCheckUrl(url);
            updater.SetPVersionNumber(QString::fromLatin1(c.Client));
            int found = 0;
            updater.OnUpdateFound = [&](TZLTWebUpdater* ASender) {
                EXPECT_EQ(ASender, &updater);
                ++found;
            };
            EXPECT_EQ(RunCheck(updater, variant), c.Outdated);
            EXPECT_EQ(found, c.Outdated ? 1 : 0);
        }
    }
}

// What the VBScript AName in AFolder prints, run by Wine's cscript.
QByteArray RunVbScript(const QString& AFolder, const QString& AName) {
    QProcess cscript;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    cscript.setProcessEnvironment(environment);
    // Named from the working folder: Wine would read an absolute Linux path as one of drive C:.
    cscript.setWorkingDirectory(AFolder);
    cscript.start(QStringLiteral("wine"), {QStringLiteral("cscript"), QStringLiteral("//nologo"), AName});
    EXPECT_TRUE(cscript.waitForStarted() && cscript.waitForFinished(120000)) << "wine cscript did not run";
    return cscript.readAllStandardOutput().trimmed();
}

// The ASP script, run by Wine's VBScript with stand-ins for ASP's Request and Response: the
// same table as the PHP script.
TEST(Check, TheAspScriptComparesVersionsNumberByNumber) {
    if (!ProgramSuffix().isEmpty()) GTEST_SKIP() << "runs in the Linux build, through wine";
    ZLT_REQUIRE_PROGRAM(QStringLiteral("wine"));
    const QByteArray standIns = "Class TRequest\r\n"
                                "    Public Ver\r\n"
                                "    Public Function QueryString(AName)\r\n"
                                "        If AName = \"ver\" Then QueryString = Ver\r\n"
                                "    End Function\r\n"
                                "End Class\r\n"
                                "Class TResponse\r\n"
                                "    Public Sub Write(AText)\r\n"
                                "        WScript.Echo AText\r\n"
                                "    End Sub\r\n"
                                "End Class\r\n"
                                "Dim Request, Response\r\n"
                                "Set Request = New TRequest\r\n"
                                "Set Response = New TResponse\r\n";
    TTempDir folder;
    int index = 0;
    for (const TVersionCase& c : VersionCases) {
        SCOPED_TRACE(std::string("published ") + c.Published + ", ver=" + c.Client);
        QByteArray script = WrittenScript(QStringLiteral("ASP"), QString::fromLatin1(c.Published));
        ASSERT_TRUE(script.startsWith("<%\r\n") && script.endsWith("%>\r\n"));
        script = script.mid(4, script.size() - 8); // the code between the ASP delimiters
        const QString name = QStringLiteral("check%1.vbs").arg(++index);
        WriteFile(folder.File(name), standIns + "Request.Ver = \"" + c.Client + "\"\r\n" + script);
        QByteArray answer = RunVbScript(folder.Path(), name);
        // Wine's cscript prints nothing, and ends with 0, both when the script fails (it shows
        // no error) and when Wine itself stumbles, as it now and then does on a busy machine:
        // one more run tells the two apart, as the script fails again.
        if (answer.isEmpty()) answer = RunVbScript(folder.Path(), name);
        EXPECT_EQ(answer, QByteArray(c.Outdated ? "Outdated" : "Updated"));
    }
}

TEST(Check, OverHttpsBehindNginx) {
    TCheckSite site;
    const TTestCa ca;
    const TScopedHttpDefaults defaults;
    TZLTHttpDefaults::Instance().CaFile = ca.CaFile;
    const QString proxyToPhp = QStringLiteral("location / { proxy_pass http://127.0.0.1:%1; }").arg(site.PhpPort());
    TNginxOptions modern;
    modern.Ca = &ca;
    modern.ExtraServerConfig = proxyToPhp;
    TNginx tls12and13(site.Root(), modern);
    TNginxOptions only13 = modern;
    only13.SslProtocols = QStringLiteral("TLSv1.3");
    TNginx tls13(site.Root(), only13);
    const TTestCa otherHost({QStringLiteral("DNS:update.example.org")});
    TNginxOptions wrongName = modern;
    wrongName.Ca = &otherHost;
    TNginx misnamed(site.Root(), wrongName);

    struct TCase {
        const char* Name;
        const TNginx* Server;
        bool Plain;
        bool Rest;
    };
    const TCase cases[] = {
        {"TLS 1.2 and 1.3 offered", &tls12and13, true, true},
        {"TLS 1.3 only: the Rest variant speaks TLS 1.2 only", &tls13, true, false},
        {"certificate for another host name", &misnamed, false, false},
    };
    for (const TCase& c : cases) {
        for (const TVariant variant : {TVariant::Plain, TVariant::Rest}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + VariantName(variant));
            // Wine's Schannel speaks no TLS 1.3: a server that offers nothing else is out of reach.
            if (!sys::SpeaksTls13() && c.Server == &tls13 && variant == TVariant::Plain) {
                std::cout << "[ NOTE     ] not with this TLS stack: " << c.Name << '\n';
                continue;
            }
            QObject host;
            TZLTWebUpdater updater(&host);
            updater.SetPCheckUrl(c.Server->Url(QStringLiteral("/checkUpdates.php")));
            updater.SetPVersionNumber(QStringLiteral("1.0"));
            // The misnamed server's CA is another one: trust it too, so only the name is wrong.
            TZLTHttpDefaults::Instance().CaFile = c.Server == &misnamed ? otherHost.CaFile : ca.CaFile;
            EXPECT_EQ(RunCheck(updater, variant), variant == TVariant::Plain ? c.Plain : c.Rest);
        }
    }
}

// A release 2.10 of acme that zlt-publish made, signed as zlt-publish signs it, served by nginx
// alone: nothing runs a script there, and the release's check script is served as its text.
class TStaticSite {
public:
    TStaticSite() {
        const QString from = FRoot.File(QStringLiteral("release"));
        WriteFile(from + QStringLiteral("/version.txt"), "2.10\n");
        QDir().mkpath(FRoot.File(QStringLiteral("www")));
        QByteArray output;
        EXPECT_EQ(RunProgram(BinProgram(QStringLiteral("zlt-publish")),
                             {QStringLiteral("--from"), from, QStringLiteral("--version"), QStringLiteral("2.10"),
                              QStringLiteral("--app"), QStringLiteral("acme"), QStringLiteral("--channel"),
                              QStringLiteral("Produccion"), QStringLiteral("--to"), FRoot.File(QStringLiteral("www")),
                              QStringLiteral("--package"), QStringLiteral("acme.zip")},
                             &output),
                  0)
            << output.toStdString();
        // Under Wine zlt-publish can't wait for minisign, a Linux program: the test signs for it.
        Sign(Folder(QStringLiteral("Produccion")), QStringLiteral("2.10"));
        FNginx = std::make_unique<TNginx>(FRoot.File(QStringLiteral("www")));
    }
    QString Folder(const QString& AName) const { return FRoot.File(QStringLiteral("www/") + AName); }
    // The published release copied to www/AName, then changed by ASpoil; returns the address of
    // AFile there.
    QString Copy(const QString& AName, const std::function<void(const QString& AFolder)>& ASpoil,
                 const QString& AFile) const {
        QDir().mkpath(Folder(AName));
        for (const QString& file : QDir(Folder(QStringLiteral("Produccion"))).entryList(QDir::Files))
            EXPECT_TRUE(QFile::copy(Folder(QStringLiteral("Produccion/")) + file, Folder(AName) + u'/' + file));
        if (ASpoil) ASpoil(Folder(AName));
        return FNginx->Url(QStringLiteral("/%1/%2").arg(AName, AFile));
    }
    void Sign(const QString& AFolder, const QString& AVersion) const {
        const QString comment = QStringLiteral("version:%1 channel:Produccion app:acme manifest:yes").arg(AVersion);
        Key.SignWithComment(AFolder + QStringLiteral("/acme.zip"), comment);
        Key.SignWithComment(AFolder + QStringLiteral("/acme.zip.manifest"), comment);
    }

    TMinisignKey Key;

private:
    TTempDir FRoot;
    std::unique_ptr<TNginx> FNginx;
};

TEST(Check, AgainstTheManifestOfARelease) {
    ZLT_REQUIRE_PROGRAM(QStringLiteral("minisign"));
    const TStaticSite site;
    const TMinisignKey otherKey;
    const auto manifestOf = [](const QString& AFolder) { return AFolder + QStringLiteral("/acme.zip.manifest"); };
    struct TCase {
        const char* Name;
        std::function<void(const QString& AFolder)> Spoil;
        QString Installed;
        bool Keys = true;
        QString Logged; // in the component's log
        bool Outdated = false;
        TFailureKind Failure = TFailureKind::fkNone;
        QString File = QStringLiteral("acme.zip.manifest"); // the check address in the release's folder
        QString Channel = QStringLiteral("Produccion");
        QString App = QStringLiteral("acme");
    };
    const QList<TCase> cases = {
        {"an older version installed", {}, QStringLiteral("2.9"), true, QStringLiteral("a newer version exists"), true},
        {"the same version", {}, QStringLiteral("2.10"), true, QStringLiteral("no newer version")},
        {"a missing number counts as 0", {}, QStringLiteral("2.10.0"), true, QStringLiteral("no newer version")},
        {"a newer version installed", {}, QStringLiteral("10.0"), true, QStringLiteral("no newer version")},
        {"no version installed", {}, QString(), true, QStringLiteral("a newer version exists"), true},
        {"an installed version that is not dotted numbers",
         {},
         QStringLiteral("2.10-beta"),
         true,
         QStringLiteral("\"2.10-beta\" is not a version"),
         false,
         TFailureKind::fkOther},
        {"a query on the address: the signature is asked beside the path",
         {},
         QStringLiteral("2.9"),
         true,
         QStringLiteral("signed by key"),
         true,
         TFailureKind::fkNone,
         QStringLiteral("acme.zip.manifest?edge=1")},
        {"no keys: read unsigned",
         {},
         QStringLiteral("2.9"),
         false,
         QStringLiteral("the manifest is not signed"),
         true},
        {"no manifest: 404", [&](const QString& AFolder) { QFile::remove(manifestOf(AFolder)); }, QStringLiteral("2.9"),
         true, QStringLiteral("404"), false, TFailureKind::fkNetwork},
        {"a host's page in its place that says Outdated",
         [&](const QString& AFolder) {
             WriteFile(manifestOf(AFolder), "<html><body>Outdated? Not found.</body></html>\n");
         },
         QStringLiteral("2.9"), false, QStringLiteral("is no manifest"), false, TFailureKind::fkRefused},
        {"no signature of the manifest",
         [&](const QString& AFolder) { QFile::remove(manifestOf(AFolder) + QStringLiteral(".minisig")); },
         QStringLiteral("2.9"), true, QStringLiteral("The manifest's signature http://"), false,
         TFailureKind::fkRefused},
        {"a manifest changed after signing",
         [&](const QString& AFolder) {
             WriteFile(manifestOf(AFolder), ReadFile(manifestOf(AFolder)).replace("\"2.10\"", "\"9.0\""));
         },
         QStringLiteral("2.9"), true, QStringLiteral("The manifest acme.zip.manifest does not match its signature"),
         false, TFailureKind::fkRefused},
        {"signed by another key",
         [&](const QString& AFolder) { otherKey.SignWithComment(manifestOf(AFolder), QStringLiteral("version:2.10")); },
         QStringLiteral("2.9"), true, QStringLiteral("The manifest acme.zip.manifest is signed with key"), false,
         TFailureKind::fkRefused},
        {"another channel's release",
         {},
         QStringLiteral("2.9"),
         true,
         QStringLiteral("package of channel Produccion offered on Pruebas"),
         false,
         TFailureKind::fkRefused,
         QStringLiteral("acme.zip.manifest"),
         QStringLiteral("Pruebas")},
        {"another app's release",
         {},
         QStringLiteral("2.9"),
         true,
         QStringLiteral("package of app acme offered for other"),
         false,
         TFailureKind::fkRefused,
         QStringLiteral("acme.zip.manifest"),
         QStringLiteral("Produccion"),
         QStringLiteral("other")},
        // Control: the check script on the same server is its text, which says Outdated to all.
        {"the check script served as text",
         {},
         QStringLiteral("2.10"),
         true,
         QStringLiteral("a newer version exists"),
         true,
         TFailureKind::fkNone,
         QStringLiteral("checkUpdates.php")},
    };
    int index = 0;
    for (const TCase& c : cases) {
        const QString url = site.Copy(QStringLiteral("case%1").arg(++index), c.Spoil, c.File);
        for (const TVariant variant : {TVariant::Plain, TVariant::Rest}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + VariantName(variant));
            QObject host;
            TZLTWebUpdater updater(&host);
            updater.SetPCheckUrl(url);
            updater.SetPVersionNumber(c.Installed);
            if (c.Keys) updater.SetPPublicKeys({site.Key.PublicKeyLine()});
            updater.SetPReleaseChannel(c.Channel);
            updater.SetPReleaseApp(c.App);
            int found = 0;
            updater.OnUpdateFound = [&](TZLTWebUpdater*) { ++found; };
            QString log;
            updater.OnLog = [&](TZLTWebUpdater*, TLogLevel, const QString& AText) { log += AText + u'\n'; };
            EXPECT_EQ(RunCheck(updater, variant), c.Outdated) << log.toStdString();
            EXPECT_EQ(found, c.Outdated ? 1 : 0);
            EXPECT_EQ(updater.LastFailure().Kind, c.Failure) << updater.LastFailure().Cause.toStdString();
            EXPECT_TRUE(log.contains(c.Logged)) << log.toStdString();
        }
    }
}

TEST(Check, RequestLineAndHeadersOfEachVariant) {
    TCheckSite site;
    QObject host;
    TZLTWebUpdater updater(&host);
    updater.SetPCheckUrl(site.Url(QStringLiteral("/record.php")));
    updater.SetPVersionNumber(QStringLiteral("2.0.1.7"));

    EXPECT_FALSE(updater.CheckForUpdates());
    QJsonObject seen = site.LastRecorded();
    EXPECT_EQ(seen[QStringLiteral("uri")].toString(), QStringLiteral("/record.php?ver=2.0.1.7"));
    EXPECT_FALSE(seen[QStringLiteral("headers")].toObject().contains(QStringLiteral("User-Agent")))
        << "an empty application name sends no User-Agent";

    updater.SetPApplicationName(QStringLiteral("Acme 2"));
    updater.CheckForUpdates();
    EXPECT_EQ(site.LastRecorded()[QStringLiteral("headers")].toObject()[QStringLiteral("User-Agent")].toString(),
              QStringLiteral("Acme 2"));

    EXPECT_FALSE(updater.CheckForUpdatesRest());
    const QJsonObject headers = site.LastRecorded()[QStringLiteral("headers")].toObject();
    EXPECT_EQ(headers[QStringLiteral("User-Agent")].toString(),
              QStringLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    EXPECT_EQ(headers[QStringLiteral("Accept")].toString(), QStringLiteral("text/html, */*"));
    EXPECT_EQ(headers[QStringLiteral("Content-Encoding")].toString(), QStringLiteral("utf-8"));
}

TEST(Check, WhatCountsAsANewerVersion) {
    TCheckSite site;
    struct TCase {
        const char* Name;
        QByteArray Body; // served as a static file; empty name: the 404 script
        bool Outdated;
    };
    const TCase cases[] = {
        {"upper case", "OUTDATED", true},
        {"inside a page", "<html><body>Your version is outdated.</body></html>", true},
        {"up to date", "Updated", false},
        {"empty body", "", false},
        {"two words", "Out dated", false},
    };
    int index = 0;
    for (const TCase& c : cases) {
        const QString file = QStringLiteral("/answer%1.txt").arg(++index);
        WriteFile(site.Root() + file, c.Body);
        for (const TVariant variant : {TVariant::Plain, TVariant::Rest}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + VariantName(variant));
            QObject host;
            TZLTWebUpdater updater(&host);
            updater.SetPCheckUrl(site.Url(file));
            EXPECT_EQ(RunCheck(updater, variant), c.Outdated);
        }
    }
    for (const TVariant variant : {TVariant::Plain, TVariant::Rest}) {
        SCOPED_TRACE(std::string("404 page saying Outdated, ") + VariantName(variant));
        QObject host;
        TZLTWebUpdater updater(&host);
        updater.SetPCheckUrl(site.Url(QStringLiteral("/missing.php")));
        int found = 0;
        updater.OnUpdateFound = [&](TZLTWebUpdater*) { ++found; };
        EXPECT_FALSE(RunCheck(updater, variant));
        EXPECT_EQ(found, 0);
    }
}

TEST(Check, TheRestVariantReleasesTheClientAndTheNextOneRunsOnAPlainClient) {
    TCheckSite site;
    TTinyProxy proxy(QStringLiteral("zlt"), QStringLiteral("secret"));
    QObject host;
    TZLTWebUpdater updater(&host);
    updater.SetPCheckUrl(site.Url(QStringLiteral("/checkUpdates.php")));
    updater.SetPVersionNumber(QStringLiteral("1.0"));
    updater.SetPProxyParams(
        {true, QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("zlt"), QStringLiteral("secret")});
    int starts = 0;
    int steps = 0;
    updater.OnDownLoadStart = [&](TZLTWebUpdater*, std::int32_t) { ++starts; };
    updater.OnProgressEvent = [&](TZLTWebUpdater*, std::int32_t) { ++steps; };

    {
        // The system's guess that the machine is offline stops nothing: the server is asked.
        const TScopedConnectedState offline(false);
        EXPECT_TRUE(updater.CheckForUpdatesRest());
    }
    EXPECT_EQ(updater.HttpClient(), nullptr) << "released";
    const int startsBefore = starts;
    const int stepsBefore = steps;
    const int proxiedBefore = proxy.RequestsSeen();

    // The next check makes a plain client: no progress handlers, no proxy.
    EXPECT_TRUE(updater.CheckForUpdatesRest());
    EXPECT_EQ(updater.HttpClient(), nullptr);
    EXPECT_EQ(starts, startsBefore);
    EXPECT_EQ(steps, stepsBefore);
    EXPECT_EQ(proxy.RequestsSeen(), proxiedBefore);
    EXPECT_EQ(updater.PProxyParams().Port, proxy.Port()) << "the stored record stays";

    // The plain check, on a component whose client is gone, works on a plain client too.
    EXPECT_TRUE(updater.CheckForUpdates());
    ASSERT_NE(updater.HttpClient(), nullptr);
    EXPECT_EQ(updater.HttpClient()->CookieManager(), nullptr);
}

TEST(Check, TheConstructorsClientReportsProgressForTheCheckAndGoesThroughTheProxy) {
    TCheckSite site;
    TTinyProxy proxy(QStringLiteral("zlt"), QStringLiteral("secret"));
    QObject host;
    TZLTWebUpdater updater(&host);
    // A static answer, so that its length is announced.
    WriteFile(site.Root() + QStringLiteral("/outdated.txt"), "Outdated");
    updater.SetPCheckUrl(site.Url(QStringLiteral("/outdated.txt")));
    updater.SetPProxyParams(
        {true, QStringLiteral("127.0.0.1"), proxy.Port(), QStringLiteral("zlt"), QStringLiteral("secret")});
    std::vector<std::int32_t> starts;
    updater.OnDownLoadStart = [&](TZLTWebUpdater*, std::int32_t AMax) { starts.push_back(AMax); };
    EXPECT_TRUE(updater.CheckForUpdatesRest());
    EXPECT_EQ(starts, std::vector<std::int32_t>{8}) << "the size of the answer \"Outdated\"";
    EXPECT_EQ(proxy.RequestsSeen(), 1);
}

TEST(Check, TheDefaultDialogOfEachVariant) {
    TCheckSite site;
    for (const char* version : {"1.0", "9.9"}) {
        SCOPED_TRACE(version);
        QObject host;
        TZLTWebUpdater updater(&host);
        updater.SetPUseDefaultForm(true);
        updater.SetPCheckUrl(site.Url(QStringLiteral("/checkUpdates.php")));
        updater.SetPVersionNumber(QString::fromLatin1(version));
        bool shownWhileFound = false;
        updater.OnUpdateFound = [&](TZLTWebUpdater*) {
            shownWhileFound = !frmUpdater.isNull() && frmUpdater->isVisible();
        };
        const bool outdated = updater.CheckForUpdates();
        EXPECT_EQ(outdated, shownWhileFound);
        EXPECT_TRUE(frmUpdater.isNull()) << "CheckForUpdates frees its dialog";

        updater.CheckForUpdatesRest();
        ASSERT_FALSE(frmUpdater.isNull()) << "CheckForUpdatesRest leaves its dialog open";
        EXPECT_TRUE(frmUpdater->isVisible());
        EXPECT_FALSE(Control<QLabel>(frmUpdater.data(), "lblChecking")->isVisible());
        FreeUpdaterDialog();
    }

    // A failed request with the dialog: still freed.
    QObject host;
    TZLTWebUpdater updater(&host);
    updater.SetPUseDefaultForm(true);
    updater.SetPCheckUrl(site.Url(QStringLiteral("/missing.php")));
    EXPECT_FALSE(updater.CheckForUpdates());
    EXPECT_TRUE(frmUpdater.isNull());
}

TEST(Check, AnExceptionFromOnUpdateFound) {
    TCheckSite site;
    QObject host;
    TZLTWebUpdater updater(&host);
    updater.SetPUseDefaultForm(true);
    updater.SetPCheckUrl(site.Url(QStringLiteral("/checkUpdates.php")));
    updater.SetPVersionNumber(QStringLiteral("1.0"));
    updater.OnUpdateFound = [](TZLTWebUpdater*) { throw std::runtime_error("host failed"); };
    EXPECT_THROW(updater.CheckForUpdates(), std::runtime_error);
    EXPECT_TRUE(frmUpdater.isNull()) << "the dialog is freed on the way out";
    EXPECT_TRUE(updater.CheckForUpdatesRest()) << "the Rest variant absorbs it and keeps its answer";
    FreeUpdaterDialog();
}

TEST(Check, APictureThatCannotBeLoaded) {
    TCheckSite site;
    TTempDir pictures;
    WriteFile(pictures.File(QStringLiteral("logo.wmf")), "not drawable here");
    QObject host;
    TZLTWebUpdater updater(&host);
    updater.SetPUseDefaultForm(true);
    updater.SetPCheckUrl(site.Url(QStringLiteral("/checkUpdates.php")));
    updater.PDialogOptions()->SetPPicture(pictures.File(QStringLiteral("logo.wmf")));
    EXPECT_THROW(updater.CheckForUpdates(), Exception);
    EXPECT_TRUE(frmUpdater.isNull());
    EXPECT_FALSE(updater.CheckForUpdatesRest());
    EXPECT_FALSE(frmUpdater.isNull()) << "left as it was";
    EXPECT_EQ(updater.HttpClient(), nullptr);
    FreeUpdaterDialog();
}

} // namespace
} // namespace zlt::test
