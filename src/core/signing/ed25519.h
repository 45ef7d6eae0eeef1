// The check of a maker's Ed25519 signature over bytes, in the forms the build settings and the
// maker's tool use: the public key as base64 of its 32 raw bytes, the signature as base64 of its 64
// bytes. Callers turn the outcome into their own message. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tamsel::signing {

enum class Check {
  Valid,
  BadKey,        // the public key is not base64 of 32 bytes, or not a usable Ed25519 key
  BadSignature,  // the signature is not base64 of 64 bytes
  Mismatch,      // well formed, but not made by this key over these bytes
};

// White space around the key and the signature is ignored.
Check verify(std::string_view data, std::string_view signature, std::string_view publicKey);

// Strict base64 (padding required, no white space inside); false when the text is not that.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace tamsel::signing
