#pragma once

// Where a name that the journal or the kept version records may lead: for install/ only.

#include "common/Text.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zlt::install {

// The places below one base folder that a recorded name may touch.
class TJournalPlaces {
public:
    explicit TJournalPlaces(const QString& ABase);

    const std::filesystem::path& Base() const { return FBase; }

    // The place of a recorded path below the base folder, when it is one that may be touched:
    // relative, without "." or "..", on the base folder's file system, reached through real
    // folders only; ASuffix, when given, the end of the reserved name it must have.
    std::optional<std::filesystem::path> Place(const QByteArray& APath, const char* ASuffix = nullptr) const;

    // The base folder's file system: a folder it may touch is a real one on it
    // (platform::IsRealFolder).
    std::optional<std::uint64_t> FileSystem() const { return FFileSystem; }

private:
    std::filesystem::path FBase;
    std::optional<std::uint64_t> FFileSystem;
    // The folders found real, by their recorded paths: each is looked at once, not once for
    // every name below it.
    mutable QSet<QByteArray> FProven;
};

// Whether anything stands at APath (a link is not followed).
bool Exists(const std::filesystem::path& APath);

// A recorded path as the record of a run shows it.
using zlt::Shown;

} // namespace zlt::install
