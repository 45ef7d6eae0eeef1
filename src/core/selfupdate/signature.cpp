#include "core/selfupdate/signature.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/common/text.h"

#ifndef TAMSEL_UPDATE_PUBLIC_KEY
#define TAMSEL_UPDATE_PUBLIC_KEY ""
#endif

namespace tamsel::selfupdate {

namespace {

// Strict base64 (padding required, no white space inside); nullopt-like empty result on error.
bool decodeBase64(std::string_view text, std::vector<unsigned char>& out) {
  text = trimSpace(text);
  if (text.empty() || text.size() % 4 != 0) return false;
  out.assign(text.size() / 4 * 3, 0);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return true;
}

}  // namespace

std::string_view builtInPublicKey() { return TAMSEL_UPDATE_PUBLIC_KEY; }

Status VerifySignature(const std::filesystem::path& package, std::string_view signature, std::string_view publicKey) {
  if (trimSpace(publicKey).empty()) return {};
  if (trimSpace(signature).empty()) return Error{"安装包没有签名，已拒绝安装"};
  std::vector<unsigned char> key, sig;
  if (!decodeBase64(publicKey, key) || key.size() != 32) return Error{"内置的更新公钥无效，无法校验安装包"};
  if (!decodeBase64(signature, sig) || sig.size() != 64) return Error{"安装包签名无效，已拒绝安装"};

  std::ifstream in(package, std::ios::binary);
  if (!in) return Error{"无法读取安装包，签名校验失败"};
  std::string data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return Error{"无法读取安装包，签名校验失败"};

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return Error{"内置的更新公钥无效，无法校验安装包"};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return Error{"签名校验失败"};
  }
  int ok = EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
  if (ok != 1) return Error{"安装包签名无效，已拒绝安装"};
  return {};
}

}  // namespace tamsel::selfupdate
