// The maker's signature on a client package. The catalog's SHA-256 only proves that the package is
// the one the catalog names; whoever can change the catalog could name another. A client built with
// the maker's public key accepts only packages signed with the matching private key.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::selfupdate {

// The public key built into the client (base64 of the 32-byte Ed25519 key); empty when the build
// carries none, and then packages are not required to be signed.
std::string_view builtInPublicKey();

// Checks the base64 Ed25519 signature of the file's bytes against the base64 public key. With an
// empty key there is nothing to check. With a key, an unsigned or wrongly signed package is refused.
Status VerifySignature(const std::filesystem::path& package, std::string_view signature, std::string_view publicKey);

}  // namespace tamsel::selfupdate
