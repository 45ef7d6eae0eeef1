/*
 * Implements the catalog tool's work on catalog files, relying on the client's own loader,
 * validator, writer and signature checks. `fillPackages` fills each tool's SHA256 and size from a
 * packages folder. `fillRelease` records a client package, optionally signed, as the Release.
 * `signCatalog` stamps a serial and expiry, signs the exact serialized text and writes it with a
 * `.sig` file beside it, and `checkCatalogSignature` verifies such a pair. Every operation loads
 * through `loadCatalogFile`. Before writing, each one first checks what it produces the way the
 * client will.
 */
#include "catalog_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/catalog/codec.h"
#include "core/catalog/signed_document.h"
#include "core/common/atomic_file.h"
#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "core/selfupdate/signature.h"
#include "release_signing.h"

namespace tamsel::tools {
namespace fs = std::filesystem;

namespace {

// Returns -1 for any character that is not a hex digit, which `percentDecode` treats as "not an
// escape".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, so "timer%2Dx.zip" becomes "timer-x.zip". A '%' that is not followed by two
// hex digits is kept as it is. A decoded "%2F" becomes '/', and `packageFileFor` then refuses it.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct PackageFacts {
  std::string sha256;
  int64_t size = 0;
};

// The size comes from the file system and the hash from the downloader's own SHA256, so both match
// what the client will compute.
Result<PackageFacts> packageFacts(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return Error{fmt::format("安装包不存在或不是文件：{}", file.string())};
  auto size = fs::file_size(file, ec);
  if (ec) return systemError("stat", file.string(), ec);
  auto digest = downloader::fileSHA256(file);
  if (!digest) return digest.error();
  return PackageFacts{*digest, static_cast<int64_t>(size)};
}

// Validates with the client's rules, then saves through the client's own writer (atomic, the
// file format byte for byte).
Status writeCatalog(catalog::Snapshot content, const fs::path& file) {
  // `content` is taken by value so it can be moved into the catalog object that does the saving.
  if (auto st = content.Validate(); !st) return st;
  return catalog::Catalog::fromSnapshot(std::move(content), file)->Save();
}

}  // namespace

Result<catalog::Snapshot> loadCatalogFile(const fs::path& file) {
  std::error_code ec;
  auto status = fs::status(file, ec);
  // A missing file gets the tool's own message. Any other problem is left to the client's loader
  // to report.
  if (status.type() == fs::file_type::not_found) return Error{fmt::format("清单文件不存在：{}", file.string())};
  auto loaded = catalog::Catalog::Load(file, false);
  if (!loaded) return loaded.error();
  return (*loaded)->Snapshot();
}

Result<fs::path> packageFileFor(const std::string& url, const fs::path& packagesDir) {
  std::string_view path = trimSpace(url);
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string name = percentDecode(catalog::lastPathSegment(path));
  // A decoded name may not step out of the packages folder or name a folder.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return Error{fmt::format("下载地址里没有安装包文件名：{}", url)};
  return packagesDir / name;
}

Result<FillReport> fillPackages(const fs::path& input, const fs::path& packagesDir, const fs::path& output) {
  auto loaded = loadCatalogFile(input);
  if (!loaded) return loaded.error();
  catalog::Snapshot content = std::move(*loaded);

  FillReport report;
  std::vector<std::string> problems;
  // Works on a copy because `Tools` is a shared pointer to a const vector.
  auto tools = content.Tools ? *content.Tools : std::vector<catalog::Tool>{};
  for (auto& tool : tools) {
    auto file = packageFileFor(tool.Pkg.URL, packagesDir);
    // Problems are collected and the loop goes on, so one run names every bad tool. If there is
    // any problem, nothing is written.
    if (!file) {
      problems.push_back(fmt::format("工具 {}：{}", tool.ID, file.error().message));
      continue;
    }
    auto facts = packageFacts(*file);
    if (!facts) {
      problems.push_back(fmt::format("工具 {}：{}", tool.ID, facts.error().message));
      continue;
    }
    if (tool.Pkg.SHA256 == facts->sha256 && tool.Pkg.Size == facts->size) {
      ++report.unchanged;
    } else {
      tool.Pkg.SHA256 = facts->sha256;
      tool.Pkg.Size = facts->size;
      ++report.filled;
    }
  }
  if (!problems.empty()) {
    std::string text = problems.front();
    for (size_t i = 1; i < problems.size(); ++i) text += "\n" + problems[i];
    return Error{text};
  }
  // A catalog whose `Tools` was null keeps it null.
  if (content.Tools) content.Tools = std::make_shared<const std::vector<catalog::Tool>>(std::move(tools));
  // An empty `output` means the input file is rewritten in place.
  if (auto st = writeCatalog(std::move(content), output.empty() ? input : output); !st) return st.error();
  return report;
}

