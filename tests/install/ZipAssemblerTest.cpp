// The ZIP writer of install/: the partial package's assembler against archives of the tests'
// writer, read back by the strict directory reader; the assembler's refusals; ZIP64 records
// written because a value needs them, not because they were asked for.

#include "install/ZipAssembler.h"
#include "common/Errors.h"
#include "install/ZipDirectory.h"
#include "platform/Files.h"
#include "tests/install/ZipWriter.h"
#include "tests/support/TestSupport.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zlt::test {

using namespace zlt::install;

namespace {

// A package of three entries and the spans of each, as the strict reader finds them.
struct TSource {
    // Builds three entries (a.txt, folder "sub" with mode 0700, and a 5000-byte file with a UTF-8
    // name and mode 0755), saves them, and reads the saved file back with the strict reader, so
    // every span and offset below is what the reader finds.
    TSource() {
        Image = TZipWriter()
                    .File("a.txt", "first entry")
                    .Folder("sub", 0700)
                    .File("sub/\xc3\xa9t\xc3\xa9.bin", QByteArray(5000, 'x'), 0755)
                    .Write();
        Image.Save(Dir.File(QStringLiteral("source.zip")));
        Directory = ReadZipDirectory(Dir.File(QStringLiteral("source.zip")));
    }
    const TZipEntry& Entry(std::size_t AIndex) const { return Directory.Entries[AIndex]; }
    // Fills the assembler's entry from the reader's record: the name decoded from the stored UTF-8
    // bytes, the span length, CRC and both sizes; the caller supplies the mode.
    TAssembledEntry Assembled(std::size_t AIndex, int AMode) const {
        const TZipEntry& entry = Entry(AIndex);
        return {QString::fromUtf8(entry.StoredName),
                entry.SpanLength,
                entry.Crc,
                entry.CompressedSize,
                entry.UncompressedSize,
                AMode};
    }
    // Cuts the span out of the in-memory image, from the entry's local header offset for
    // SpanLength bytes.
    QByteArray Span(std::size_t AIndex) const {
        return Image.Bytes.mid(Entry(AIndex).LocalHeaderOffset, Entry(AIndex).SpanLength);
    }

    TTempDir Dir;
    TZipImage Image;
    TZipDirectory Directory;
};

} // namespace

TEST(ZipAssembler, ASubsetOfSpansIsAZipThatTheStrictReaderAccepts) {
    const TSource source;
    const QString out = source.Dir.File(QStringLiteral("part.zip"));
    platform::TExclusiveFile file = platform::TExclusiveFile::Create(out);
    TZipAssembler assembler(file);
    // Source entries 1 and 2 (the folder and the big file) skip a.txt, so their offsets in the
    // part must differ from those in the source.
    for (const std::size_t index : {std::size_t{1}, std::size_t{2}}) {
        // The folder keeps 0700 and the file 0755, the modes the writer gave them.
        assembler.Begin(source.Assembled(index, index == 1 ? 0700 : 0755));
        const QByteArray span = source.Span(index);
        // In small pieces: the local header arrives split across them.
        for (qsizetype at = 0; at < span.size(); at += 7) {
            const QByteArray piece = span.mid(at, 7);
            // Append must report true only on the piece that completes the span: for a 40-byte
            // span, the pieces start at 0, 7, … 35, and only the last, 35 + 5 = 40, expects true.
            ASSERT_EQ(assembler.Append(piece.constData(), static_cast<std::size_t>(piece.size())),
                      at + piece.size() == span.size());
        }
        // EndEntry comes only after Append has reported the span whole.
        assembler.EndEntry();
    }
    assembler.Finish();

    TZipDirectory part;
    ASSERT_NO_THROW(part = ReadZipDirectory(out));
    ASSERT_EQ(part.EntryCount, 2);
    // Spans sit back to back: the first at offset 0, the second right after the first span's
    // length.
    EXPECT_EQ(part.Entries[0].LocalHeaderOffset, 0);
    EXPECT_EQ(part.Entries[1].LocalHeaderOffset, source.Entry(1).SpanLength);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Part entry i is source entry i + 1, because source entry 0 was left out.
        const TZipEntry& was = source.Entry(i + 1);
        const TZipEntry& is = part.Entries[i];
        EXPECT_EQ(is.StoredName, was.StoredName);
        EXPECT_EQ(is.Crc, was.Crc);
        EXPECT_EQ(is.CompressedSize, was.CompressedSize);
        EXPECT_EQ(is.UncompressedSize, was.UncompressedSize);
        EXPECT_EQ(is.Method, was.Method);
        EXPECT_EQ(is.Flags, was.Flags);
        // The host system is Unix whatever the source record says.
        EXPECT_EQ(is.HostSystem, UnixHost);
        // Span bytes are copied through unchanged.
        EXPECT_EQ(ReadFile(out).mid(is.LocalHeaderOffset, is.SpanLength), source.Span(i + 1));
    }
    // The file's external attributes hold the Unix file-type bits and 0755, shifted up by
    // UnixModeShift.
    EXPECT_EQ(qFromLittleEndian<quint32>(part.Entries[1].DirectoryRecord.constData() +
                                         TDirectoryHeader::ExternalAttributes),
              (UnixFileType | 0755) << UnixModeShift);
}

