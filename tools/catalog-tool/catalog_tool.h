// What the maker's catalog tool does, as functions over files: check a catalog exactly as the
// client does, fill in package checksums and sizes, fill the client release record, and sign the
// catalog for clients built with catalog keys. Every
// failure is an Error whose text the command prints; a file is only ever replaced whole, and only
// by a catalog that passes the client's validation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/model.h"
#include "core/common/error.h"
#include "core/common/timefmt.h"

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

// How long a signed catalog stays current when --expires-in is not given, and the longest allowed.
inline constexpr std::chrono::seconds kDefaultExpiry = std::chrono::hours(24 * 30);
inline constexpr std::chrono::seconds kLongestExpiry = std::chrono::hours(24 * 365);

struct SignInput {
  std::filesystem::path key;  // PEM Ed25519 private key (the catalog key, not the client update's)
  std::chrono::seconds expiresIn = kDefaultExpiry;
  std::optional<int64_t> serial;  // one above the document's and at least the Unix time when not given
  SystemTime now = std::chrono::system_clock::now();
};

struct SignedCatalog {
  int64_t serial = 0;
  catalog::Timestamp expires;
  std::filesystem::path signatureFile;
};

// "30d", "12h", "45m", "90s", or a bare number of days; none when unreadable, not positive or
// longer than kLongestExpiry.
std::optional<std::chrono::seconds> parseExpiresIn(std::string_view text);

// Signs a catalog for publishing: sets Serial and Expires (now + expiresIn), stamps UpdatedAt,
// writes the document to `output` (the input when empty) in the client's file form and the base64
// signature of its exact bytes to the same path with ".sig" appended. The signature is checked with
// the client's own rules before anything is written; a serial below the document's is refused.
Result<SignedCatalog> signCatalog(const std::filesystem::path& input, const SignInput& in,
                                  const std::filesystem::path& output = {});

struct SignatureReport {
  int64_t serial = 0;
  catalog::Timestamp expires;
};

// Checks a catalog's signature file (`signature`; the catalog's path with ".sig" when empty) against
// the public keys with the client's rules: a valid signature, a serial, an expiry after `now`.
Result<SignatureReport> checkCatalogSignature(const std::filesystem::path& file, const std::filesystem::path& signature,
                                              const std::vector<std::string>& keys,
                                              SystemTime now = std::chrono::system_clock::now());

// Fills the catalog's Release from a client package: version and address as given, SHA256 and
// Size (and the signature, with a key) from the file; fields not given keep an existing record's
// values. Writes like fillPackages.
Result<catalog::Release> fillRelease(const std::filesystem::path& input, const ReleaseInput& in,
                                     const std::filesystem::path& output = {});

}  // namespace tamsel::tools
