/*
 * Implements the test signing key with OpenSSL. The constructor generates a fresh Ed25519 key, and
 * publicKey and sign export the raw 32-byte public key and a one-shot 64-byte signature as Base64.
 * Failures throw, and the destructor frees the key held in Impl.
 */
#include "sign_fixture.h"

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace tamsel::test {

struct SigningKey::Impl {
  EVP_PKEY* key = nullptr;
};

namespace {
std::string base64(const unsigned char* data, size_t n) {
  // Allows four characters per started group of three bytes plus the NUL that EVP_EncodeBlock
  // writes: 32 bytes gives 44 characters plus 1. The resize then drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}
}  // namespace

SigningKey::SigningKey() : impl_(std::make_unique<Impl>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &impl_->key) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey() { EVP_PKEY_free(impl_->key); }

std::string SigningKey::publicKey() const {
  unsigned char raw[32];
  size_t n = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(impl_->key, raw, &n) != 1) throw std::runtime_error("no public key");
  return base64(raw, n);
}

std::string SigningKey::sign(std::string_view data) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t n = sizeof sig;
  // Ed25519 takes no separate digest, so the init passes null and the whole message is signed in
  // one EVP_DigestSign call.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, impl_->key) == 1 &&
            EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  return base64(sig, n);
}

}  // namespace tamsel::test
