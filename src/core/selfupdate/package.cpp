/*
 * Brings a new client executable into the staging folder beside the running one, either as a bare
 * download or by extracting it from a downloaded zip. downloadTo runs one curl transfer and shares
 * a Transfer record with writeCallback. The callback creates the file only once the final response
 * is known, then writes, hashes and reports each chunk. downloadTo checks the length afterwards
 * and deletes the file on any failure. Fetch and FetchArchive download to a ".part" file, compare
 * size and digest, then rename it with promote. ExtractExeFromZip reads the archive twice: once to
 * choose an entry from the headers, once to copy it under a byte limit.
 */
#include "core/selfupdate/package.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "core/archive/archive.h"
#include "core/archive/entry_names.h"
#include "core/common/text.h"
#include "core/http/http.h"
#include "platform/file_names.h"
#include "core/downloader/sha256.h"
#include "core/selfupdate/exe_check.h"

namespace fs = std::filesystem;

namespace tamsel::selfupdate {
namespace {

// Deleter for FilePtr, so every early return closes the stream; closeFile releases the pointer
// first so that a close error can be reported instead of lost.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

Result<FilePtr> createFile(const fs::path& file, const char* mode) {
  // errno is cleared so that an open failing without setting it is reported as EIO rather than as
  // some older error.
  errno = 0;
  std::FILE* f = platform::openFile(file, mode);
  if (!f) return systemError("open", file.string(), errno ? errno : EIO);
  // Unbuffered, so a failing disk write shows up at the fwrite that caused it and not only at
  // close.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return FilePtr(f);
}

Status closeFile(FilePtr& f, const fs::path& file) {
  errno = 0;
  // release() empties f before fclose, so the deleter can never close the stream a second time,
  // whether or not the close succeeds.
  int rc = std::fclose(f.release());
  if (rc != 0) return systemError("close", file.string(), errno ? errno : EIO);
  return okStatus();
}

// Equal to mode 0755: owner read/write/execute, group and others read/execute.
constexpr fs::perms kExecPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;

void markExecutable(const fs::path& file) {
  std::error_code ec;
  // Any error is dropped; the file's mode never decides the outcome of a call.
  fs::permissions(file, kExecPerms, ec);
}

void removeQuietly(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
}

// Used by extraction; only the creation can fail the call, and a failed permission change is not
// reported. Fetches use createStagingForFetch, which puts the cause into the user message instead.
Status ensureStagingDir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return systemError("mkdir", dir.string(), ec);
  fs::permissions(dir, kExecPerms, ec);
  return okStatus();
}

// "无法创建更新目录 …" around the cause, for both fetches.
Status createStagingForFetch(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    return Error{fmt::format("无法创建更新目录 {}（程序所在目录可能没有写权限）：{}", dir.string(), ec.message())};
  }
  fs::permissions(dir, kExecPerms, ec);
  return okStatus();
}

// Deletes any file of the finished name and moves the checked part file there; the part file is
// gone afterwards whatever happens.
Result<fs::path> promote(const fs::path& part, const fs::path& finished) {
  std::error_code ec;
  // An error from this removal is overwritten by the rename's error code, so only a failed rename
  // fails the call.
  fs::remove(finished, ec);
  fs::rename(part, finished, ec);
  if (ec) {
    removeQuietly(part);
    return systemError("rename", part.string(), ec);
  }
  return finished;
}

Error sizeRefused() { return Error{"安装包内程序体积异常，已拒绝解压"}; }

Error shaMismatch(std::string_view expected, std::string_view actual) {
  return Error{
      fmt::format("完整性校验未通过：SHA256 不匹配（发布信息 {}，实际 {}），已丢弃下载内容", expected, actual)};
}

// State of one transfer, shared with the write callback.
struct Transfer {
  const http::Handle* handle = nullptr;
  fs::path dest;
  int64_t expectSize = 0;
  std::string expectHost;
  const ProgressFn* progress = nullptr;

  bool started = false;  // status and host checked, file created
  FilePtr file;
  downloader::Sha256 hash;
  int64_t count = 0;
  int64_t total = 0;
  std::optional<Error> failure;  // why the callback stopped the transfer
};

