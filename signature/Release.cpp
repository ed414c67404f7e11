/*
 * Parses and compares dotted versions, writes and reads the key:value trusted comment of a
 * package's signature, and checks the facts read from it against what the client expects.
 * TrustedComment writes the comment a publisher signs. ParseTrustedComment reads it, or minisign's
 * own comment, back into TReleaseFacts. CheckRelease then tests each stated fact in turn and
 * throws on the first one refused. VersionNumbers underlies both IsVersion and CompareVersions.
 */
#include "signature/Release.h"

#include "common/Errors.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace zlt::signature {

namespace {

// Splits on dots into numbers. It gives nullopt for empty text, an empty part ("2..1", "2."), any
// non-digit, or a number too large for 64 bits, which toULongLong reports through ok.
std::optional<std::vector<qulonglong>> VersionNumbers(const QString& AText) {
    if (AText.isEmpty()) return std::nullopt;
    std::vector<qulonglong> numbers;
    for (const QString& part : AText.split(u'.')) {
        // Digits only: toULongLong would also take blanks and a sign.
        if (part.isEmpty() || std::any_of(part.begin(), part.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
            return std::nullopt;
        bool ok = false;
        numbers.push_back(part.toULongLong(&ok));
        if (!ok) return std::nullopt;
    }
    return numbers;
}

} // namespace

bool IsVersion(const QString& AText) { return VersionNumbers(AText).has_value(); }

int CompareVersions(const QString& AVersion, const QString& AOther) {
    const auto left = VersionNumbers(AVersion);
    const auto right = VersionNumbers(AOther);
    // Names the operand that failed: AVersion when it is not a version, otherwise AOther.
    if (!left || !right)
        throw Exception(
            QStringLiteral("\"%1\" is not a version (numbers separated by dots)").arg(left ? AOther : AVersion));
    // Runs to the length of the longer list, padding the shorter one with zeros. "2.0" against
    // "2.0.0" gives 0, and "2.10" against "2.9" gives 1 since 10 > 9.
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong a = i < left->size() ? (*left)[i] : 0;
        const qulonglong b = i < right->size() ? (*right)[i] : 0;
        if (a != b) return a < b ? -1 : 1;
    }
    return 0;
}

namespace {

QDateTime ExpiryOf(const QString& AText) {
    QDateTime time = QDateTime::fromString(AText, Qt::ISODate);
    if (!time.isValid()) throw Exception(QStringLiteral("the signed expiry \"%1\" is no time").arg(AText));
    // Converted to UTC, the form in which TReleaseFacts::Expires holds it.
    return time.toUTC();
}

} // namespace

TReleaseFacts ParseTrustedComment(const QByteArray& AComment) {
    TReleaseFacts facts;
    const QString text = QString::fromUtf8(AComment);
    // Runs of spaces or tabs separate words, so minisign's tab-separated comment splits just as a
    // space-separated one does.
    for (const QString& word : text.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts)) {
        const qsizetype colon = word.indexOf(u':');
        // A word with no colon (minisign's "hashed") or one that begins with a colon is skipped.
        if (colon <= 0) continue;
        // The key ends at the first colon, so a value may hold colons itself:
        // "expires:2030-01-01T00:00:00Z" gives the key "expires" and the whole time as value. A
        // repeated key keeps its last value.
        const QString key = word.left(colon);
        const QString value = word.mid(colon + 1);
        // Only the exact value "yes" sets Manifest; a later manifest word with any other value
        // clears it.
        if (key == QLatin1String("version"))
            facts.Version = value;
        else if (key == QLatin1String("channel"))
            facts.Channel = value;
        else if (key == QLatin1String("app"))
            facts.App = value;
        else if (key == QLatin1String("file"))
            facts.File = value;
        else if (key == QLatin1String("manifest"))
            facts.Manifest = value == QLatin1String("yes");
        else if (key == QLatin1String("expires"))
            facts.Expires = ExpiryOf(value);
    }
    return facts;
}

QByteArray TrustedComment(const QString& AVersion, const QString& AChannel, const QString& AApp,
                          const std::optional<QDateTime>& AExpires) {
    QString comment = QStringLiteral("version:%1 channel:%2 app:%3 manifest:yes").arg(AVersion, AChannel, AApp);
    // The expiry is written in UTC ISO form, which ExpiryOf reads back when the comment is parsed.
    if (AExpires) comment += QStringLiteral(" expires:") + AExpires->toUTC().toString(Qt::ISODate);
    return comment.toUtf8();
}

namespace {

void CheckVersion(const QString& AVersion, const QString& AInstalled) {
    // The release's own version must parse even when the installed one does not. Only a strictly
    // older version is refused, so reinstalling the same version passes.
    if (!IsVersion(AVersion)) throw Exception(QStringLiteral("version \"%1\" is not a version").arg(AVersion));
    // An installed version that is no version (the application passed something else) can't
    // be compared: the release is taken on its other facts.
    if (IsVersion(AInstalled) && CompareVersions(AVersion, AInstalled) < 0)
        throw Exception(QStringLiteral("version %1 is older than the installed %2").arg(AVersion, AInstalled));
}

// A file name as minisign may have written it: with the folder it was signed in.
QString BaseName(const QString& APath) {
    // The later of the two separators wins. With neither, lastIndexOf gives -1 and the whole name
    // is kept. C:\Acme\acme.exe gives "acme.exe".
    return APath.mid(std::max(APath.lastIndexOf(u'/'), APath.lastIndexOf(u'\\')) + 1);
}

} // namespace

void CheckRelease(const TReleaseFacts& AFacts, const TExpectedRelease& AExpected) {
    // Checks run in this order and the first failure throws. Each check needs both the fact stated
    // and an expected value set. Channel and file names are compared with letter case, the app
    // without.
    if (AFacts.Version && !AExpected.InstalledVersion.isEmpty())
        CheckVersion(*AFacts.Version, AExpected.InstalledVersion);
    if (AFacts.Channel && !AExpected.Channel.isEmpty() && *AFacts.Channel != AExpected.Channel)
        throw Exception(QStringLiteral("package of channel %1 offered on %2").arg(*AFacts.Channel, AExpected.Channel));
    if (AFacts.App && !AExpected.App.isEmpty() && AFacts.App->compare(AExpected.App, Qt::CaseInsensitive) != 0)
        throw Exception(QStringLiteral("package of app %1 offered for %2").arg(*AFacts.App, AExpected.App));
    if (AFacts.File && !AExpected.File.isEmpty() && BaseName(*AFacts.File) != AExpected.File)
        throw Exception(QStringLiteral("signature of file %1 offered as %2").arg(*AFacts.File, AExpected.File));
    // An expiry equal to Now already counts as expired.
    if (AFacts.Expires && AExpected.Now.isValid() && *AFacts.Expires <= AExpected.Now)
        throw Exception(QStringLiteral("release expired on %1").arg(AFacts.Expires->toString(Qt::ISODate)));
}

QString AppOfProgram(const QString& AProgram) {
    const QString name = BaseName(AProgram);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Because dot must be above 0, a name that only begins with a dot stays whole, and only the
    // last extension is cut: "acme.tar.gz" gives "acme.tar".
    return dot > 0 ? name.left(dot) : name;
}

} // namespace zlt::signature
