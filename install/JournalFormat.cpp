#include "install/JournalFormat.h"

#include "common/Errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace zlt::install {

namespace {

namespace fs = std::filesystem;

constexpr char Header[] = "zlt-journal 1";
constexpr char CheckKind[] = "sum ";

QByteArray Encoded(const QByteArray& APath) { return APath.toPercentEncoding("/"); }

// The check line of the record ARecord.
QByteArray CheckLine(const QByteArray& ARecord) {
    return CheckKind + QCryptographicHash::hash(ARecord, QCryptographicHash::Sha256).left(4).toHex();
}

// ARecord as it goes into the file: its line, then the line of its check.
QByteArray Written(const QByteArray& ARecord) { return ARecord + '\n' + CheckLine(ARecord) + '\n'; }

// Short, so that it takes little of the room the system gives a path; 32 random bits are plenty
// for the names that one installation makes in one folder, and a temporary name that is taken
// is drawn again.
QByteArray ReservedName(const char* ASuffix) {
    return ".zlt-" + QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0') + ASuffix;
}

// One record read into AJournal. AVouching: a record before this one was damaged, and a mark of
// the commit vouches for the marks that must have come before it.
void ReadRecord(TJournal& AJournal, const QByteArray& ALine, bool AVouching) {
    const QList<QByteArray> fields = ALine.split(' ');
    const QByteArray& kind = fields.front();
    std::vector<QByteArray> paths;
    for (const QByteArray& field : fields.mid(1)) paths.push_back(QByteArray::fromPercentEncoding(field));
    if (AVouching && (kind == "committed" || kind == "rollback" || kind == "kept")) AJournal.CommitBegun = true;
    if (AVouching && (kind == "rollback" || kind == "kept")) AJournal.Committed = true;
    if (kind == "temp" && paths.size() == 1) {
        AJournal.Temporaries.push_back(paths[0]);
    } else if (kind == "forget" && paths.size() == 1) {
        std::erase(AJournal.Temporaries, paths[0]);
    } else if (kind == "folder" && paths.size() == 1) {
        AJournal.Folders.push_back(paths[0]);
    } else if (kind == "step" && paths.size() == 3 && !AJournal.CommitBegun) {
        AJournal.Steps.push_back(
            {paths[0], paths[1] == "-" ? QByteArray() : paths[1], paths[2] == "-" ? QByteArray() : paths[2]});
    } else if (kind == "keep" && !AJournal.CommitBegun) {
        AJournal.KeepReplaced = true;
    } else if (kind == "rollback" && AJournal.Committed) {
        AJournal.RollBack = true;
    } else if (kind == "kept" && AJournal.Committed) {
        AJournal.Kept = true;
    } else if (kind == "leftover" && paths.size() == 1) {
        AJournal.Leftovers.push_back(paths[0]);
    } else if (kind == "commit") {
        AJournal.CommitBegun = true;
    } else if (kind == "committed" && AJournal.CommitBegun) {
        AJournal.Committed = true;
    }
}

struct TRecord {
    QByteArray Line;
    bool Intact = false;
};

// The records of the lines from AFirst on: in a checked journal a record is intact when the
// line after it is its check, and a check line that follows no record is a damaged record of
// its own; in a journal without checks every line is taken as it is.
std::vector<TRecord> Records(const QList<QByteArray>& ALines, qsizetype AFirst, bool AChecked) {
    std::vector<TRecord> records;
    for (qsizetype i = AFirst; i < ALines.size(); ++i) {
        const QByteArray& line = ALines[i];
        if (!AChecked) {
            records.push_back({line, true});
        } else if (!line.startsWith(CheckKind) && i + 1 < ALines.size() && ALines[i + 1] == CheckLine(line)) {
            records.push_back({line, true});
            ++i;
        } else {
            records.push_back({line, false});
        }
    }
    return records;
}

} // namespace

TJournalReading ParseJournal(const QByteArray& AText) {
    TJournalReading reading;
    QList<QByteArray> lines = AText.split('\n');
    // What follows the last line's end is a write that never completed.
    reading.TornTail = !lines.back().isEmpty();
    lines.removeLast();
    if (lines.isEmpty() || lines.front() != Header) return reading;
    reading.Header = true;
    reading.Checked = lines.size() > 1 && lines[1] == CheckLine(Header);
    const std::vector<TRecord> records = Records(lines, reading.Checked ? 2 : 1, reading.Checked);
    const auto lastIntact = std::find_if(records.rbegin(), records.rend(),
                                         [](const TRecord& ARecord) { return ARecord.Intact; });
    if (lastIntact != records.rbegin()) reading.TornTail = true;
    bool damaged = false;
    for (auto record = records.begin(); record != lastIntact.base(); ++record) {
        if (!record->Intact) {
            ++reading.Damaged;
            damaged = true;
            continue;
        }
        ReadRecord(reading.Journal, record->Line, damaged);
    }
    return reading;
}

