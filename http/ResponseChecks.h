#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace zlt::http {

// The checks on an answer, as functions of the values it brought: no handle, no server, no
// state. The client asks them; they decide.

// A header line's field: its name in lower case and its value, both without surrounding blanks.
struct THeaderField {
    QByteArray Name;
    QByteArray Value;
};
// nullopt for a line that is no field (no colon, or nothing before it).
std::optional<THeaderField> ParseHeaderField(const QByteArray& ALine);

// The charset parameter of a Content-Type value, without quotes; empty when none is given.
QByteArray CharsetOf(const QString& AContentType);

// What names the file begun in a resumption's If-Range: its strong ETag, else its Last-Modified
// (a weak ETag never names a file byte for byte). Empty: nothing does, and a break means
// starting over.
QByteArray ValidatorOf(const QByteArray& AETag, const QByteArray& ALastModified);

// A Content-Range value "bytes <first>-<last>/<size>", the size -1 for "*" (not known).
struct TContentRange {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Size = -1;
    friend bool operator==(const TContentRange&, const TContentRange&) = default;
};
// nullopt unless the value (blanks around it aside) is exactly that form, with plain decimal
// numbers that fit, First <= Last < Size (when the size is known), and a length that can be
// counted: a value a server gets wrong or a hostile one makes up is never half read.
std::optional<TContentRange> ParseContentRange(const QByteArray& AValue);

// What a request asked for: the whole body (From 0), the rest of the file begun from From
// (Last -1), or the part of the bytes From to Last.
struct TAsked {
    std::int64_t From = 0;
    std::int64_t Last = -1;
    std::int64_t Total = -1; // of the file begun, when going on with its rest; -1: not known
};

// The final answer's head, as far as the checks need it.
struct TAnswerHead {
    long Status = 0;
    std::int64_t Declared = -1; // the body's declared length; -1: none
    QByteArray ContentRange;    // empty: none
};

enum class TAnswerKind : std::uint8_t {
    Failed,         // not a success (2xx): its body is an error page that reaches nobody
    Whole,          // the whole file; for a resumption, starting over
    Rest,           // the rest of the file begun, as asked
    Part,           // the part asked for
    PartsNotServed, // the whole file where a part was asked for: the server does not serve parts
    Refused,        // a part where none, or another one, was asked for
};

struct TAnswerVerdict {
    TAnswerKind Kind = TAnswerKind::Failed;
    QString Problem; // for PartsNotServed and Refused: why, as the failure says it
};

// How the final answer AHead to a request for AAsked goes on: whether its body is delivered,
// starts the file over, continues it, or is refused.
TAnswerVerdict JudgeAnswer(const TAsked& AAsked, const TAnswerHead& AHead);

} // namespace zlt::http
