// The two addresses built from the settings: the parts joined as they stand, for the channel's
// folder, ready only when every part is there. The settings file as a whole: missing,
// unreadable, without [UPDATE], keys that the updater does not know, and the near misses of
// PUBKEY that must never turn signing off.

#include "app/UpdateSettings.h"

#include "platform/Profile.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace zlt::test {
namespace {

using app::BuildUpdateAddresses;
using app::TUpdateSettings;

TEST(UpdateAddresses, JoinTheSettingsForTheChannel) {
    const QString s = QStringLiteral("http://127.0.0.1:8080/upd");
    // APPNAME and APPEXE are always set, so each case varies only the four parts that go into the
    // addresses.
    const auto settings = [](const QString& AServer, const QString& APath, const QString& AFilePhp,
                             const QString& AFileZip) {
        TUpdateSettings result;
        result.AppName = QStringLiteral("Acme");
        result.AppExe = QStringLiteral("Acme.exe");
        result.Server = AServer;
        result.Path = APath;
        result.FilePhp = AFilePhp;
        result.FileZip = AFileZip;
        return result;
    };
    const QString php = QStringLiteral("checkUpdates.php");
    const QString zip = QStringLiteral("acme.zip");
    const QString acme = QStringLiteral("acme");
    // A URL can be partly built yet not ready. An empty FILEPHP still yields the folder
    // ".../acme/Produccion/" with CheckReady false. A blank PATHUPD leaves SERVER1 alone with
    // neither address ready. An empty or blank SERVER1 builds nothing at all. Blanks count as
    // empty in every part.
    const struct {
        const char* Name;
        TUpdateSettings Settings;
        bool TestMode;
        QString CheckUrl; // as far as built
        QString DownloadUrl;
        bool CheckReady;
        bool DownloadReady;
    } cases[] = {
        {"production", settings(s + "/", acme, php, zip), false, s + "/acme/Produccion/checkUpdates.php",
         s + "/acme/Produccion/acme.zip", true, true},
        {"test", settings(s + "/", acme, php, zip), true, s + "/acme/Pruebas/checkUpdates.php",
         s + "/acme/Pruebas/acme.zip", true, true},
        {"SERVER1 without the final / is joined as it stands", settings(s, acme, php, zip), false,
         s + "acme/Produccion/checkUpdates.php", s + "acme/Produccion/acme.zip", true, true},
        {"PATHUPD with folders", settings(s + "/", QStringLiteral("acme/win64"), php, zip), false,
         s + "/acme/win64/Produccion/checkUpdates.php", s + "/acme/win64/Produccion/acme.zip", true, true},
        {"FILEPHP empty: only the package", settings(s + "/", acme, QString(), zip), false, s + "/acme/Produccion/",
         s + "/acme/Produccion/acme.zip", false, true},
        {"FILEZIP of blanks: only the check", settings(s + "/", acme, php, QStringLiteral("  ")), false,
         s + "/acme/Produccion/checkUpdates.php", s + "/acme/Produccion/", true, false},
        {"PATHUPD empty: SERVER1 alone, neither ready", settings(s + "/", QString(), php, zip), false, s + "/", s + "/",
         false, false},
        {"PATHUPD of blanks", settings(s + "/", QStringLiteral(" \t"), php, zip), true, s + "/", s + "/", false, false},
        {"SERVER1 empty: nothing", settings(QString(), acme, php, zip), false, QString(), QString(), false, false},
        {"SERVER1 of blanks", settings(QStringLiteral("   "), acme, php, zip), false, QString(), QString(), false,
         false},
        {"nothing set", TUpdateSettings{}, true, QString(), QString(), false, false},
    };
    for (const auto& c : cases) {
        // The trace names the failing case, because all cases share the same loop.
        SCOPED_TRACE(c.Name);
        // Test mode is passed in as an argument here, not taken from the global flag.
        const app::TUpdateAddresses addresses = BuildUpdateAddresses(c.Settings, c.TestMode);
        EXPECT_EQ(addresses.CheckUrl, c.CheckUrl);
        EXPECT_EQ(addresses.DownloadUrl, c.DownloadUrl);
        EXPECT_EQ(addresses.CheckReady, c.CheckReady);
        EXPECT_EQ(addresses.DownloadReady, c.DownloadReady);
    }
}

// Problem is checked only for a fragment plus the file's native path, while Reason and UnknownKeys
// are compared exactly. The cases show that a near miss of PUBKEY is an error, not an unknown key.
// This holds for any spelling, or for the right name in any section other than the first [UPDATE].
// A real PUBKEY may differ in case and have blanks around it.
TEST(SettingsFile, WhatMakesItUnusableIsNamedAndNearMissesOfPubkeyFailClosed) {
    // The base lines end in CRLF and some appended lines in LF, so every case mixes both line
    // ends.
    const QByteArray base = "[UPDATE]\r\nAPPEXE=acme\r\nSERVER1=http://127.0.0.1/\r\n";
    const struct {
        const char* Name;
        std::optional<QByteArray> Text; // nullopt: no file
        const char* Problem;            // a part of it; empty: none
        const char* Reason;
        QStringList Unknown;
    } cases[] = {
        {"missing", std::nullopt, " is missing", "falta el archivo de configuración", {}},
        {"garbage",
         QByteArray("\x7F"
                    "ELF\x02\x01\x01\0\0\0",
                    10),
         " has no [UPDATE] section",
         "la configuración no tiene [UPDATE]",
         {}},
        {"another section only",
         QByteArray("[SETTINGS]\nAPPEXE=acme\n"),
         " has no [UPDATE] section",
         "la configuración no tiene [UPDATE]",
         {}},
        {"PUBLICKEY",
         base + "PUBLICKEY=RWQ\r\n",
         ": the key \"PUBLICKEY\" in [UPDATE] is not read as PUBKEY;",
         "clave no válida en la configuración: PUBLICKEY",
         {}},
        {"PUB_KEY",
         base + "PUB_KEY=RWQ\n",
         "\"PUB_KEY\" in [UPDATE]",
         "clave no válida en la configuración: PUB_KEY",
         {}},
        {"PUBKEYS",
         base + "pubkeys=RWQ\n",
         "\"pubkeys\" in [UPDATE]",
         "clave no válida en la configuración: pubkeys",
         {}},
        {"a no-break space in the name",
         base + "PUBKEY\xC2\xA0=RWQ\n",
         "\"PUBKEY\\u00a0\" in [UPDATE]",
         "clave no válida en la configuración: PUBKEY",
         {}},
        {"PUB KEY",
         base + "PUB KEY=RWQ\n",
         "\"PUB\\u0020KEY\" in [UPDATE]",
         "clave no válida en la configuración: PUB KEY",
         {}},
        {"PUBKEY in another section",
         base + "[KEYS]\nPUBKEY=RWQ\n",
         "\"PUBKEY\" in [KEYS]",
         "clave no válida en la configuración: PUBKEY",
         {}},
        {"PUBKEY in a second [UPDATE]",
         base + "[OTHER]\n[update]\nPUBKEY=RWQ\n",
         "\"PUBKEY\" in [update]",
         "clave no válida en la configuración: PUBKEY",
         {}},
        {"PUBKEY as written, any case and blanks", base + "  pubkey\t =  RWQ\n", "", "", {}},
        {"unknown keys, each once",
         base + "APPPATH=x\nTrial=5\nappPath=y\n; PUBLICKEY=comment\nRATE=1\n",
         "",
         "",
         {QStringLiteral("APPPATH"), QStringLiteral("RATE")}},
    };
    // One file path is reused by every case.
    const TTempDir folder;
    const QString file = folder.File(QStringLiteral("updater.cfi"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file is removed first, because a case with no text must find no file.
        QFile::remove(file);
        if (c.Text) WriteFile(file, *c.Text);
        const app::TSettingsReport report = app::InspectSettingsFile(file);
        // An empty Problem fragment means that no problem is expected.
        if (*c.Problem == '\0') {
            EXPECT_TRUE(report.Problem.isEmpty()) << report.Problem.toStdString();
        } else {
            EXPECT_TRUE(report.Problem.contains(QString::fromUtf8(c.Problem))) << report.Problem.toStdString();
            // Every problem names the file, written with native separators.
            EXPECT_TRUE(report.Problem.contains(QDir::toNativeSeparators(file))) << "the file is named";
        }
        // Reason is compared in full, so an empty string is expected whenever the file is usable.
        EXPECT_EQ(report.Reason, QString::fromUtf8(c.Reason));
        EXPECT_EQ(report.UnknownKeys, c.Unknown);
    }
    {
        SCOPED_TRACE("a file that can't be read");
        // The file exists and is valid, so the failure below can come only from the read.
        WriteFile(file, base);
        // A read hook that returns nothing makes the read fail. The setter returns the hook that
        // was in force, which is put back on the next line before the results are checked.
        const platform::TProfileReadHook before = platform::SetProfileReadHook(
            [](const QString&) { return std::optional<QByteArray>(); });
        const app::TSettingsReport report = app::InspectSettingsFile(file);
        platform::SetProfileReadHook(before);
        EXPECT_TRUE(report.Problem.endsWith(QLatin1String(" can't be read"))) << report.Problem.toStdString();
        EXPECT_EQ(report.Reason, QStringLiteral("no se puede leer la configuración"));
    }
}

} // namespace
} // namespace zlt::test
