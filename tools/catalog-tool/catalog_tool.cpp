#include "catalog_tool.h"

#include <fmt/format.h>

#include <memory>
#include <system_error>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "core/selfupdate/signature.h"
#include "release_signing.h"

namespace tamsel::tools {
namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
  if (auto st = content.Validate(); !st) return st;
  return catalog::Catalog::fromSnapshot(std::move(content), file)->Save();
}

}  // namespace

Result<catalog::Snapshot> loadCatalogFile(const fs::path& file) {
  std::error_code ec;
  auto status = fs::status(file, ec);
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
  auto tools = content.Tools ? *content.Tools : std::vector<catalog::Tool>{};
  for (auto& tool : tools) {
    auto file = packageFileFor(tool.Pkg.URL, packagesDir);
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
  if (content.Tools) content.Tools = std::make_shared<const std::vector<catalog::Tool>>(std::move(tools));
  if (auto st = writeCatalog(std::move(content), output.empty() ? input : output); !st) return st.error();
  return report;
}

Result<catalog::Release> fillRelease(const fs::path& input, const ReleaseInput& in, const fs::path& output) {
  auto loaded = loadCatalogFile(input);
  if (!loaded) return loaded.error();
  catalog::Snapshot content = std::move(*loaded);

  auto facts = packageFacts(in.package);
  if (!facts) return facts.error();
  std::string signature;
  if (in.signKey) {
    auto signedWith = signPackage(in.package, *in.signKey);
    if (!signedWith) return signedWith.error();
    // Checked the way the client will check it, with the key's own public half.
    auto pub = publicKeyOf(*in.signKey);
    if (!pub) return pub.error();
    if (Status st = selfupdate::VerifySignature(in.package, *signedWith, *pub); !st) return st.error();
    signature = std::move(*signedWith);
  }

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
  release.PublishedAt = in.publishedAt ? *in.publishedAt : catalog::Timestamp::now().text();
  content.Release = std::make_shared<const catalog::Release>(release);

  if (auto st = writeCatalog(std::move(content), output.empty() ? input : output); !st) return st.error();
  return release;
}

}  // namespace tamsel::tools