// The bytes of the regular file AFileName (a link is not followed); nullopt when there is none
// that can be read.
std::optional<QByteArray> RegularFileBytes(const QString& AFileName) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(platform::FileSystemPath(AFileName), error))) return std::nullopt;
    QFile reader(AFileName);
    if (!reader.open(QIODevice::ReadOnly)) return std::nullopt;
    return reader.readAll();
}

std::optional<TJournalReading> ReadJournal(const QString& AFileName) {
    const std::optional<QByteArray> text = RegularFileBytes(AFileName);
    if (!text) return std::nullopt;
    return ParseJournal(*text);
}

QString JournalFileName(const QString& ABase) {
    return QDir(ABase).filePath(QStringLiteral("Updates/install.journal"));
}

QByteArray JournalText(const QString& ABase) { return RegularFileBytes(JournalFileName(ABase)).value_or(QByteArray()); }

QString WriteFreshFile(const QString& ABase, const QString& AFileName, const QByteArray& AText) {
    platform::RemoveFile(AFileName); // a link or anything else under the name goes, never what it leads to
    try {
        platform::TExclusiveFile writer = platform::TExclusiveFile::Create(AFileName);
        writer.Write(AText.constData(), static_cast<std::size_t>(AText.size()));
        writer.Sync();
        writer.Close();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return platform::FlushToDisk(ABase, {AFileName});
}

bool PutJournalBack(const QString& ABase, const QByteArray& AText) {
    if (AText.isEmpty() || JournalText(ABase) == AText) return false;
    const QString file = JournalFileName(ABase);
    const QString folder = QFileInfo(file).path();
    QDir().mkdir(folder);
    return platform::IsRealFolder(folder) && WriteFreshFile(ABase, file, AText).isEmpty();
}

bool MarkJournal(const QString& ABase, const QByteArray& AMark) {
    const QString file = JournalFileName(ABase);
    return platform::AppendToRegularFile(file, Written(AMark)).isEmpty() &&
           platform::FlushToDisk(ABase, {file}).isEmpty();
}

QByteArray NewTemporaryName() { return ReservedName(".tmp"); }
QByteArray NewAsideName() { return ReservedName(".old"); }

bool IsReservedName(const QByteArray& AName) {
    static const QRegularExpression reserved(QStringLiteral("^\\.zlt-[0-9a-f]{8}\\.(tmp|old)$"));
    return reserved.match(QString::fromLatin1(AName)).hasMatch();
}

TJournalWriter::TJournalWriter(const QString& ABase) : FBase(ABase) {
    const QString folder = QDir(ABase).filePath(QStringLiteral("Updates"));
    if (!QFileInfo::exists(folder)) FMadeFolder = QDir().mkdir(folder);
    if (!platform::IsRealFolder(folder))
        throw Exception(QStringLiteral("The folder \"%1\" for the installation's journal is no folder")
                            .arg(QDir::toNativeSeparators(folder)));
    const QString file = JournalFileName(ABase);
    const std::optional<TJournalReading> earlier = ReadJournal(file);
    if (earlier) platform::RemoveFile(file);
    FFile = platform::TExclusiveFile::Create(file);
    const QByteArray header = QByteArray(Header) + '\n' + CheckLine(Header) + '\n';
    FFile.Write(header.constData(), static_cast<std::size_t>(header.size()));
    if (earlier)
        for (const QByteArray& leftover : earlier->Journal.Leftovers) Leftover(leftover);
}

void TJournalWriter::Temporary(const QByteArray& APath) { Append("temp " + Encoded(APath)); }
void TJournalWriter::Forget(const QByteArray& APath) { Append("forget " + Encoded(APath)); }
void TJournalWriter::Leftover(const QByteArray& APath) { Append("leftover " + Encoded(APath)); }
void TJournalWriter::Folder(const QByteArray& APath) { Append("folder " + Encoded(APath)); }

void TJournalWriter::Step(const TJournalStep& AStep) {
    Append("step " + Encoded(AStep.Target) + ' ' + (AStep.Staged.isEmpty() ? QByteArray("-") : Encoded(AStep.Staged)) +
           ' ' + (AStep.Aside.isEmpty() ? QByteArray("-") : Encoded(AStep.Aside)));
}

void TJournalWriter::KeepReplaced() { Append("keep"); }
void TJournalWriter::CommitBegun() { Append("commit"); }
void TJournalWriter::Committed() { Append("committed"); }

void TJournalWriter::Append(const QByteArray& ARecord) {
    // One write for the record and its check: a kill never parts them.
    const QByteArray text = Written(ARecord);
    FFile.Write(text.constData(), static_cast<std::size_t>(text.size()));
}

void TJournalWriter::Remove() {
    FFile.Abandon();
    platform::RemoveFile(JournalFileName(FBase));
    if (FMadeFolder) QDir(FBase).rmdir(QStringLiteral("Updates"));
}

} // namespace zlt::install
