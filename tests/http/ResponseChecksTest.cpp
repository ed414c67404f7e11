// The checks on an answer and the retry rule, as tables of values: no server, no handle. The
// rows that are accepted are the control of the rows that are refused next to them.

#include "http/ResponseChecks.h"
#include "http/RetryPolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zlt::test {

using namespace zlt::http;

namespace {

// The largest signed 64-bit value, the edge for the overflow rows: a last byte one below it with
// this size is read, while a last byte equal to it with an unknown size is refused.
constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();

std::string Shown(const std::optional<TContentRange>& ARange) {
    if (!ARange) return "nothing";
    return std::to_string(ARange->First) + "-" + std::to_string(ARange->Last) + "/" + std::to_string(ARange->Size);
}

} // namespace

// Each row pairs a header value with the range it must yield, or nullopt. A value is accepted only
// when every part is well formed and consistent, never partly read.
TEST(ResponseChecks, ContentRangeIsReadWholeOrNotAtAll) {
    struct TCase {
        QByteArray Value;
        std::optional<TContentRange> Range;
    };
    // Rows here show that surrounding spaces and CRLF are tolerated, but inner spaces, other
    // units, an "=" after the unit, signs, hex, exponents, an embedded NUL, a last byte past the
    // size, a zero size and numbers past 64 bits are all refused.
    const std::vector<TCase> cases = {
        // Good values.
        {"bytes 0-99/100", TContentRange{0, 99, 100}},
        {"bytes 150000-299999/300000", TContentRange{150000, 299999, 300000}},
        {"bytes 5-9/*", TContentRange{5, 9, -1}},
        {"  bytes 0-0/1\r\n", TContentRange{0, 0, 1}},
        {"bytes 0-9223372036854775806/9223372036854775807", TContentRange{0, Max64 - 1, Max64}},
        // Missing or malformed fields.
        {"", std::nullopt},
        {"bytes", std::nullopt},
        {"bytes ", std::nullopt},
        {"bytes 0-99", std::nullopt},
        {"bytes 0-/100", std::nullopt},
        {"bytes -99/100", std::nullopt},
        {"bytes 0-99/", std::nullopt},
        {"bytes */100", std::nullopt},
        {"items 0-99/100", std::nullopt},
        {"bytes=0-99/100", std::nullopt},
        {"bytes 0 - 99/100", std::nullopt},
        {"bytes 0-99/100/7", std::nullopt},
        {"bytes 0x10-0x20/100", std::nullopt},
        {"bytes 1e2-2e2/1000", std::nullopt},
        {QByteArray("bytes 0-9\0/100", 14), std::nullopt},
        // Hostile values: signs, negative numbers, overflow, ranges that contradict themselves.
        {"bytes +0-99/100", std::nullopt},
        {"bytes -5-99/100", std::nullopt},
        {"bytes 10--5/100", std::nullopt},
        {"bytes 0-99/-100", std::nullopt},
        {"bytes 99-0/100", std::nullopt},
        {"bytes 0-100/100", std::nullopt},
        {"bytes 0-0/0", std::nullopt},
        {"bytes 0-9223372036854775807/*", std::nullopt},
        {"bytes 0-9223372036854775808/*", std::nullopt},
        {"bytes 0-99/9223372036854775808", std::nullopt},
        {"bytes 18446744073709551616-18446744073709551617/*", std::nullopt},
        {"bytes 99999999999999999999999999-99999999999999999999999999/*", std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value.toStdString());
        const std::optional<TContentRange> range = ParseContentRange(c.Value);
        // Comparing whole optionals checks both that a value was accepted and that all three
        // fields match.
        EXPECT_EQ(range, c.Range) << "read as " << Shown(range);
    }
}

