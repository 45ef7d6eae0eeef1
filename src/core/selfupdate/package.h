// Bringing a new client executable into the staging folder ".update" beside the running one and
// proving it sound before anything is replaced: HTTP(S) download with size and SHA-256 checks, or a
// zip download from which the one client executable is extracted under fixed limits, plus the
// re-check of a package staged by an earlier run and the removal of unfinished downloads.
//
// Every function takes plain paths and values and returns errors whose text is shown to the user
// unchanged. Nothing is kept between calls; callers make sure only one update run touches the
// staging folder at a time. Progress callbacks run on the calling thread after each chunk written.
// A ".part" file is never used as a finished file and never outlives the call that created it.
// A stop request ends a download at once, as a failure of its transfer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::selfupdate {

// (bytes done, total bytes); total is the server's Content-Length when that is at least 1, else the
// expected size handed in (0 when unknown).
using ProgressFn = std::function<void(int64_t done, int64_t total)>;

inline constexpr std::string_view kStagingDirName = ".update";
inline constexpr long kMaxRedirects = 10;
inline constexpr long kDownloadTimeoutMs = 30L * 60 * 1000;
inline constexpr size_t kChunkSize = 64 * 1024;
inline constexpr size_t kMaxZipEntries = 4096;
inline constexpr int64_t kMaxExeBytes = int64_t{512} * 1024 * 1024;

std::filesystem::path stagingDir(const std::filesystem::path& exeDir);

// Creates the staging folder beside the executable, with the fetches' message when it cannot be
// ("无法创建更新目录 …（程序所在目录可能没有写权限）：…"): the client's own folder is not writable.
Status CreateStagingDir(const std::filesystem::path& exeDir);

// Why a fetch or an extraction failed. `Content`: the package the release names was refused (size,
// digest, archive layout, program check); the same release fails the same way again. `Transfer`:
// the network, the disk or a stop request; a later attempt may pass.
enum class FailureKind { Transfer, Content };

struct Downloaded {
  std::string sha256;  // 64 lower-case hex digits
  int64_t count = 0;
};

// One GET into `dest` (created or truncated), hashed while written. expectSize > 0 is the length
// demanded when the server sends none; a non-empty expectHost ("host" or "host:port") must match the
// host of the final address after redirects. On failure `dest` does not exist.
Result<Downloaded> downloadTo(std::string_view url, const std::filesystem::path& dest, int64_t expectSize,
                              std::string_view expectHost, const ProgressFn& progress, std::stop_token stop = {});

// The host of a URL, with ":port" when the URL names a port; empty when it does not parse.
std::string urlHost(std::string_view url);

// Downloads a bare executable package and leaves it as ".update/new.exe"; returns that path. On
// failure `kind`, when given, says whether the package itself was refused.
Result<std::filesystem::path> Fetch(std::string_view url, std::string_view sha256, const std::filesystem::path& exeDir,
                                    int64_t size, const ProgressFn& progress, std::stop_token stop = {},
                                    FailureKind* kind = nullptr);

// Downloads a zip package (redirects only within the URL's host) and leaves it as
// ".update/package.zip"; returns that path.
Result<std::filesystem::path> FetchArchive(std::string_view url, std::string_view sha256,
                                           const std::filesystem::path& exeDir, const ProgressFn& progress,
                                           std::stop_token stop = {}, FailureKind* kind = nullptr);

// Finds the client executable in the archive (exeName: the running executable's file name),
// extracts it as ".update/new.exe" after VerifyExecutable; returns that path.
Result<std::filesystem::path> ExtractExeFromZip(const std::filesystem::path& zipPath,
                                                const std::filesystem::path& exeDir, std::string_view exeName,
                                                FailureKind* kind = nullptr);

// Re-checks a staged file: its size when size > 0, its SHA-256 when sha256 is not blank.
Status Verify(const std::filesystem::path& path, std::string_view sha256, int64_t size);

// ".update/new.exe" when it exists and is not empty, else "".
std::string FindPackage(const std::filesystem::path& exeDir);

// Deletes the unfinished files of the staging folder (both downloads and the extraction); the first
// one deleted, or "".
std::string CleanupPartial(const std::filesystem::path& exeDir);

}  // namespace tamsel::selfupdate
