#include "app/data_move.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "core/common/atomic_file.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"

namespace tamsel::app {
namespace fs = std::filesystem;

std::string normalizeDataDir(std::string_view path) {
  if (path.empty()) return {};
  // Either separator on Windows, "/" only here.
  fs::path clean = fs::path(std::string(path)).make_preferred().lexically_normal();
  std::string out = clean.string();
  // lexically_normal keeps a trailing separator as an empty last element ("a/b/" → "a/b/"); a root
  // ("/", "C:\") keeps its separator.
  while (out.size() > 1 && (out.back() == '/' || out.back() == fs::path::preferred_separator) &&
         fs::path(out) != fs::path(out).root_path()) {
    out.pop_back();
  }
  return out.empty() ? std::string(".") : out;
}

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Absolute, with every link in the part that exists resolved and the rest cleaned lexically.
fs::path resolvedPath(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path real = fs::weakly_canonical(abs, ec);
  if (ec) real = abs.lexically_normal();
  return fs::path(normalizeDataDir(real.string()));
}

// The elements of a cleaned path, without the empty one a trailing separator leaves.
std::vector<fs::path> elements(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& e : p.lexically_normal()) {
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

// How `path` stands to `dir` by their texts, names compared by the file system's rule: the number
// of `dir`'s elements when `path` is `dir` or lies inside it, otherwise nothing.
std::optional<size_t> prefixLength(const fs::path& path, const fs::path& dir) {
  const auto p = elements(path);
  const auto d = elements(dir);
  if (d.empty() || d.size() > p.size()) return std::nullopt;
  for (size_t i = 0; i < d.size(); ++i) {
    if (!platform::sameFileName(p[i], d[i])) return std::nullopt;
  }
  return d.size();
}

enum class Relation { Apart, Same, Inside };

Relation relation(const fs::path& path, const fs::path& dir) {
  if (auto n = prefixLength(path, dir)) return *n == elements(path).size() ? Relation::Same : Relation::Inside;
  // The same folder under another name (a second mount, other letter case where the file system
  // ignores it) is found by what the names lead to.
  const auto target = platform::fileIdentity(utf8(dir));
  if (!target) return Relation::Apart;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (auto id = platform::fileIdentity(utf8(p)); id && *id == *target) {
      return p == path ? Relation::Same : Relation::Inside;
    }
    if (p == p.parent_path()) break;
  }
  return Relation::Apart;
}

}  // namespace

Result<std::string> checkNewDataDir(std::string_view requested, std::string_view current) {
  if (requested.empty()) return Error{"目录为空"};
  std::string next = normalizeDataDir(requested);
  if (!fs::path(next).is_absolute()) return Error{"需为绝对路径"};
  if (!current.empty()) {
    // Compared where both really are: a link, a relative current directory or another spelling
    // must not let the move carry the folder into itself.
    const Relation r = relation(resolvedPath(next), resolvedPath(fs::path(std::string(current))));
    if (r == Relation::Inside) return Error{"新目录不能是当前数据目录的子目录"};
    if (r == Relation::Same) return Error{"与当前目录相同"};
  }
  return next;
}

std::optional<fs::path> rebasePath(const fs::path& path, const fs::path& from, const fs::path& to) {
  if (path.empty()) return std::nullopt;
  const auto n = prefixLength(path, from);
  if (!n) return std::nullopt;
  fs::path out = to;
  const auto rest = elements(path);
  for (size_t i = *n; i < rest.size(); ++i) out /= rest[i];
  return out;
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

File openFile(const fs::path& p, bool forWriting) { return File(platform::openFile(p, forWriting ? "wb" : "rb")); }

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

// The source's permission bits on the copy: a tool's program stays executable.
Status keepMode(const fs::file_status& source, const fs::path& target) {
  std::error_code ec;
  fs::permissions(target, source.permissions(), fs::perm_options::replace, ec);
  if (ec) return systemError("chmod", target.string(), ec);
  return {};
}

}  // namespace

Status copyTree(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(source, ec);
  if (ec) return systemError("stat", source.string(), ec);

  if (fs::is_symlink(st)) {
    // Copied as the link it is: followed, a link to "." or to a parent would copy without end.
    fs::copy_symlink(source, target, ec);
    if (ec) return systemError("symlink", target.string(), ec);
    return {};
  }
  if (fs::is_regular_file(st)) {
    if (auto copied = copyFile(source, target); !copied) return copied;
    return keepMode(st, target);
  }
  if (!fs::is_directory(st)) return Error{fmt::format("无法复制特殊文件：{}", source.string())};

  if (auto made = makeDirs(target); !made) return made;
  auto names = entryNames(source);
  if (names) {  // an unreadable folder counts as empty
    for (const auto& name : *names) {
      if (auto st2 = copyTree(source / name, target / name); !st2) return st2;
    }
  }
  // Last, so that a folder without write permission still takes its entries first.
  return keepMode(st, target);
}

Status moveOrCopy(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::rename(source, target, ec);
  if (!ec) return {};
  return copyTree(source, target);
}

Status migrateDir(const fs::path& from, const fs::path& to, std::vector<CarriedEntry>* carried) {
  if (auto made = makeDirs(to); !made) return made;
  auto names = entryNames(from);
  if (!names) return names.error();
  for (const auto& name : *names) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to / name, ec))) continue;
    fs::rename(from / name, to / name, ec);
    if (!ec) {
      if (carried) carried->push_back({name, false});
      continue;
    }
    // Recorded before the copy starts, so that putting back also removes a copy that stopped halfway.
    if (carried) carried->push_back({name, true});
    if (auto st = copyTree(from / name, to / name); !st) {
      return wrapError(fmt::format("迁移 {} 失败", name), st.error());
    }
  }
  return {};
}

Status undoMigration(const fs::path& from, const fs::path& to, const std::vector<CarriedEntry>& carried) {
  Status result;
  for (auto it = carried.rbegin(); it != carried.rend(); ++it) {
    std::error_code ec;
    if (it->copied) {
      // The source never left; the destination held nothing of that name before.
      fs::remove_all(to / it->name, ec);
      if (ec && result) result = systemError("remove", (to / it->name).string(), ec);
    } else {
      fs::rename(to / it->name, from / it->name, ec);
      if (ec && result) result = systemError("rename", (to / it->name).string(), ec);
    }
  }
  return result;
}

}  // namespace tamsel::app
