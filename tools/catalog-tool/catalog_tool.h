// What the maker's catalog tool does, as functions over files: check a catalog exactly as the
// client does, fill in package checksums and sizes, and fill the client release record. Every
// failure is an Error whose text the command prints; a file is only ever replaced whole, and only
// by a catalog that passes the client's validation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/catalog/model.h"
#include "core/common/error.h"

namespace tamsel::tools {

// Reads and validates a catalog file the way the client loads catalog.json; the error text is the
// client's own. A missing file is an error here (the client would seed a sample catalog instead).
Result<catalog::Snapshot> loadCatalogFile(const std::filesystem::path& file);

// The package file a tool's address names inside `packagesDir`: the address's last path segment,
// query and fragment dropped, percent-escapes decoded. An error when no usable name is left.
Result<std::filesystem::path> packageFileFor(const std::string& url, const std::filesystem::path& packagesDir);

struct FillReport {
  int filled = 0;     // tools whose digest or size changed
  int unchanged = 0;  // tools already carrying the package's digest and size
};

// Sets every tool's Pkg.SHA256 and Pkg.Size from its package in `packagesDir`, then writes the
// catalog to `output` (the input when empty). Nothing is written when any tool's package is
// missing or the result does not validate.
Result<FillReport> fillPackages(const std::filesystem::path& input, const std::filesystem::path& packagesDir,
                                const std::filesystem::path& output = {});

struct ReleaseInput {
  std::filesystem::path package;  // the client package file
  std::string version;
  std::string url;
  std::optional<std::string> notes;
  std::optional<std::string> channel;
  std::optional<std::string> minVersion;
  std::optional<bool> force;
  std::optional<std::string> publishedAt;  // now, RFC 3339, when not given
  // PEM Ed25519 private key: the record gets the package's signature. Without it the record
  // carries no signature (one left from an earlier package would not match this one).
  std::optional<std::filesystem::path> signKey;
};

// Fills the catalog's Release from a client package: version and address as given, SHA256 and
// Size (and the signature, with a key) from the file; fields not given keep an existing record's
// values. Writes like fillPackages.
Result<catalog::Release> fillRelease(const std::filesystem::path& input, const ReleaseInput& in,
                                     const std::filesystem::path& output = {});

}  // namespace tamsel::tools
