/*
 * Checks an Ed25519 signature with the OpenSSL EVP interface. decodeBase64 turns the base64 key
 * and signature into raw bytes, and their lengths must be 32 and 64. The raw key then becomes an
 * EVP_PKEY, which a one-shot EVP_DigestVerify checks over the data.
 */
#include "core/signing/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "core/common/text.h"

namespace tamsel::signing {

bool decodeBase64(std::string_view text, std::string& out) {
  text = trimSpace(text);
  // Strict base64 has whole 4-character groups, so any other length is rejected before decoding.
  if (text.empty() || text.size() % 4 != 0) return false;
  // Every 4 input characters yield at most 3 bytes, which is the most EVP_DecodeBlock writes.
  out.assign(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock returns a negative count for characters outside the base64 alphabet.
  if (n < 0) return false;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts padding as zero bytes. A single group ending in "==" returns 3, and
  // pad=2 leaves 1 real byte.
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

Check verify(std::string_view data, std::string_view signature, std::string_view publicKey) {
  std::string key, sig;
  // The key is checked first, so a bad key is reported even when the signature is also malformed.
  if (!decodeBase64(publicKey, key) || key.size() != 32) return Check::BadKey;
  if (!decodeBase64(signature, sig) || sig.size() != 64) return Check::BadSignature;

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      &EVP_PKEY_free);
  if (!pkey) return Check::BadKey;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 hashes the message itself, which is why the one-shot verify
  // call is used.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return Check::BadKey;
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
  // Any result other than 1, an internal error included, is reported as Mismatch.
  return ok == 1 ? Check::Valid : Check::Mismatch;
}

}  // namespace tamsel::signing