// Parses an expiry such as "7d", "12h", "30m" or "90s". A bare number counts as days, so "7" gives
// 604800 seconds. Zero, negative numbers, trailing text (for example "7x" or "7dd") and values
// above `kLongestExpiry` are all refused.
std::optional<std::chrono::seconds> parseExpiresIn(std::string_view text) {
  text = trimSpace(text);
  if (text.empty()) return std::nullopt;
  int64_t unit = 24 * 3600;
  switch (text.back()) {
    case 'd': unit = 24 * 3600; text.remove_suffix(1); break;
    case 'h': unit = 3600; text.remove_suffix(1); break;
    case 'm': unit = 60; text.remove_suffix(1); break;
    case 's': unit = 1; text.remove_suffix(1); break;
    default: break;
  }
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return std::nullopt;
  // The bound is checked by division before multiplying, so `n * unit` cannot overflow.
  if (n > kLongestExpiry.count() / unit) return std::nullopt;
  return std::chrono::seconds(n * unit);
}

namespace {

Error signatureError(const catalog::Refused& refused) { return Error{"签名校验未通过：" + refused.detail}; }

catalog::Timestamp utcTimestamp(SystemTime t) {
  catalog::Timestamp ts;
  // Drops the fractional seconds so the expiry is a whole number of seconds.
  ts.time = std::chrono::floor<std::chrono::seconds>(t);
  return ts;
}

fs::path withSigSuffix(fs::path file) {
  file += ".sig";
  return file;
}

}  // namespace

Result<SignedCatalog> signCatalog(const fs::path& input, const SignInput& in, const fs::path& output) {
  auto loaded = loadCatalogFile(input);
  if (!loaded) return loaded.error();
  catalog::Snapshot content = std::move(*loaded);
  // The serial the document carries now (a catalog as the client loads it keeps none).
  int64_t previous = 0;
  if (auto text = readFile(input)) {
    if (auto parsed = catalog::parseCatalog(*text, 1)) previous = parsed->Serial;
  }
  const int64_t unixNow = std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count();
  // The serial must rise above the stored one and also keeps up with the clock. For example, a
  // stored 100 with a clock of 50 gives 101, and a stored 100 with a clock of 500 gives 500.
  int64_t serial = std::max(previous + 1, unixNow);
  if (in.serial) {
    if (*in.serial <= 0) return Error{"序号必须是正整数"};
    // An explicit serial may equal the stored one but may not go below it.
    if (*in.serial < previous) return Error{fmt::format("序号 {} 小于清单现有的 {}，客户端会当作回退拒绝", *in.serial, previous)};
    serial = *in.serial;
  }

  // UpdatedAt comes from the real clock, while the expiry is based on `in.now`.
  content.UpdatedAt = catalog::Timestamp::now();
  content.Serial = serial;
  content.Expires = utcTimestamp(in.now + in.expiresIn);
  if (auto st = content.Validate(); !st) return st.error();
  const std::string text = catalog::serializeCatalog(content);

  // The signature covers exactly this serialized text, which is the text written below.
  // Reserializing later would make it invalid.
  auto signature = signBytes(text, in.key);
  if (!signature) return signature.error();
  // Checked the way the client will check it, with the key's own public half.
  auto pub = publicKeyOf(in.key);
  if (!pub) return pub.error();
  auto published = catalog::parseCatalog(text, 0);
  if (!published) return published.error();
  std::string key;
  // The signature and the expiry are both checked against the text about to be written, so a
  // document the client would refuse is never published.
  if (auto refused = catalog::verifyDocument(text, *signature, {*pub}, key)) return signatureError(*refused);
  if (auto refused = catalog::checkFreshness(*published, 0, in.now)) return signatureError(*refused);

  const fs::path target = output.empty() ? input : output;
  if (fs::path dir = target.parent_path(); !dir.empty()) {
    if (auto st = makeDirs(dir); !st) return st.error();
  }
  // The document is written before its signature.
  if (auto st = writeFileAtomic(target, text, 0644); !st) return st.error();
  const fs::path sigFile = withSigSuffix(target);
  // The signature gets a trailing newline, which `checkCatalogSignature` removes again with
  // `trimSpace`.
  if (auto st = writeFileAtomic(sigFile, *signature + "\n", 0644); !st) return st.error();
  return SignedCatalog{serial, content.Expires, sigFile};
}

