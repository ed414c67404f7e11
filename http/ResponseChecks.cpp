#include "http/ResponseChecks.h"

#include <QStringList>

#include <limits>

namespace zlt::http {

namespace {

// A plain decimal number (digits only, no sign, no blanks) that fits in 63 bits.
std::optional<std::int64_t> Decimal(QByteArrayView AText) {
    if (AText.isEmpty()) return std::nullopt;
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (Max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool IsSuccess(long AStatus) { return AStatus >= 200 && AStatus <= 299; }

// A 206 to a resumption must be the rest of the file begun: from the byte asked for to the end,
// of the size known, as long as the body it comes with.
TAnswerVerdict JudgeRest(const TAsked& AAsked, const TAnswerHead& AHead) {
    const std::optional<TContentRange> range = ParseContentRange(AHead.ContentRange);
    bool ok = range.has_value() && range->First == AAsked.From;
    if (ok) {
        const std::int64_t whole = range->Size >= 0 ? range->Size : AAsked.Total;
        ok = (whole < 0 || range->Last == whole - 1) &&
             (AAsked.Total < 0 || range->Size < 0 || range->Size == AAsked.Total) &&
             (AHead.Declared < 0 || AHead.Declared == range->Last - range->First + 1);
    }
    if (ok) return {TAnswerKind::Rest, {}};
    return {TAnswerKind::Refused,
            QStringLiteral(
                "The server's part does not continue the file: Content-Range \"%1\" for the bytes from %2 of %3")
                .arg(QString::fromLatin1(AHead.ContentRange.trimmed()))
                .arg(AAsked.From)
                .arg(AAsked.Total >= 0 ? QString::number(AAsked.Total) : QStringLiteral("an unknown size"))};
}

// The answer to a request for a part: that part and no other, or the refusal to serve parts.
TAnswerVerdict JudgePart(const TAsked& AAsked, const TAnswerHead& AHead) {
    if (AHead.Status != 206)
        return {TAnswerKind::PartsNotServed,
                QStringLiteral("the server answered a request for bytes %1-%2 with the whole file (HTTP %3)")
                    .arg(AAsked.From)
                    .arg(AAsked.Last)
                    .arg(AHead.Status)};
    const std::optional<TContentRange> range = ParseContentRange(AHead.ContentRange);
    const bool ok = range.has_value() && range->First == AAsked.From && range->Last == AAsked.Last &&
                    (AHead.Declared < 0 || AHead.Declared == AAsked.Last - AAsked.From + 1);
    if (ok) return {TAnswerKind::Part, {}};
    return {TAnswerKind::Refused,
            QStringLiteral("the server sent another part (Content-Range \"%1\", %2 bytes) for bytes %3-%4")
                .arg(QString::fromLatin1(AHead.ContentRange.trimmed()))
                .arg(AHead.Declared)
                .arg(AAsked.From)
                .arg(AAsked.Last)};
}

} // namespace

std::optional<THeaderField> ParseHeaderField(const QByteArray& ALine) {
    const qsizetype colon = ALine.indexOf(':');
    if (colon <= 0) return std::nullopt;
    return THeaderField{ALine.left(colon).trimmed().toLower(), ALine.mid(colon + 1).trimmed()};
}

QByteArray CharsetOf(const QString& AContentType) {
    for (const QString& parameter : AContentType.split(u';').mid(1)) {
        const QString item = parameter.trimmed();
        if (item.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            QString value = item.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
                value = value.mid(1, value.size() - 2);
            return value.toLatin1();
        }
    }
    return {};
}

QByteArray ValidatorOf(const QByteArray& AETag, const QByteArray& ALastModified) {
    return AETag.isEmpty() || AETag.startsWith("W/") ? ALastModified : AETag;
}

std::optional<TContentRange> ParseContentRange(const QByteArray& AValue) {
    const QByteArray value = AValue.trimmed();
    constexpr QByteArrayView Unit = "bytes ";
    if (!value.startsWith(Unit)) return std::nullopt;
    const qsizetype dash = value.indexOf('-', Unit.size());
    const qsizetype slash = value.indexOf('/', Unit.size());
    if (dash < 0 || slash < dash) return std::nullopt;
    const QByteArrayView text(value);
    const std::optional<std::int64_t> first = Decimal(text.sliced(Unit.size(), dash - Unit.size()));
    const std::optional<std::int64_t> last = Decimal(text.sliced(dash + 1, slash - dash - 1));
    const QByteArrayView sizeText = text.sliced(slash + 1);
    const std::optional<std::int64_t> size = sizeText == "*" ? std::optional<std::int64_t>(-1) : Decimal(sizeText);
    // The last byte's successor must be countable: a length or a size of the whole follows from it.
    if (!first || !last || !size || *last < *first || *last == std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    if (*size >= 0 && *last >= *size) return std::nullopt;
    return TContentRange{*first, *last, *size};
}

TAnswerVerdict JudgeAnswer(const TAsked& AAsked, const TAnswerHead& AHead) {
    if (!IsSuccess(AHead.Status)) return {TAnswerKind::Failed, {}};
    if (AAsked.Last >= 0) return JudgePart(AAsked, AHead);
    if (AAsked.From > 0 && AHead.Status == 206) return JudgeRest(AAsked, AHead);
    // A part where the whole file was asked for means a server that does not follow HTTP.
    if (AHead.Status == 206)
        return {TAnswerKind::Refused,
                QStringLiteral("The server sent a part (206) where the whole file was asked for")};
    return {TAnswerKind::Whole, {}};
}

} // namespace zlt::http
