#pragma once

// The release checks: a package's signature and manifest, fetched before the package and checked
// against the release expected, and the package as written checked against them. The fetching
// and the facts are members of TZLTWebUpdater (ReleaseChecks.cpp); this is what the download
// asks of them afterwards.

#include "signature/Manifest.h"
#include "signature/Minisign.h"
#include "webupdater/DownloadFailure.h"
#include "webupdater/WebUpdater.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace zlt::webupdater {

// The address of the package whose manifest AAddress names: AAddress without the ".manifest"
// that ends its path (before any query or fragment); empty when its path does not end so.
QString PackageOfManifest(const QString& AAddress);

// The package as written, of ASize bytes and BLAKE2b-512 ADigest, against its manifest and its
// signature; a mismatch is a refusal (logged, and thrown as ETransferFailed).
void VerifyPackage(const std::optional<TZLTWebUpdater::TSignatureCheck>& ACheck,
                   const std::optional<signature::TManifest>& AManifest, std::int64_t ASize,
                   const signature::TDigest& ADigest, const QString& AAddress, const TLog& ALog);

} // namespace zlt::webupdater
