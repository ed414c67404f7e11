/*
 * Reads the [UPDATE] section of the settings file, checks the file as a whole, and builds the
 * check and download addresses from what was read. ReadUpdateSettings fetches each key through
 * IniFileLoad. InspectSettingsFile reads the raw text again through the profile outline, so it
 * also sees keys it treats as not read: repeated ones, ones in other sections, and near-misses of
 * PUBKEY. SettingsNumber turns a numeric value into a bounded integer. BuildUpdateAddresses joins
 * the parts in order.
 */
#include "app/UpdateSettings.h"

#include "common/Settings.h"
#include "common/Text.h"
#include "platform/Profile.h"
#include "platform/ProfileText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace zlt::app {

namespace {

const QString UpdateSection = QStringLiteral("UPDATE");
const QString PublicKeyName = QStringLiteral("PUBKEY");

// Every key of [UPDATE] that ReadUpdateSettings reads.
const std::array<QString, 9> KnownKeys = {
    QStringLiteral("APPNAME"), QStringLiteral("APPEXE"),    QStringLiteral("SERVER1"),
    QStringLiteral("PATHUPD"), QStringLiteral("FILEPHP"),   QStringLiteral("FILEZIP"),
    QStringLiteral("TRIAL"),   QStringLiteral("MAXUNPACK"), PublicKeyName};

// Case-insensitive, so "pubkey" and "Update" match PUBKEY and UPDATE.
bool SameKey(const QString& ALeft, const QString& ARight) { return ALeft.compare(ARight, Qt::CaseInsensitive) == 0; }

// The edit distance of two short names (insertions, deletions, substitutions).
qsizetype EditDistance(const QString& ALeft, const QString& ARight) {
    // Single-row Levenshtein: row[j] holds the distance from the first i characters of ALeft to
    // the first j of ARight. With an empty ARight the result is ALeft.size().
    std::vector<qsizetype> row(static_cast<std::size_t>(ARight.size()) + 1);
    for (qsizetype j = 0; j <= ARight.size(); ++j) row[static_cast<std::size_t>(j)] = j;
    for (qsizetype i = 1; i <= ALeft.size(); ++i) {
        // diagonal keeps the previous row's value at j-1, which is overwritten before it is
        // needed.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= ARight.size(); ++j) {
            const auto at = static_cast<std::size_t>(j);
            const qsizetype above = row[at];
            // From above plus one is a deletion, from the left plus one an insertion, and the
            // diagonal is a match or a substitution. Example: "PUBKY" against "PUBKEY" gives 1,
            // one insertion.
            row[at] = std::min({row[at] + 1, row[at - 1] + 1, diagonal + (ALeft[i - 1] == ARight[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// A key that a publisher most likely meant as PUBKEY: its letters and digits, upper-cased, hold
// both "PUB" and "KEY", or are at most two edits from PUBKEY.
bool LooksLikePublicKey(const QString& AKey) {
    // Only letters and digits are kept, upper-cased, so "Pub_Key" becomes "PUBKEY" and
    // "PUBLIC-KEY" holds both PUB and KEY. An exact PUBKEY would match too, but the caller tests
    // for it first.
    QString letters;
    for (const QChar c : AKey)
        if (c.isLetterOrNumber()) letters.append(c.toUpper());
    // Example: "PUBKY" holds no "KEY" but is one edit away, so it is taken as meant for PUBKEY.
    return (letters.contains(QLatin1String("PUB")) && letters.contains(QLatin1String("KEY"))) ||
           EditDistance(letters, PublicKeyName) <= 2;
}

// The key as the log shows it: quoted, with characters that are no plain printable ASCII as
// \u escapes, so that a look-alike of a blank or a letter can be seen.
QString ShownKey(const QString& AKey) {
    QString shown;
    for (const QChar c : AKey)
        shown += c.unicode() >= 0x21 && c.unicode() < 0x7F
                     ? QString(c)
                     : QStringLiteral("\\u%1").arg(uint{c.unicode()}, 4, 16, QChar(u'0'));
    return u'"' + shown + u'"';
}

// A report whose Problem is set marks the whole file as unusable; it lists no unknown keys.
TSettingsReport Refusal(const QString& AProblem, const QString& AReason) {
    TSettingsReport report;
    report.Problem = AProblem;
    report.Reason = AReason;
    return report;
}

} // namespace

int SettingsNumber(const QString& AValue, int ADefault, int AMax, bool* AValid) {
    const QString value = AValue.trimmed();
    // Only ASCII digits count. "-5", "+5", " 1e3" or "12 s" give ADefault with AValid false; an
    // empty value gives ADefault with AValid true.
    const bool digits = !value.isEmpty() &&
                        std::all_of(value.begin(), value.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (AValid != nullptr) *AValid = value.isEmpty() || digits;
    if (!digits) return ADefault;
    // A number too long to read is past the bound all the same.
    bool read = false;
    const qlonglong number = value.toLongLong(&read);
    // toLongLong fails only when the digits overflow a qlonglong, and then AMax is returned.
    // Example: "0042" with AMax 100 gives 42, "250" gives 100.
    return read ? static_cast<int>(std::min<qlonglong>(number, AMax)) : AMax;
}

TUpdateSettings ReadUpdateSettings() {
    const QString& section = UpdateSection;
    TUpdateSettings settings;
    IniFileLoad(section, QStringLiteral("APPNAME"), QString(), settings.AppName);
    IniFileLoad(section, QStringLiteral("APPEXE"), QString(), settings.AppExe);
    IniFileLoad(section, QStringLiteral("SERVER1"), QString(), settings.Server);
    IniFileLoad(section, QStringLiteral("PATHUPD"), QString(), settings.Path);
    IniFileLoad(section, QStringLiteral("FILEPHP"), QString(), settings.FilePhp);
    IniFileLoad(section, QStringLiteral("FILEZIP"), QString(), settings.FileZip);
    IniFileLoad(section, QStringLiteral("TRIAL"), QString(), settings.Trial);
    IniFileLoad(section, QStringLiteral("MAXUNPACK"), QString(), settings.MaxUnpack);
    // A default that no line gives tells a PUBKEY line that names no key from no line at all.
    const QString missing(QChar(0x1));
    IniFileLoad(section, PublicKeyName, missing, settings.PublicKeys);
    // The marker is cleared again, so no caller ever sees it in PublicKeys.
    settings.PublicKeysGiven = settings.PublicKeys != missing;
    if (!settings.PublicKeysGiven) settings.PublicKeys.clear();
    return settings;
}

TSettingsReport InspectSettingsFile(const QString& AFileName) {
    const QString file = QDir::toNativeSeparators(AFileName);
    const std::optional<QString> text = platform::ReadProfileText(AFileName);
    if (!text) {
        // The missing-file case is told apart from an unreadable one only for the message.
        if (!QFileInfo::exists(AFileName))
            return Refusal(QStringLiteral("The settings file %1 is missing").arg(file),
                           QStringLiteral("falta el archivo de configuración"));
        return Refusal(QStringLiteral("The settings file %1 can't be read").arg(file),
                       QStringLiteral("no se puede leer la configuración"));
    }
    const platform::TProfileOutline outline = platform::ProfileOutline(*text);
    if (!outline.Sections.contains(UpdateSection, Qt::CaseInsensitive))
        return Refusal(QStringLiteral("The settings file %1 has no [UPDATE] section").arg(file),
                       QStringLiteral("la configuración no tiene [UPDATE]"));
    TSettingsReport report;
    for (const platform::TProfileKey& key : outline.Keys) {
        // A key counts as read only in a section named UPDATE, in any case, and only when the
        // outline does not mark it as repeated.
        const bool read = SameKey(key.Section, UpdateSection) && !key.Repeated;
        const bool exact = SameKey(key.Key, PublicKeyName);
        // An exact PUBKEY that is not read is refused. Any other key, in any section, is refused
        // when it looks like PUBKEY. The first refusal returns at once and drops the unknown keys
        // gathered so far.
        if (exact ? !read : LooksLikePublicKey(key.Key))
            return Refusal(QStringLiteral("Settings %1: the key %2 in [%3] is not read as PUBKEY; no package is taken "
                                          "until it is written PUBKEY= in the first [UPDATE]")
                               .arg(file, ShownKey(key.Key), key.Section),
                           QStringLiteral("clave no válida en la configuración: %1").arg(key.Key.trimmed()));
        const bool known = std::any_of(KnownKeys.begin(), KnownKeys.end(),
                                       [&key](const QString& AKnown) { return SameKey(AKnown, key.Key); });
        // Unknown keys are gathered only among the read keys. They are compared case-insensitively
        // and keep the first spelling seen.
        if (read && !known && !report.UnknownKeys.contains(key.Key, Qt::CaseInsensitive))
            report.UnknownKeys.append(key.Key);
    }
    return report;
}

TUpdateAddresses BuildUpdateAddresses(const TUpdateSettings& ASettings, bool ATestMode) {
    TUpdateAddresses addresses;
    // Without SERVER1 both addresses stay empty and neither is ready.
    if (StringIsEmpty(ASettings.Server)) return addresses;
    addresses.CheckUrl = ASettings.Server;
    addresses.DownloadUrl = ASettings.Server;
    // Without PATHUPD both addresses are just SERVER1 and neither is ready.
    if (StringIsEmpty(ASettings.Path)) return addresses;
    // Example: Server "S/", Path "P", FileZip "f.zip", not test mode: DownloadUrl
    // "S/P/Produccion/f.zip", DownloadReady true.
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
