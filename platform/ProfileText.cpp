/*
 * Decodes a profile file's bytes to text and reads it with the Windows reader's rules. ForEachLine
 * splits the text at LF and trims the blanks, which also drops the CR of CR LF. It skips empty and
 * ';' lines and hands section headers and the other lines to two callbacks. FindValue uses it to
 * find one key's raw value, which ProfileValue trims, unquotes and cuts; ProfileOutline uses it to
 * list every section and key.
 */
#include "platform/ProfileText.h"

#include "platform/AnsiCodePage.h"

#include <QStringDecoder>
#include <QStringView>

#include <algorithm>

namespace zlt::platform {

namespace {

bool IsBlank(QChar ACharacter) {
    const char16_t code = ACharacter.unicode();
    return code == u' ' || code == u'\t' || code == u'\r' || code == u'\n' || code == u'\v' || code == u'\f';
}

QStringView TrimBlanks(QStringView AText) {
    while (!AText.isEmpty() && IsBlank(AText.front())) AText = AText.sliced(1);
    while (!AText.isEmpty() && IsBlank(AText.back())) AText.chop(1);
    return AText;
}

bool SameName(QStringView ALeft, QStringView ARight) { return ALeft.compare(ARight, Qt::CaseInsensitive) == 0; }

QStringView WithoutEnclosingQuotes(QStringView AValue) {
    // Only a matching pair is removed: "a' stays as it is, and "" gives an empty value.
    if (AValue.size() >= 2 && (AValue.front() == u'"' || AValue.front() == u'\'') && AValue.back() == AValue.front())
        return AValue.sliced(1, AValue.size() - 2);
    return AValue;
}

// Calls ALine(section, line) for each line of AText that is no blank or comment, with the name
// of the section it stands in (empty before the first), and ASection(name) for each section's
// header; stops when ALine returns false.
template <typename TSectionHandler, typename TLineHandler>
void ForEachLine(QStringView AText, TSectionHandler&& ASection, TLineHandler&& ALine) {
    QStringView section;
    qsizetype lineStart = 0;
    // The <= makes the text after the last LF a line too; an empty AText gives one empty line,
    // which is skipped.
    while (lineStart <= AText.size()) {
        qsizetype lineEnd = AText.indexOf(u'\n', lineStart);
        if (lineEnd < 0) lineEnd = AText.size();
        const QStringView line = TrimBlanks(AText.sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;

        if (line.isEmpty() || line.front() == u';') continue;
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            if (close < 0) continue;
            // The name is what lies between '[' and the first ']', with inner blanks kept and text
            // after ']' ignored: "[ Main ]x" gives " Main ".
            section = line.sliced(1, close - 1);
            if (!ASection(section)) return;
            continue;
        }
        if (!ALine(section, line)) return;
    }
}

// The raw value of AKey in the first section named ASection, if the text has one.
std::optional<QStringView> FindValue(QStringView AText, QStringView ASection, QStringView AKey) {
    bool inSection = false;
    std::optional<QStringView> value;
    ForEachLine(
        AText,
        [&](QStringView ASectionName) {
            // Only the first section of a name is searched, as the Windows reader does.
            if (inSection) return false;
            inSection = SameName(ASectionName, ASection);
            return true;
        },
        [&](QStringView, QStringView ALine) {
            if (!inSection) return true;
            const qsizetype equals = ALine.indexOf(u'=');
            // The key is the trimmed text before the first '=', so "a = b = c" has key "a" and raw
            // value " b = c".
            if (equals < 0 || !SameName(TrimBlanks(ALine.first(equals)), AKey)) return true;
            value = ALine.sliced(equals + 1);
            return false;
        });
    return value;
}

} // namespace

QString DecodeProfile(const QByteArray& ABytes) {
    if (ABytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE, QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(ABytes).sliced(2));
    }
    if (ABytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(QByteArrayView(ABytes).sliced(3));
    // Stateless, so hasError covers the whole buffer; a single invalid sequence makes all the
    // bytes be read again as ANSI.
    QStringDecoder utf8(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(ABytes);
    if (!utf8.hasError()) return text;
    return FromAnsi(ABytes);
}

QString ProfileValue(const std::optional<QByteArray>& AContent, const QString& ASection, const QString& AKey,
                     const QString& ADefault, qsizetype ABufferSize) {
    // A buffer size of 1 or less gives an empty result, ADefault included.
    const qsizetype limit = std::max<qsizetype>(ABufferSize - 1, 0);
    QString value = ADefault;
    if (AContent && !ASection.isEmpty() && !AKey.isEmpty()) {
        const QString text = DecodeProfile(*AContent);
        if (const std::optional<QStringView> raw = FindValue(text, ASection, AKey))
            value = WithoutEnclosingQuotes(TrimBlanks(*raw)).toString();
    }
    // The limit also cuts ADefault: "abc" with a buffer size of 3 returns "ab".
    value.truncate(limit);
    return value;
}

TProfileOutline ProfileOutline(const QString& AText) {
    TProfileOutline outline;
    bool repeated = false;
    ForEachLine(
        AText,
        [&](QStringView ASection) {
            const QString name = ASection.toString();
            // The check comes before the append, so the first section of a name is not marked; the
            // flag holds for that section's keys until the next header.
            repeated = outline.Sections.contains(name, Qt::CaseInsensitive);
            outline.Sections.append(name);
            return true;
        },
        [&](QStringView ASection, QStringView ALine) {
            const qsizetype equals = ALine.indexOf(u'=');
            // Unlike FindValue, this lists the keys of every section, and lines before the first
            // header get an empty section.
            if (equals >= 0)
                outline.Keys.push_back({ASection.toString(), TrimBlanks(ALine.first(equals)).toString(), repeated});
            return true;
        });
    return outline;
}

} // namespace zlt::platform