// Status, host and destination checks, done once the final response is known and before any byte
// is written.
std::optional<Error> startBody(Transfer& t) {
  // Set first, so a start that fails is never run again by a later callback or by downloadTo's
  // empty-body path.
  t.started = true;
  const long code = t.handle->responseCode();
  if (code != 200) return Error{fmt::format("下载失败：服务器返回 {}", code)};
  // Case-insensitive comparison with the host of the address after all redirects; a blank
  // expectHost skips it.
  if (!t.expectHost.empty() && !equalFoldAscii(t.expectHost, http::urlHost(t.handle->effectiveUrl()))) {
    return Error{"下载地址被重定向到其它站点，已拒绝"};
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle->get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // A missing (-1) or zero length falls back to expectSize. For example, no header with expectSize
  // 5000 gives total 5000, and downloadTo then requires exactly 5000 bytes.
  t.total = length >= 1 ? static_cast<int64_t>(length) : t.expectSize;
  // "w+b" creates or truncates, so an earlier file at dest never leaks into the result.
  auto file = createFile(t.dest, "w+b");
  if (!file) return file.error();
  t.file = std::move(file.value());
  return std::nullopt;
}

// Any return value other than bytes makes curl abort. The exact reason is kept in failure, because
// curl itself only reports a write error.
size_t writeCallback(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t bytes = size * n;
  if (!t.started) {
    if (auto err = startBody(t)) {
      t.failure = std::move(err);
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // curl hands over at most CURLOPT_BUFFERSIZE (one 64 KiB chunk) per call.
  errno = 0;
  if (bytes > 0 && std::fwrite(data, 1, bytes, t.file.get()) != bytes) {
    t.failure = wrapError("写入失败", systemError("write", t.dest.string(), errno ? errno : EIO));
    return CURL_WRITEFUNC_ERROR;
  }
  // Hashed only after a full write, so the digest matches what is on disk.
  t.hash.update(data, bytes);
  t.count += static_cast<int64_t>(bytes);
  // The std::function may be empty; then no progress is reported.
  if (t.progress && *t.progress) (*t.progress)(t.count, t.total);
  return bytes;
}

}  // namespace

fs::path stagingDir(const fs::path& exeDir) { return exeDir / kStagingDirName; }

std::string urlHost(std::string_view url) { return http::urlHost(url); }

Status CreateStagingDir(const fs::path& exeDir) { return createStagingForFetch(stagingDir(exeDir)); }

Result<Downloaded> downloadTo(std::string_view url, const fs::path& dest, int64_t expectSize,
                              std::string_view expectHost, const ProgressFn& progress, std::stop_token stop) {
  std::string target(trimSpace(url));
  if (target.empty()) return Error{"发布信息里没有下载地址"};
  // Exactly these prefixes: a scheme in capitals is refused rather than guessed at.
  if (!startsWith(target, "http://") && !startsWith(target, "https://")) {
    return Error{fmt::format("下载地址不是 http(s) 链接：{}", target)};
  }

  http::Options options;
  options.caller = http::Caller::ClientUpdate;
  options.timeout = std::chrono::milliseconds(kDownloadTimeoutMs);
  options.maxRedirects = kMaxRedirects;
  options.bufferSize = static_cast<long>(kChunkSize);  // one chunk per write call
  auto opened = http::open(target, options);
  if (!opened) return wrapError("下载失败", opened.error());
  http::Handle& handle = *opened;
  Transfer t;
  t.handle = &handle;
  t.dest = dest;
  t.expectSize = expectSize;
  t.expectHost = std::string(trimSpace(expectHost));
  t.progress = &progress;
  // The callback receives &t; t must stay alive until perform returns, which it does as a local.
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &writeCallback);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &t);

  auto performed = http::perform(handle, stop);

  // Closes the stream before deleting. dest is removed only when startBody ran, because before
  // that this call never created it.
  auto fail = [&](Error err) -> Result<Downloaded> {
    t.file.reset();
    if (t.started) removeQuietly(dest);
    return err;
  };
  // A stop request keeps perform's own error unwrapped; other failures get the download-failed
  // prefix.
  if (!performed) return fail(stop.stop_requested() ? performed.error() : wrapError("下载失败", performed.error()));
  const CURLcode rc = *performed;
  // Checked before rc, because a callback abort leaves only a generic write error in rc.
  if (t.failure) return fail(*t.failure);
  if (rc != CURLE_OK) {
    // Once the body has begun the failure is an interrupted transfer, before that a failed request.
    if (t.file) return fail(wrapError("下载中断", handle.error(rc)));
    return fail(wrapError("下载失败", handle.error(rc)));
  }
  if (!t.started) {  // an empty body never reaches the write callback
    if (auto err = startBody(t)) return fail(*err);
  }
  // The close result is checked before the length check, so buffered-close failures are never
  // masked by a length verdict.
  if (auto closed = closeFile(t.file, dest); !closed) return fail(closed.error());
  // For example, a Content-Length of 1000 with 900 bytes received is refused. A total of 0 (no
  // header and no expectSize) skips the check.
  if (t.total >= 1 && t.total != t.count) {
    return fail(Error{fmt::format("下载不完整：期望 {} 字节，实际 {} 字节", t.total, t.count)});
  }
  return Downloaded{t.hash.finalHex(), t.count};
}

