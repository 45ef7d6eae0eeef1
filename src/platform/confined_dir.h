// Writing files and folders strictly below one root folder. Archive extraction uses it so that
// neither an entry name nor a link nor anything already on disk can send a write outside the
// root: every folder is opened without following links, and files are created exclusively (an
// existing name is replaced only when it is a plain file). Paths below the root are relative,
// with "/" between components, and must already be clean (no "", "." or ".." components).
// An object is used by one thread at a time; it owns the handles it opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace tamsel::platform {

class ConfinedFile {
 public:
  ConfinedFile() = default;
  ~ConfinedFile();
  ConfinedFile(ConfinedFile&& other) noexcept;
  ConfinedFile& operator=(ConfinedFile&& other) noexcept;
  ConfinedFile(const ConfinedFile&) = delete;
  ConfinedFile& operator=(const ConfinedFile&) = delete;

  bool isOpen() const { return handle_ != kNone; }
  // Writes all of `data` at `offset` (offsets may skip ahead, leaving a hole of zeros).
  std::error_code writeAt(uint64_t offset, const void* data, size_t size);
  // Extends or cuts the file to `size` bytes.
  std::error_code resize(uint64_t size);
  // Sets the permission bits (0644 or 0755; on Windows both leave the file writable) and closes.
  std::error_code close(unsigned mode);

 private:
  friend class ConfinedDir;
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

class ConfinedDir {
 public:
  ConfinedDir() = default;
  ~ConfinedDir();
  ConfinedDir(const ConfinedDir&) = delete;
  ConfinedDir& operator=(const ConfinedDir&) = delete;

  // Opens an existing folder as the root; fails when `root` is a link or not a folder.
  std::error_code open(const std::string& root);
  // Creates `rel` and its missing parents (0755). A component that exists as anything other than
  // a folder (a file, a link) fails with "not a directory".
  std::error_code makeDirs(std::string_view rel);
  // Creates the missing parents of `rel`, then the new file `rel` (0644) for writing. An existing
  // plain file of that name is replaced; a folder gives "is a directory"; anything else "file
  // exists". An empty `rel` names the root itself and so fails with "is a directory".
  std::error_code createFile(std::string_view rel, ConfinedFile& file);
  // Gives the plain file `existingRel` the further name `rel` (missing parents created): a hard
  // link, or a copy of content and permission bits where the file system refuses hard links. An
  // existing plain file named `rel` is replaced; a folder gives "is a directory". `existingRel`
  // must name a plain file, never a link or folder ("invalid argument").
  std::error_code linkFile(std::string_view existingRel, std::string_view rel);
  // The copy that linkFile falls back to; same rules.
  std::error_code copyFile(std::string_view existingRel, std::string_view rel);
  // Creates the symbolic link `rel` holding `target` as given (missing parents created). It is
  // never followed here, so the caller decides whether the target is acceptable. An existing plain
  // file or link named `rel` is replaced; a folder gives "is a directory". Fails with "operation
  // not supported" where symbolicLinks() is false.
  std::error_code makeSymlink(std::string_view rel, std::string_view target);
  // Whether makeSymlink can work here. Windows: no (creating links needs a privilege or developer
  // mode, and programs there do not expect them).
  static bool symbolicLinks();

 private:
  // POSIX: opens (creating missing parents) the folder that holds `rel` and puts the last component
  // in `leaf`; the descriptor is the caller's to close. -1 with `ec` set on failure.
  int openParent(std::string_view rel, std::string& leaf, std::error_code& ec);

  std::string root_;
  intptr_t rootHandle_ = -1;
  // The folder most recently reached, kept open: entries of one folder usually follow each other.
  std::string cachedRel_;
  intptr_t cachedHandle_ = -1;
};

}  // namespace tamsel::platform
