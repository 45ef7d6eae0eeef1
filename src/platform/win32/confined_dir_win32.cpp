/*
 * Keeps file writes inside one root folder on Windows. open checks that the root is a real folder.
 * Every later path is slash-separated and relative; its components are vetted, it is joined below
 * the root with backslashes, and no junction, link or mount point may be passed through or
 * replaced. makeDirs creates each level and remembers the last path it finished. createFile makes
 * a new file, deleting a plain file that is in the way. linkFile hard-links and falls back to
 * copyFile, which copies through createFile, while ConfinedFile owns the resulting handle and
 * writes at explicit offsets.
 */
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/confined_dir.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

std::error_code lastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE toHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The callers clean their paths; this is the last line of defence should one slip through. A
// backslash would be a separator to Windows, so it may not hide inside a component either.
bool isPlainComponent(std::string_view part) {
  // A component such as "a\..\b" is refused as a whole because of its backslash.
  return !part.empty() && part != "." && part != ".." && part.find('\\') == std::string_view::npos;
}

bool isPlainRelative(std::string_view rel) {
  size_t start = 0;
  // The <= also checks the part after the last slash. An empty path, a leading or doubled slash,
  // or a trailing one as in "a/" each yields an empty part and fails.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (!isPlainComponent(rel.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// Anything that redirects (junction, symbolic link, mount point) counts as "not a folder" here.
bool isPlainDir(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// An empty rel yields the root itself; otherwise slashes become backslashes, so "a/b" under C:\r
// gives C:\r\a\b. Nothing is vetted here, so callers check rel first.
std::wstring joinBelow(const std::string& root, std::string_view rel) {
  std::wstring path = win32::widen(root);
  if (!rel.empty()) {
    path += L'\\';
    std::wstring r = win32::widen(rel);
    for (auto& c : r)
      if (c == L'/') c = L'\\';
    path += r;
  }
  return path;
}

}  // namespace

ConfinedFile::~ConfinedFile() {
  if (handle_ != kNone) CloseHandle(toHandle(handle_));
}

// The moved-from object is left with kNone, so only one object ever closes the handle.
ConfinedFile::ConfinedFile(ConfinedFile&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

ConfinedFile& ConfinedFile::operator=(ConfinedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(toHandle(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

std::error_code ConfinedFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a DWORD length, so the data goes out in chunks of at most 0x40000000 bytes,
    // and a short write carries on from where it stopped.
    DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    OVERLAPPED ov{};
    // The 64-bit offset is split into OVERLAPPED's two halves, e.g. 0x100000010 gives OffsetHigh 1
    // and Offset 0x10; on this synchronous handle the write lands at that position.
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!WriteFile(toHandle(handle_), p, chunk, &written, &ov)) return lastError();
    p += written;
    offset += written;
    size -= written;
  }
  return {};
}

std::error_code ConfinedFile::resize(uint64_t size) {
  FILE_END_OF_FILE_INFO info{};
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  // Setting the end of file both extends and truncates, depending on whether size is above or
  // below the current length.
  if (!SetFileInformationByHandle(toHandle(handle_), FileEndOfFileInfo, &info, sizeof info)) return lastError();
  return {};
}

std::error_code ConfinedFile::close(unsigned /*mode*/) {
  // Both 0644 and 0755 leave a Windows file writable, so there is no attribute to change.
  if (!CloseHandle(toHandle(std::exchange(handle_, kNone)))) return lastError();
  return {};
}

ConfinedDir::~ConfinedDir() = default;

std::error_code ConfinedDir::open(const std::string& root) {
  // A root that is missing, a file, or a junction or link is refused alike.
  if (!isPlainDir(GetFileAttributesW(win32::widen(root).c_str())))
    return std::make_error_code(std::errc::not_a_directory);
  root_ = root;
  return {};
}

std::error_code ConfinedDir::makeDirs(std::string_view rel) {
  // cachedRel_ is the last path fully created, so files written one after another into the same
  // folder skip the walk. An empty rel means the root itself.
  if (rel.empty() || rel == cachedRel_) return {};
  if (!isPlainRelative(rel)) return std::make_error_code(std::errc::invalid_argument);
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    // Each prefix is created in turn, e.g. "a/b/c" makes a, then a/b, then a/b/c. An existing
    // entry passes only if the next check finds a real folder there.
    std::wstring path = joinBelow(root_, rel.substr(0, end));
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return lastError();
    if (!isPlainDir(GetFileAttributesW(path.c_str()))) return std::make_error_code(std::errc::not_a_directory);
    start = end + 1;
  }
  cachedRel_.assign(rel);
  return {};
}

std::error_code ConfinedDir::createFile(std::string_view rel, ConfinedFile& file) {
  if (rel.empty()) return std::make_error_code(std::errc::is_a_directory);
  if (!isPlainRelative(rel)) return std::make_error_code(std::errc::invalid_argument);
  size_t slash = rel.rfind('/');
  // Parent folders are made first, with the same checks as makeDirs.
  if (slash != std::string_view::npos)
    if (auto ec = makeDirs(rel.substr(0, slash))) return ec;
  std::wstring path = joinBelow(root_, rel);
  // Two tries: CREATE_NEW never opens an existing file, so a plain file in the way is deleted and
  // the create is retried once. A second clash gives file_exists.
  for (int attempt = 0; attempt < 2; ++attempt) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      file = ConfinedFile();
      file.handle_ = reinterpret_cast<intptr_t>(h);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return lastError();
    DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError();
    // A link or junction at the name is never deleted or written through, and neither is a folder.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return std::make_error_code(std::errc::file_exists);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
    if (!DeleteFileW(path.c_str())) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code ConfinedDir::linkFile(std::string_view existingRel, std::string_view rel) {
  if (existingRel.empty() || rel.empty()) return std::make_error_code(std::errc::invalid_argument);
  if (!isPlainRelative(existingRel) || !isPlainRelative(rel)) return std::make_error_code(std::errc::invalid_argument);
  const std::wstring from = joinBelow(root_, existingRel);
  DWORD fromAttrs = GetFileAttributesW(from.c_str());
  if (fromAttrs == INVALID_FILE_ATTRIBUTES) return lastError();
  if (fromAttrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::make_error_code(std::errc::invalid_argument);
  // Once the source is known to be a plain file, linking it to itself succeeds without doing
  // anything.
  if (existingRel == rel) return {};
  size_t slash = rel.rfind('/');
  if (slash != std::string_view::npos)
    if (auto ec = makeDirs(rel.substr(0, slash))) return ec;
  const std::wstring to = joinBelow(root_, rel);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return {};
    DWORD err = GetLastError();
    // Any failure other than the name being taken, such as a volume without hard links, falls back
    // to copying.
    if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) return copyFile(existingRel, rel);
    DWORD attrs = GetFileAttributesW(to.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return lastError();
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return std::make_error_code(std::errc::file_exists);
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return std::make_error_code(std::errc::is_a_directory);
    if (!DeleteFileW(to.c_str())) return lastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code ConfinedDir::copyFile(std::string_view existingRel, std::string_view rel) {
  if (existingRel.empty() || !isPlainRelative(existingRel)) return std::make_error_code(std::errc::invalid_argument);
  const std::wstring from = joinBelow(root_, existingRel);
  // The source is opened without following a reparse point, so the attribute check that follows
  // looks at the opened object itself.
  HANDLE src = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (src == INVALID_HANDLE_VALUE) return lastError();
  // Closes the source on every return path.
  struct Close {
    HANDLE h;
    ~Close() { CloseHandle(h); }
  } guard{src};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(src, &info)) return lastError();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
    return std::make_error_code(std::errc::invalid_argument);
  ConfinedFile out;
  if (auto ec = createFile(rel, out)) return ec;
  // The copy reads 64 KiB at a time until ReadFile reports zero bytes, and writes each block at
  // the running offset.
  std::vector<char> buf(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(src, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) return lastError();
    if (n == 0) break;
    if (auto ec = out.writeAt(offset, buf.data(), n)) return ec;
    offset += n;
  }
  // The mode has no effect on Windows; a failed close becomes the copy's result.
  return out.close(0644);
}

std::error_code ConfinedDir::makeSymlink(std::string_view, std::string_view) {
  return std::make_error_code(std::errc::operation_not_supported);
}

// Lets callers ask before trying, since makeSymlink here returns operation_not_supported for every
// input.
bool ConfinedDir::symbolicLinks() { return false; }

}  // namespace tamsel::platform
