// The maker's half of the signatures the client checks: an Ed25519 key pair kept by the maker (one
// for client packages, another for the catalog), and a signature in the form the client checks
// (base64 of the 64-byte signature over the exact bytes; the public key as base64 of its 32 raw
// bytes, the form the client's build settings take).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::tools {

// Signs the file's bytes with the PEM Ed25519 private key in `keyFile`; the base64 signature.
Result<std::string> signPackage(const std::filesystem::path& package, const std::filesystem::path& keyFile);
// The same over bytes in memory (a catalog document as it will be published).
Result<std::string> signBytes(std::string_view data, const std::filesystem::path& keyFile);

// The base64 public key belonging to the PEM Ed25519 private key in `keyFile`.
Result<std::string> publicKeyOf(const std::filesystem::path& keyFile);

// Makes a new key pair, writes the private key as PEM to `privateKeyFile` (owner-only, never over
// an existing file) and returns the base64 public key.
Result<std::string> generateKeyPair(const std::filesystem::path& privateKeyFile);

}  // namespace tamsel::tools
