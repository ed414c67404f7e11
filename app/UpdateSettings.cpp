#include "app/UpdateSettings.h"

#include "common/Settings.h"
#include "common/Text.h"

namespace zlt::app {

TUpdateSettings ReadUpdateSettings() {
    const QString section = QStringLiteral("UPDATE");
    TUpdateSettings settings;
    IniFileLoad(section, QStringLiteral("APPNAME"), QString(), settings.AppName);
    IniFileLoad(section, QStringLiteral("APPEXE"), QString(), settings.AppExe);
    IniFileLoad(section, QStringLiteral("SERVER1"), QString(), settings.Server);
    IniFileLoad(section, QStringLiteral("PATHUPD"), QString(), settings.Path);
    IniFileLoad(section, QStringLiteral("FILEPHP"), QString(), settings.FilePhp);
    IniFileLoad(section, QStringLiteral("FILEZIP"), QString(), settings.FileZip);
    IniFileLoad(section, QStringLiteral("TRIAL"), QString(), settings.Trial);
    // A default that no line gives tells a PUBKEY line that names no key from no line at all.
    const QString missing(QChar(0x1));
    IniFileLoad(section, QStringLiteral("PUBKEY"), missing, settings.PublicKeys);
    settings.PublicKeysGiven = settings.PublicKeys != missing;
    if (!settings.PublicKeysGiven) settings.PublicKeys.clear();
    return settings;
}

TUpdateAddresses BuildUpdateAddresses(const TUpdateSettings& ASettings, bool ATestMode) {
    TUpdateAddresses addresses;
    if (StringIsEmpty(ASettings.Server)) return addresses;
    addresses.CheckUrl = ASettings.Server;
    addresses.DownloadUrl = ASettings.Server;
    if (StringIsEmpty(ASettings.Path)) return addresses;
    const QString folder = ASettings.Path + u'/' +
                           (ATestMode ? QStringLiteral("Pruebas/") : QStringLiteral("Produccion/"));
    addresses.CheckUrl += folder;
    addresses.DownloadUrl += folder;
    if (!StringIsEmpty(ASettings.FilePhp)) {
        addresses.CheckUrl += ASettings.FilePhp;
        addresses.CheckReady = true;
    }
    if (!StringIsEmpty(ASettings.FileZip)) {
        addresses.DownloadUrl += ASettings.FileZip;
        addresses.DownloadReady = true;
    }
    return addresses;
}

} // namespace zlt::app