Result<fs::path> Fetch(std::string_view url, std::string_view sha256, const fs::path& exeDir, int64_t size,
                       const ProgressFn& progress, std::stop_token stop, FailureKind* kind) {
  // Every failure up to the content checks reports Transfer; only a size or digest mismatch
  // switches kind to Content.
  if (kind) *kind = FailureKind::Transfer;
  fs::path dir = stagingDir(exeDir);
  if (auto made = createStagingForFetch(dir); !made) return made.error();
  fs::path part = dir / "download.part";
  // No host restriction here: redirects may lead anywhere.
  auto got = downloadTo(url, part, size, "", progress, stop);
  if (!got) return got.error();
  // The size check runs only for size > 0; for example, a size of 0 accepts any length.
  if (size > 0 && got->count != size) {
    removeQuietly(part);
    if (kind) *kind = FailureKind::Content;
    return Error{fmt::format("文件大小与发布信息不符：期望 {} 字节，实际 {} 字节", size, got->count)};
  }
  std::string_view expected = trimSpace(sha256);
  // Trimmed and compared case-insensitively; a blank digest skips the check.
  if (!expected.empty() && !equalFoldAscii(expected, got->sha256)) {
    removeQuietly(part);
    if (kind) *kind = FailureKind::Content;
    return shaMismatch(expected, got->sha256);
  }
  // A failed rename leaves kind at Transfer.
  auto staged = promote(part, dir / "new.exe");
  // Served files carry no mode; the staged client must be startable after the swap.
  if (staged) markExecutable(*staged);
  return staged;
}

Result<fs::path> FetchArchive(std::string_view url, std::string_view sha256, const fs::path& exeDir,
                              const ProgressFn& progress, std::stop_token stop, FailureKind* kind) {
  if (kind) *kind = FailureKind::Transfer;
  fs::path dir = stagingDir(exeDir);
  if (auto made = createStagingForFetch(dir); !made) return made.error();
  fs::path part = dir / "package.zip.part";
  // Archives are not bound to a digest of the executable inside, so a redirect may not leave the
  // host the catalog named.
  auto got = downloadTo(url, part, 0, urlHost(url), progress, stop);
  if (!got) return got.error();
  std::string_view expected = trimSpace(sha256);
  if (!expected.empty() && !equalFoldAscii(expected, got->sha256)) {
    removeQuietly(part);
    if (kind) *kind = FailureKind::Content;
    return shaMismatch(expected, got->sha256);
  }
  return promote(part, dir / "package.zip");
}

