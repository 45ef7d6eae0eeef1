/*
 * Loads or makes Ed25519 keys with OpenSSL and turns signatures and public keys into base64 text.
 * Each exported call reads its key afresh through loadPrivateKey, which refuses a missing,
 * unreadable, encrypted or non-Ed25519 key, then passes the EVP_PKEY to signWith or rawPublicKey.
 * Key, BIO and context objects are held in unique_ptr wrappers with their OpenSSL free functions.
 * generateKeyPair makes the key in memory and takes its public half before creating the private
 * file exclusively.
 */
#include "release_signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/common/atomic_file.h"

namespace tamsel::tools {
namespace fs = std::filesystem;

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

std::string base64(const unsigned char* data, size_t size) {
  // Room for 4 characters per started group of 3 bytes: 32 bytes give 44, 64 give 88; the length
  // OpenSSL reports then trims the string, and a negative result yields an empty one.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// An encrypted key would make OpenSSL ask for a pass phrase on the terminal; the tool runs in build
// scripts, so such a key is refused instead.
int noPassphrase(char*, int, int, void*) { return 0; }

Result<PKey> loadPrivateKey(const fs::path& keyFile) {
  std::error_code ec;
  // Checked first so a missing file gets its own message instead of the generic invalid-key one.
  if (!fs::is_regular_file(keyFile, ec)) return Error{fmt::format("签名私钥文件不存在：{}", keyFile.string())};
  auto text = readFile(keyFile);
  if (!text) return Error{fmt::format("无法读取签名私钥文件：{}", keyFile.string())};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                &BIO_free);
  PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &noPassphrase, nullptr) : nullptr, &EVP_PKEY_free);
  // A PEM that parses but holds another key type is refused as well.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    return Error{fmt::format("签名私钥无效（需要未加密的 PEM 格式 Ed25519 私钥）：{}", keyFile.string())};
  }
  return key;
}

Result<std::string> rawPublicKey(EVP_PKEY* key) {
  // An Ed25519 public key is exactly 32 raw bytes; any other length counts as failure.
  unsigned char raw[32];
  size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw) return Error{"无法取得公钥"};
  return base64(raw, len);
}

}  // namespace

namespace {

Result<std::string> signWith(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 takes no digest, hence the null one, and signs the whole message in a single
  // EVP_DigestSign call; anything but 64 bytes is a failure.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      len != sizeof sig) {
    return Error{"签名失败"};
  }
  return base64(sig, len);
}

}  // namespace

Result<std::string> signPackage(const fs::path& package, const fs::path& keyFile) {
  auto key = loadPrivateKey(keyFile);
  if (!key) return key.error();
  auto data = readFile(package);
  if (!data) return Error{fmt::format("无法读取安装包：{}", package.string())};
  auto sig = signWith(key->get(), *data);
  if (!sig) return Error{fmt::format("签名失败：{}", package.string())};
  return sig;
}

Result<std::string> signBytes(std::string_view data, const fs::path& keyFile) {
  auto key = loadPrivateKey(keyFile);
  if (!key) return key.error();
  return signWith(key->get(), data);
}

Result<std::string> publicKeyOf(const fs::path& keyFile) {
  auto key = loadPrivateKey(keyFile);
  if (!key) return key.error();
  return rawPublicKey(key->get());
}

Result<std::string> generateKeyPair(const fs::path& privateKeyFile) {
  PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  if (!key) return Error{"无法生成密钥"};
  auto pub = rawPublicKey(key.get());
  if (!pub) return pub.error();

  std::unique_ptr<BIO, decltype(&BIO_free)> mem(BIO_new(BIO_s_mem()), &BIO_free);
  // Written without a cipher, so loadPrivateKey can read it back with no pass phrase.
  if (!mem || PEM_write_bio_PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Error{"无法写出私钥"};
  }
  char* pem = nullptr;
  // `pem` points into the BIO's own buffer, valid while `mem` lives, which covers the write loop
  // below.
  long pemLen = BIO_get_mem_data(mem.get(), &pem);

  // A key that already exists may be the one every client trusts: it is never replaced.
  int fd = ::open(privateKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return Error{fmt::format("私钥文件已存在，不会覆盖：{}", privateKeyFile.string())};
    return Error{fmt::format("无法创建私钥文件 {}：{}", privateKeyFile.string(), std::strerror(errno))};
  }
  bool ok = true;
  // Repeats short writes and retries on EINTR; a zero-byte write or any other error stops the loop
  // with ok false.
  for (long done = 0; ok && done < pemLen;) {
    ssize_t n = ::write(fd, pem + done, static_cast<size_t>(pemLen - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += n;
  }
  // fsync and close run even after a failed write, so the descriptor is closed on every path and a
  // partial file is then removed.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::error_code ec;
    fs::remove(privateKeyFile, ec);
    return Error{fmt::format("无法写入私钥文件：{}", privateKeyFile.string())};
  }
  return *pub;
}

}  // namespace tamsel::tools