// Each row gives what was asked, the status, declared length and Content-Range of the answer head,
// and the kind of verdict expected. A non-empty Problem is a fragment that the refusal message
// must contain.
TEST(ResponseChecks, AnAnswerIsTheBodyAskedForOrRefused) {
    struct TCase {
        const char* Name;
        TAsked Asked;
        TAnswerHead Head;
        TAnswerKind Kind;
        const char* Problem; // part of the message when refused
    };
    // An empty request stands for the whole file. In the others, -1 marks an end or a size left
    // open. "rest" asks from byte 150000 to the end of a 300000-byte file, and "part" asks for
    // bytes 1000-1999 of a file of unknown size.
    const TAsked whole{};
    const TAsked rest{150000, -1, 300000};
    const TAsked restOfUnknown{150000, -1, -1};
    const TAsked part{1000, 1999, -1};
    // A length of -1 in a head means none was declared. A 200 answer to a resumption counts as
    // Whole, as the server starting over. A 200 or 204 answer to a part is PartsNotServed rather
    // than Refused, and error statuses are Failed with no message.
    const std::vector<TCase> cases = {
        // The whole file.
        {"the whole file", whole, {200, 300000, {}}, TAnswerKind::Whole, ""},
        {"an empty answer", whole, {204, -1, {}}, TAnswerKind::Whole, ""},
        {"an error page", whole, {404, 20, {}}, TAnswerKind::Failed, ""},
        {"a redirect left unfollowed", whole, {302, 0, {}}, TAnswerKind::Failed, ""},
        {"no status at all", whole, {0, -1, {}}, TAnswerKind::Failed, ""},
        {"a part where none was asked for",
         whole,
         {206, 100, "bytes 0-99/300000"},
         TAnswerKind::Refused,
         "The server sent a part (206) where the whole file was asked for"},
        // The rest of a file begun.
        {"the rest", rest, {206, 150000, "bytes 150000-299999/300000"}, TAnswerKind::Rest, ""},
        {"the rest, no length declared", rest, {206, -1, "bytes 150000-299999/300000"}, TAnswerKind::Rest, ""},
        {"the rest, size not told", rest, {206, 150000, "bytes 150000-299999/*"}, TAnswerKind::Rest, ""},
        {"the rest of a file of unknown size",
         restOfUnknown,
         {206, 10, "bytes 150000-150009/*"},
         TAnswerKind::Rest,
         ""},
        {"the rest of a file of unknown size, size told",
         restOfUnknown,
         {206, 10, "bytes 150000-150009/150010"},
         TAnswerKind::Rest,
         ""},
        {"a server that starts over (200)", rest, {200, 300000, {}}, TAnswerKind::Whole, ""},
        {"a refused resumption (416)", rest, {416, -1, "bytes */300000"}, TAnswerKind::Failed, ""},
        {"the rest from another byte",
         rest,
         {206, 300000, "bytes 0-299999/300000"},
         TAnswerKind::Refused,
         "does not continue the file: Content-Range \"bytes 0-299999/300000\" for the bytes from 150000 of 300000"},
        {"a rest that ends early", rest, {206, 50000, "bytes 150000-199999/300000"}, TAnswerKind::Refused, "continue"},
        {"a rest beyond the end", rest, {206, 150001, "bytes 150000-300000/300001"}, TAnswerKind::Refused, "continue"},
        {"a file of another size", rest, {206, 250000, "bytes 150000-399999/400000"}, TAnswerKind::Refused, "continue"},
        {"a length that is not the range's",
         rest,
         {206, 10, "bytes 150000-299999/300000"},
         TAnswerKind::Refused,
         "continue"},
        {"no Content-Range", rest, {206, 150000, {}}, TAnswerKind::Refused, "continue"},
        {"an overflowing Content-Range",
         restOfUnknown,
         {206, -1, "bytes 150000-9223372036854775807/*"},
         TAnswerKind::Refused,
         "of an unknown size"},
        {"a negative Content-Range", rest, {206, -1, "bytes 150000--1/300000"}, TAnswerKind::Refused, "continue"},
        // A part.
        {"the part", part, {206, 1000, "bytes 1000-1999/400000"}, TAnswerKind::Part, ""},
        {"the part, size not told", part, {206, -1, "bytes 1000-1999/*"}, TAnswerKind::Part, ""},
        {"the whole file for a part",
         part,
         {200, 400000, {}},
         TAnswerKind::PartsNotServed,
         "the server answered a request for bytes 1000-1999 with the whole file (HTTP 200)"},
        {"an empty answer for a part", part, {204, -1, {}}, TAnswerKind::PartsNotServed, "(HTTP 204)"},
        {"an error page for a part", part, {404, 20, {}}, TAnswerKind::Failed, ""},
        {"a shifted part",
         part,
         {206, 1000, "bytes 1001-2000/400000"},
         TAnswerKind::Refused,
         "the server sent another part (Content-Range \"bytes 1001-2000/400000\", 1000 bytes) for bytes 1000-1999"},
        {"a longer part", part, {206, 2000, "bytes 1000-2999/400000"}, TAnswerKind::Refused, "another part"},
        {"a part of another length", part, {206, 999, "bytes 1000-1999/400000"}, TAnswerKind::Refused, "another part"},
        {"a part without Content-Range", part, {206, 1000, {}}, TAnswerKind::Refused, "another part"},
        {"a part of a made-up size",
         part,
         {206, 1000, "bytes 1000-1999/garbage"},
         TAnswerKind::Refused,
         "another part"},
        {"a part beyond the file's end",
         part,
         {206, 1000, "bytes 1000-1999/1500"},
         TAnswerKind::Refused,
         "another part"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TAnswerVerdict verdict = JudgeAnswer(c.Asked, c.Head);
        // The kinds are compared as ints so that a mismatch prints as numbers, with the message
        // alongside.
        EXPECT_EQ(static_cast<int>(verdict.Kind), static_cast<int>(c.Kind)) << verdict.Problem.toStdString();
        // Only the two refusing kinds may carry a message. Whole, Rest, Part and Failed must leave
        // it empty.
        const bool refused = c.Kind == TAnswerKind::Refused || c.Kind == TAnswerKind::PartsNotServed;
        EXPECT_EQ(verdict.Problem.isEmpty(), !refused) << verdict.Problem.toStdString();
        // An empty fragment is contained in any string, so rows without one add nothing beyond the
        // emptiness check.
        EXPECT_TRUE(verdict.Problem.contains(QLatin1String(c.Problem))) << verdict.Problem.toStdString();
    }
}

// A resumption's If-Range names the file byte for byte or not at all.
TEST(ResponseChecks, OnlyAStrongETagOrADateNamesTheFileBegun) {
    struct TCase {
        QByteArray ETag, LastModified, Validator;
    };
    const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
    // A strong ETag is chosen over the date. A weak ETag ("W/" prefix) gives way to Last-Modified,
    // or to nothing when there is no date. With no ETag the date is used, and with neither the
    // validator is empty.
    const std::vector<TCase> cases = {
        {"\"v1\"", date, "\"v1\""}, {"\"v1\"", {}, "\"v1\""}, {"W/\"v1\"", date, date},
        {"W/\"v1\"", {}, {}},       {{}, date, date},         {{}, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ETag.toStdString() + " | " + c.LastModified.toStdString());
        EXPECT_EQ(ValidatorOf(c.ETag, c.LastModified), c.Validator);
    }
}

TEST(ResponseChecks, HeaderFieldsAndCharsets) {
    struct TField {
        QByteArray Line;
        std::optional<QByteArray> Name, Value;
    };
    // The rows expect the name lowercased, spaces around name and value trimmed, a CRLF dropped,
    // and an empty value kept. A line with an empty name, no colon or nothing at all yields no
    // field.
    const std::vector<TField> fields = {
        {"ETag: \"v1\"\r\n", "etag", "\"v1\""},
        {"Content-Range:bytes 0-1/2\r\n", "content-range", "bytes 0-1/2"},
        {"  LAST-Modified  :  Tue, 01 Dec 2026 10:00:00 GMT \r\n", "last-modified", "Tue, 01 Dec 2026 10:00:00 GMT"},
        {"X-Empty:\r\n", "x-empty", ""},
        {": no name\r\n", std::nullopt, std::nullopt},
        {"no colon at all\r\n", std::nullopt, std::nullopt},
        {"\r\n", std::nullopt, std::nullopt},
    };
    for (const TField& c : fields) {
        SCOPED_TRACE(c.Line.toStdString());
        const std::optional<THeaderField> field = ParseHeaderField(c.Line);
        // ASSERT stops the row before the expected optionals are dereferenced when the parse
        // disagrees on presence.
        ASSERT_EQ(field.has_value(), c.Name.has_value());
        if (field) {
            EXPECT_EQ(field->Name, *c.Name);
            EXPECT_EQ(field->Value, *c.Value);
        }
    }
    struct TCharset {
        const char* ContentType;
        QByteArray Charset;
    };
    // The parameter name is matched in any case, the value keeps its own case ("KOI8-R"),
    // surrounding quotes are stripped, and a lone quote comes back as it stands. No charset gives
    // an empty result.
    const std::vector<TCharset> charsets = {
        {"text/plain; charset=utf-8", "utf-8"},
        {"text/html;charset=\"windows-1252\"", "windows-1252"},
        {"text/plain; format=flowed; CHARSET=KOI8-R", "KOI8-R"},
        {"text/plain", ""},
        {"text/plain; charset=\"", "\""},
        {"", ""},
    };
    for (const TCharset& c : charsets) {
        SCOPED_TRACE(c.ContentType);
        EXPECT_EQ(CharsetOf(QString::fromLatin1(c.ContentType)), c.Charset);
    }
}

// One rule for both resumption loops, a file's and a part's: the rows at each threshold show
// the byte that makes a try worth another.
TEST(RetryPolicy, ATryIsWorthAnotherWhenItMadeProgress) {
    using TVerdict = TRetryPolicy::TVerdict;
    // The threshold rows fit the smaller of 1 MiB and 1% of the whole, with one byte as the least.
    // For 1000 MiB that is 1 MiB, for 300000 it is 3000 bytes, for 1000 it is 10 bytes, and for 50
    // it is a single byte. An unknown size (-1) uses 1 MiB.
    constexpr std::int64_t MiB = 1024 * 1024;
    struct TCase {
        const char* Name;
        std::int32_t MaxResumptions, Resumptions;
        std::int64_t Delivered, Whole;
        TVerdict Verdict;
    };
    // A try is left while Resumptions is below MaxResumptions: 2 of 3 still gives Again, while 3
    // of 3, or a maximum of 0, gives NoTriesLeft. A declared size of 0 and a negative delivered
    // count are never worth another try.
    const std::vector<TCase> cases = {
        {"no resumptions allowed", 0, 0, MiB, 1000 * MiB, TVerdict::NoTriesLeft},
        {"tries used up", 3, 3, MiB, 1000 * MiB, TVerdict::NoTriesLeft},
        {"the last try left", 3, 2, MiB, 1000 * MiB, TVerdict::Again},
        {"a large file: 1 MiB", 3, 0, MiB, 1000 * MiB, TVerdict::Again},
        {"a large file: a byte less", 3, 0, MiB - 1, 1000 * MiB, TVerdict::NotWorth},
        {"a small file: 1%", 3, 0, 3000, 300000, TVerdict::Again},
        {"a small file: a byte less", 3, 0, 2999, 300000, TVerdict::NotWorth},
        {"a small part: 1%", 3, 0, 10, 1000, TVerdict::Again},
        {"a small part: a byte less", 3, 0, 9, 1000, TVerdict::NotWorth},
        {"a part of a few bytes: one", 3, 0, 1, 50, TVerdict::Again},
        {"a part of a byte: nothing", 3, 0, 0, 1, TVerdict::NotWorth},
        {"stalled from the first byte", 3, 0, 0, 300000, TVerdict::NotWorth},
        {"unknown size: 1 MiB", 3, 0, MiB, -1, TVerdict::Again},
        {"unknown size: a byte less", 3, 0, MiB - 1, -1, TVerdict::NotWorth},
        {"declared empty", 3, 0, MiB - 1, 0, TVerdict::NotWorth},
        {"the largest size", 3, 0, MiB, Max64, TVerdict::Again},
        {"a negative count", 3, 0, -1, 300000, TVerdict::NotWorth},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The second setting is the pause, kept at 0 here because only the verdict is checked.
        const TRetryPolicy policy{c.MaxResumptions, 0};
        // Verdicts are compared as ints so that a mismatch prints readably.
        EXPECT_EQ(static_cast<int>(policy.Judge(c.Resumptions, c.Delivered, c.Whole)), static_cast<int>(c.Verdict));
    }
}

// The pause before try n is n times the setting: 250, 500 and 750 for tries 1 to 3. Try 0 has
// none, and a zero or negative setting gives 0 for any try.
TEST(RetryPolicy, EachPauseIsLongerThanTheOneBefore) {
    const TRetryPolicy policy{3, 250};
    EXPECT_EQ(policy.PauseBefore(1).count(), 250);
    EXPECT_EQ(policy.PauseBefore(2).count(), 500);
    EXPECT_EQ(policy.PauseBefore(3).count(), 750);
    EXPECT_EQ(policy.PauseBefore(0).count(), 0);
    EXPECT_EQ((TRetryPolicy{3, 0}.PauseBefore(2).count()), 0);
    EXPECT_EQ((TRetryPolicy{3, -5}.PauseBefore(2).count()), 0) << "a negative setting means no pause";
}

} // namespace zlt::test