TEST(ZipAssembler, SpansThatBreakTheRulesAreRefusedWithTheirCause) {
    const TSource source;
    struct TCase {
        const char* Name;
        std::function<void(TZipAssembler&)> Feed;
        std::string Cause;
    };
    // Feeds a span in one Append with mode 0644, and ends the entry only if Append calls it whole,
    // so a short span stays open for a later Begin or Finish to refuse.
    const auto whole = [&source](TZipAssembler& AAssembler, std::size_t AIndex, const QByteArray& ASpan) {
        AAssembler.Begin(source.Assembled(AIndex, 0644));
        if (AAssembler.Append(ASpan.constData(), static_cast<std::size_t>(ASpan.size()))) AAssembler.EndEntry();
    };
    // An empty cause means the case must be accepted; any other cause must appear in the thrown
    // message.
    const std::vector<TCase> cases = {
        {"the control: a span as it is", [&](TZipAssembler& A) { whole(A, 0, source.Span(0)); }, ""},
        {"a byte past the span", [&](TZipAssembler& A) { whole(A, 0, source.Span(0) + 'x'); },
         "More bytes than the span of a.txt"},
        {"bytes before any span", [](TZipAssembler& A) { A.Append("x", 1); }, "More bytes than the span of"},
        {"a span whose header names another entry",
         [&](TZipAssembler& A) {
             QByteArray span = source.Span(0);
             // The byte at TLocalHeader::Size is the first byte of the name after the fixed
             // header, turning "a.txt" into "b.txt" of the same length.
             span[TLocalHeader::Size] = 'b';
             whole(A, 0, span);
         },
         "The span of a.txt does not begin with its local header"},
        {"a span that is no local header",
         [&](TZipAssembler& A) { whole(A, 0, QByteArray(source.Span(0).size(), 'P')); },
         "does not begin with its local header"},
        {"the next span begun before the last is whole",
         [&](TZipAssembler& A) {
             // chopped(1) drops the last byte, so the span is one byte short.
             whole(A, 0, source.Span(0).chopped(1));
             A.Begin(source.Assembled(1, 0755));
         },
         "The span of a.txt was cut short"},
        {"the end before the last span is whole", [&](TZipAssembler& A) { whole(A, 0, source.Span(0).left(3)); },
         "The span of a.txt was cut short"},
    };
    // Each case writes its own file, named by its index: 0.zip, 1.zip and so on.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        platform::TExclusiveFile file = platform::TExclusiveFile::Create(
            source.Dir.File(QStringLiteral("%1.zip").arg(i)));
        TZipAssembler assembler(file);
        try {
            c.Feed(assembler);
            // Finish runs after every feed, so it is what finds a span left short when nothing
            // else is begun.
            assembler.Finish();
            EXPECT_EQ(c.Cause, "") << "accepted";
        } catch (const Exception& error) {
            // A throw in the control case fails here, since its cause is empty.
            EXPECT_NE(c.Cause, "") << error.Message().toStdString();
            EXPECT_NE(error.Message().toStdString().find(c.Cause), std::string::npos) << error.Message().toStdString();
        }
    }
}

// 65535 entries do not fit the end record's count: the ZIP64 end records carry it, unasked.
TEST(ZipRecords, ACountThatDoesNotFitGoesIntoZip64Records) {
    constexpr int Count = 0xFFFF;
    TZipWriter writer;
    // Folder names 0 to 65534 give 65535 separate entries.
    for (int i = 0; i < Count; ++i) writer.Folder(QByteArray::number(i));
    const TZipImage image = writer.Write();
    // Zip64End is -1 when no ZIP64 record was written.
    ASSERT_GE(image.Zip64End, 0) << "no ZIP64 records";
    const TTempDir dir;
    image.Save(dir.File(QStringLiteral("many.zip")));
    TZipDirectory directory;
    ASSERT_NO_THROW(directory = ReadZipDirectory(dir.File(QStringLiteral("many.zip"))));
    EXPECT_EQ(directory.EntryCount, Count);

    // The control: one entry fewer fits the end record, and no ZIP64 record is written.
    TZipWriter fewer;
    for (int i = 0; i < Count - 1; ++i) fewer.Folder(QByteArray::number(i));
    // With 65534 entries the count fits the end record, so no ZIP64 record is written.
    EXPECT_EQ(fewer.Write().Zip64End, -1);
}

} // namespace zlt::test
