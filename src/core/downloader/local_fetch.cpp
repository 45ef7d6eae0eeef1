// Copying a package from a local path (plain, UNC or "file://") into the cache. Local copies take
// no slot, cannot be cancelled and are not retried.
#include <cerrno>
#include <vector>

#include "core/common/text.h"
#include "core/downloader/downloader.h"
#include "core/downloader/file_io.h"
#include "core/downloader/sha256.h"

namespace tamsel::downloader {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kCopyBuffer = 1 << 20;
constexpr auto kReportEvery = std::chrono::milliseconds(200);
// "file://" addresses take the system's own separator.
constexpr bool kWindowsPaths = fs::path::preferred_separator == '\\';
}  // namespace

// Copies into the package path plus ".part" and renames only after the copy closes cleanly and,
// when expected is non-empty, its SHA-256 matches. A failed copy therefore does not end up under
// the package's name. No hashing is done without an expected digest.
Result<fs::path> Manager::localFetch(const std::string& toolId, const std::string& address,
                                     const std::string& expected) {
  const std::string path = localSourcePath(address, kWindowsPaths);
  const fs::path source = fs::u8path(path);
  std::error_code ec;
  const auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) {
    const std::string text = "本地包不存在：" + path;
    report(Progress{.ToolID = toolId, .Phase = "error", .Error = text});
    return Error{text};
  }
  if (fs::is_directory(st)) return Error{"路径是目录而非压缩包：" + path};

  auto in = openFile(source, "rb");
  if (!in) return in.error();
  const fs::path pkg = LocalPath(toolId);
  fs::path part = pkg;
  part += ".part";
  auto out = openFile(part, "wb", 0666);
  if (!out) return out.error();

  const auto sizeOrZero = fs::file_size(source, ec);
  const int64_t total = ec ? 0 : static_cast<int64_t>(sizeOrZero);
  report(Progress{.ToolID = toolId, .Phase = "downloading", .Done = 0, .Total = total});

  Sha256 hash;
  std::vector<char> buf(kCopyBuffer);
  int64_t done = 0;
  auto lastReport = Clock::now();
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), in->get());
    if (n > 0) {
      if (std::fwrite(buf.data(), 1, n, out->get()) != n)
        return systemError("write", part.string(), errno ? errno : EIO);
      if (!expected.empty()) hash.update(buf.data(), n);
      done += static_cast<int64_t>(n);
      // Progress goes out at most once per kReportEvery. Several 1 MiB chunks read within 200 ms
      // yield one report.
      if (Clock::now() - lastReport >= kReportEvery) {
        report(Progress{.ToolID = toolId, .Phase = "downloading", .Done = done, .Total = total,
                        .Percent = percentOf(done, total)});
        lastReport = Clock::now();
      }
    }
    // A read shorter than the buffer means either end of file or an error, and ferror tells them
    // apart. A source that ends exactly on a buffer boundary finishes on the next, empty read.
    if (n < buf.size()) {
      if (std::ferror(in->get())) return systemError("read", path, errno ? errno : EIO);
      break;
    }
  }
  // Closing before the digest check and the rename surfaces a failed final write. The source
  // stream closes when in goes out of scope.
  if (auto closed = closeFile(*out, part); !closed) return closed.error();

  // The comparison ignores ASCII case, since finalHex yields lowercase and the expected digest may
  // not be.
  if (!expected.empty() && !equalFoldAscii(hash.finalHex(), expected)) {
    fs::remove(part, ec);
    const std::string text = "校验失败：文件与清单中的 SHA256 不一致";
    report(Progress{.ToolID = toolId, .Phase = "error", .Error = text});
    return Error{text};
  }
  // Any error from removing the old package is dropped. rename resets ec, so only a failed rename
  // returns an error.
  fs::remove(pkg, ec);
  fs::rename(part, pkg, ec);
  if (ec) return systemError("rename", part.string(), ec);
  report(Progress{.ToolID = toolId, .Phase = "done", .Done = done, .Total = total, .Percent = 100});
  return pkg;
}

}  // namespace tamsel::downloader
