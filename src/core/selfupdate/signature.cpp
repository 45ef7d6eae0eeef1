/*
 * Checks a package against a public key fixed at build time through TAMSEL_UPDATE_PUBLIC_KEY. It
 * reads the whole file into memory and maps signing::verify's result to a user message.
 */
#include "core/selfupdate/signature.h"

#include <fstream>
#include <iterator>
#include <string>

#include "core/common/text.h"
#include "core/signing/ed25519.h"

#ifndef TAMSEL_UPDATE_PUBLIC_KEY
#define TAMSEL_UPDATE_PUBLIC_KEY ""
#endif

namespace tamsel::selfupdate {

std::string_view builtInPublicKey() { return TAMSEL_UPDATE_PUBLIC_KEY; }

Status VerifySignature(const std::filesystem::path& package, std::string_view signature, std::string_view publicKey) {
  if (trimSpace(publicKey).empty()) return {};
  if (trimSpace(signature).empty()) return Error{"安装包没有签名，已拒绝安装"};
  std::ifstream in(package, std::ios::binary);
  if (!in) return Error{"无法读取安装包，签名校验失败"};
  std::string data((std::istreambuf_iterator<char>(in)), {});
  // bad() catches a read error that occurs partway through the file.
  if (in.bad()) return Error{"无法读取安装包，签名校验失败"};

  switch (signing::verify(data, signature, publicKey)) {
    case signing::Check::Valid: return {};
    case signing::Check::BadKey: return Error{"内置的更新公钥无效，无法校验安装包"};
    // A malformed signature and one over other bytes both get the same refusal.
    case signing::Check::BadSignature:
    case signing::Check::Mismatch: break;
  }
  return Error{"安装包签名无效，已拒绝安装"};
}

}  // namespace tamsel::selfupdate