Result<SignatureReport> checkCatalogSignature(const fs::path& file, const fs::path& signature,
                                              const std::vector<std::string>& keys, SystemTime now) {
  if (keys.empty()) return Error{"没有给出公钥"};
  // The file is loaded with the client's rules first. The signature is then checked over the raw
  // bytes on disk, because those are what was signed.
  auto loaded = loadCatalogFile(file);
  if (!loaded) return loaded.error();
  auto bytes = readFile(file);
  if (!bytes) return bytes.error();
  const fs::path sigFile = signature.empty() ? withSigSuffix(file) : signature;
  std::error_code ec;
  if (!fs::is_regular_file(sigFile, ec)) return Error{fmt::format("签名文件不存在：{}", sigFile.string())};
  auto sigText = readFile(sigFile);
  if (!sigText) return sigText.error();
  auto doc = catalog::parseCatalog(*bytes, 0);
  if (!doc) return doc.error();
  std::string key;
  if (auto refused = catalog::verifyDocument(*bytes, trimSpace(*sigText), keys, key)) return signatureError(*refused);
  if (auto refused = catalog::checkFreshness(*doc, 0, now)) return signatureError(*refused);
  return SignatureReport{doc->Serial, doc->Expires};
}

Result<catalog::Release> fillRelease(const fs::path& input, const ReleaseInput& in, const fs::path& output) {
  auto loaded = loadCatalogFile(input);
  if (!loaded) return loaded.error();
  catalog::Snapshot content = std::move(*loaded);

  // The package must exist and be hashed before any signing.
  auto facts = packageFacts(in.package);
  if (!facts) return facts.error();
  std::string signature;
  if (in.signKey) {
    auto signedWith = signPackage(in.package, *in.signKey);
    if (!signedWith) return signedWith.error();
    // Checked the way the client will check it, with the key's own public half.
    auto pub = publicKeyOf(*in.signKey);
    if (!pub) return pub.error();
    // The new signature is verified before anything is written, so a bad key leaves the catalog
    // untouched.
    if (Status st = selfupdate::VerifySignature(in.package, *signedWith, *pub); !st) return st.error();
    signature = std::move(*signedWith);
  }

  // Fields not given in `in` (Notes, Channel, MinVersion, Force) keep their values from the
  // existing Release. The Signature is always replaced, and is empty without a key.
  catalog::Release release = content.Release ? *content.Release : catalog::Release{};
  release.Version = in.version;
  release.URL = in.url;
  release.SHA256 = facts->sha256;
  release.Size = facts->size;
  release.Signature = signature;
  if (in.notes) release.Notes = *in.notes;
  if (in.channel) release.Channel = *in.channel;
  if (in.minVersion) release.MinVersion = *in.minVersion;
  if (in.force) release.Force = *in.force;
  // Without an explicit publish time, the current time is used.
  release.PublishedAt = in.publishedAt ? *in.publishedAt : catalog::Timestamp::now().text();
  content.Release = std::make_shared<const catalog::Release>(release);

  if (auto st = writeCatalog(std::move(content), output.empty() ? input : output); !st) return st.error();
  return release;
}

}  // namespace tamsel::tools