Result<fs::path> ExtractExeFromZip(const fs::path& zipPath, const fs::path& exeDir, std::string_view exeName,
                                   FailureKind* kind) {
  // The archive and what it holds are the release's; only the staging folder's own writes are not.
  if (kind) *kind = FailureKind::Content;
  auto disk = [kind](Error err) {
    if (kind) *kind = FailureKind::Transfer;
    return err;
  };
  archive::ZipReader zip;
  if (Status opened = zip.open(zipPath); !opened) return wrapError("压缩包无法打开", opened.error());

  // First pass over the headers only: count, pick the match, gather the other executables.
  std::optional<size_t> match;
  int64_t matchSize = -1;
  std::vector<std::pair<size_t, int64_t>> candidates;
  // index counts every entry, folders included. Entry 4097 (index 4096) trips the limit before it
  // is looked at.
  for (size_t index = 0;; ++index) {
    auto entry = zip.next();
    if (!entry) return wrapError("压缩包无法打开", entry.error());
    if (!*entry) break;
    if (index + 1 > kMaxZipEntries) return Error{"压缩包条目过多，已拒绝解压"};
    const archive::ZipReader::Entry& e = **entry;
    if (e.folder) continue;
    std::string last = archive::lastElement(e.name);
    // The client's own name counts even without ".exe": the POSIX client has no such ending.
    const bool named = equalFoldAscii(last, exeName);
    // For example, "bin/Tool.EXE" becomes a candidate while "readme.txt" is skipped. Only the last
    // path element is compared.
    if (!named && !endsWith(toLowerAscii(last), ".exe")) continue;
    if (named) {
      // Two entries with the client's name, even in different folders, are refused rather than one
      // being chosen.
      if (match) return Error{fmt::format("压缩包里有多个 {}，无法确定要安装哪一个", exeName)};
      match = index;
      matchSize = e.size;
    } else {
      candidates.emplace_back(index, e.size);
    }
  }
  // With no entry of the client's name, exactly one other ".exe" entry is accepted in its place.
  if (!match) {
    if (candidates.empty()) return Error{fmt::format("压缩包里没有找到 {}", exeName)};
    if (candidates.size() > 1) return Error{"压缩包里有多个可执行文件，无法确定要安装哪一个"};
    match = candidates.front().first;
    matchSize = candidates.front().second;
  }
  // The header's size is checked here to fail early; the copy loop below enforces the limit again
  // on the actual bytes.
  if (matchSize > kMaxExeBytes) return sizeRefused();

  // Second pass: open the chosen entry.
  if (Status opened = zip.open(zipPath); !opened) return wrapError("压缩包无法打开", opened.error());
  for (size_t i = 0; i <= *match; ++i) {
    auto entry = zip.next();
    if (!entry) return wrapError("解压失败", entry.error());
    // Fewer entries than in the first pass ends extraction as a failure.
    if (!*entry) return wrapError("解压失败", Error{"条目不存在"});
  }

  fs::path dir = stagingDir(exeDir);
  if (auto made = ensureStagingDir(dir); !made) return disk(made.error());
  fs::path part = dir / "new.exe.part";
  auto file = createFile(part, "wb");
  if (!file) return disk(file.error());
  markExecutable(part);

  // One byte past the limit is enough to know the entry is too large; the header may lie.
  std::vector<char> buf(kChunkSize);
  int64_t copied = 0;
  // Example: with copied at kMaxExeBytes - 10 (limit 536870912), want is 11. Reading all of it
  // makes copied one past the limit and ends the loop.
  while (copied <= kMaxExeBytes) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), kMaxExeBytes + 1 - copied));
    auto read = zip.read(buf.data(), want);
    if (!read) {
      file->reset();
      removeQuietly(part);
      return wrapError("解压失败（压缩包可能已损坏）", read.error());
    }
    const size_t n = *read;
    // A read of 0 bytes is the end of the entry's data.
    if (n == 0) break;
    errno = 0;
    if (std::fwrite(buf.data(), 1, n, file->get()) != n) {
      Error err = systemError("write", part.string(), errno ? errno : EIO);
      file->reset();
      removeQuietly(part);
      return disk(wrapError("解压失败（压缩包可能已损坏）", err));
    }
    copied += static_cast<int64_t>(n);
  }
  if (auto closed = closeFile(*file, part); !closed) {
    removeQuietly(part);
    return disk(closed.error());
  }
  // Anything past the limit means the entry was larger than allowed, whatever its header said.
  if (copied > kMaxExeBytes) {
    removeQuietly(part);
    return sizeRefused();
  }
  // A file that fails the format check counts as Content, since kind is not switched here.
  if (auto ok = VerifyExecutable(part); !ok) {
    removeQuietly(part);
    return ok.error();
  }
  auto staged = promote(part, dir / "new.exe");
  // Only this rename failure is blamed on the disk.
  if (!staged) return disk(staged.error());
  return staged;
}

Status Verify(const fs::path& path, std::string_view sha256, int64_t size) {
  std::error_code ec;
  auto actual = fs::file_size(path, ec);
  if (ec) return systemError("stat", path.string(), ec);
  // Size is compared only for size > 0. A file_size error fails the call even when no checks are
  // asked for.
  if (size > 0 && static_cast<int64_t>(actual) != size) return Error{"大小不符"};
  std::string_view expected = trimSpace(sha256);
  if (expected.empty()) return okStatus();
  downloader::Sha256 hash;
  // Reads the whole file to hash it; a read error is returned as is.
  if (auto fed = hash.updateFromFile(path); !fed) return fed.error();
  if (!equalFoldAscii(hash.finalHex(), expected)) return Error{"SHA256 不符"};
  return okStatus();
}

std::string FindPackage(const fs::path& exeDir) {
  fs::path file = stagingDir(exeDir) / "new.exe";
  std::error_code ec;
  // A stat error counts as absent, like an empty file below, and yields "".
  if (!fs::is_regular_file(file, ec)) return {};
  auto size = fs::file_size(file, ec);
  if (ec || size == 0) return {};
  return file.string();
}

std::string CleanupPartial(const fs::path& exeDir) {
  std::string first;
  // All three names are tried whatever happens. remove returns false for an absent file, and
  // errors are dropped.
  for (const char* name : {"download.part", "package.zip.part", "new.exe.part"}) {
    fs::path file = stagingDir(exeDir) / name;
    std::error_code ec;
    if (fs::remove(file, ec) && first.empty()) first = file.string();
  }
  return first;
}

}  // namespace tamsel::selfupdate
