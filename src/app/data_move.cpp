#include "app/data_move.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "core/common/atomic_file.h"

namespace tamsel::app {
namespace fs = std::filesystem;

std::string normalizeDataDir(std::string_view path) {
  if (path.empty()) return {};
  std::string text(path);
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '/', '\\');
#endif
  fs::path clean = fs::path(text).lexically_normal();
  std::string out = clean.string();
  // lexically_normal keeps a trailing separator as an empty last element ("a/b/" → "a/b/"); a root
  // ("/", "C:\") keeps its separator.
  while (out.size() > 1 && (out.back() == '/' || out.back() == fs::path::preferred_separator) &&
         fs::path(out) != fs::path(out).root_path()) {
    out.pop_back();
  }
  return out.empty() ? std::string(".") : out;
}

Result<std::string> checkNewDataDir(std::string_view requested, std::string_view current) {
  if (requested.empty()) return Error{"目录为空"};
  std::string next = normalizeDataDir(requested);
  if (!fs::path(next).is_absolute()) return Error{"需为绝对路径"};
  if (!current.empty()) {
    const std::string cur = normalizeDataDir(current);
    const std::string prefix = cur + static_cast<char>(fs::path::preferred_separator);
    if (next.size() > prefix.size() && next.compare(0, prefix.size(), prefix) == 0) {
      return Error{"新目录不能是当前数据目录的子目录"};
    }
  }
  if (next == normalizeDataDir(current)) return Error{"与当前目录相同"};
  return next;
}

namespace {

// Names of the entries directly inside `dir`, sorted.
Result<std::vector<std::string>> entryNames(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return systemError("open", dir.string(), ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return systemError("readdir", dir.string(), ec);
  std::sort(names.begin(), names.end());
  return names;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const fs::path& p, bool forWriting) {
#ifdef _WIN32
  return File(::_wfopen(p.c_str(), forWriting ? L"wb" : L"rb"));
#else
  return File(std::fopen(p.c_str(), forWriting ? "wb" : "rb"));
#endif
}

Status copyFile(const fs::path& source, const fs::path& target) {
  File in = openFile(source, false);
  if (!in) return systemError("open", source.string(), errno);
  File out = openFile(target, true);
  if (!out) return systemError("open", target.string(), errno);
  std::vector<char> buf(1 << 16);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in.get());
    if (n > 0 && std::fwrite(buf.data(), 1, n, out.get()) != n) return systemError("write", target.string(), errno);
    if (n < buf.size()) {
      if (std::ferror(in.get())) return systemError("read", source.string(), errno);
      break;
    }
  }
  // A failed flush at close loses data as surely as a failed write.
  std::FILE* raw = out.release();
  if (std::fclose(raw) != 0) return systemError("close", target.string(), errno);
  return {};
}

}  // namespace

Status copyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  if (ec) return systemError("stat", source.string(), ec);
  if (!fs::is_directory(st)) return copyFile(source, target);

  if (auto made = makeDirs(target); !made) return made;
  auto names = entryNames(source);
  if (!names) return {};  // an unreadable folder counts as empty
  for (const auto& name : *names) {
    if (auto st2 = copyTree(source / name, target / name); !st2) return st2;
  }
  return {};
}

Status moveOrCopy(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return {};
  return copyTree(source, target);
}

Status migrateDir(const fs::path& from, const fs::path& to) {
  if (auto made = makeDirs(to); !made) return made;
  auto names = entryNames(from);
  if (!names) return names.error();
  for (const auto& name : *names) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to / name, ec))) continue;
    if (auto st = moveOrCopy(from / name, to / name); !st) {
      return wrapError(fmt::format("迁移 {} 失败", name), st.error());
    }
  }
  return {};
}

}  // namespace tamsel::app
