// The tool catalog the client offers: one object owned by the application for the life of a data
// directory, backed by catalog.json (or by nothing, for the in-memory fallback).
//
// Threads: any thread may call any operation. One read-write lock guards the content; readers
// hold it shared, Save, ReplaceAll and the editing operations hold it exclusively, also while they
// validate and write the file (a file write is short and local; readers wait for it). The category
// and tool lists are immutable once built: a change installs a new list, so a list obtained from
// Categories(), Tools(), List() or Snapshot() stays valid and unchanged whatever happens later.
// Categories() and toolCount() do not take that lock, for callers that must not wait on a save:
// they copy the list pointer under a separate mutex that is held only for a pointer copy or swap.
//
// A catalog without a file path is never written; changes then live in memory only.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/codec.h"
#include "core/catalog/model.h"
#include "core/common/error.h"

namespace tamsel::catalog {

// The categories every new catalog starts with, in display order.
std::vector<Category> defaultCategories();
// The tools of a first run's catalog, in order; they carry no checksum, so none can be installed
// until a sync replaces them.
std::vector<Tool> sampleTools();
// The placeholder host the sample tools' packages point at.
inline constexpr std::string_view kSampleDownloadHost = "download.tamsel.example";

class Catalog {
 public:
  // Reads the catalog at `path`. A missing file yields the sample catalog, written to `path` when
  // `seed` is true (a failed write fails the load) and kept in memory only otherwise. A file that
  // cannot be read, parsed or validated fails the load and is left untouched.
  static Result<std::shared_ptr<Catalog>> Load(const std::filesystem::path& path, bool seed);
  // The in-memory stand-in used when the file cannot be loaded: Version 1, the default categories,
  // no tools, no release, no file path.
  static std::shared_ptr<Catalog> fallback();
  // A catalog holding `content`; an empty path makes it in-memory only.
  static std::shared_ptr<Catalog> fromSnapshot(catalog::Snapshot content, std::filesystem::path path = {});

  explicit Catalog(std::filesystem::path path);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Stamps UpdatedAt and writes the file whatever the content; "清单路径为空" without a path.
  Status Save();

  // Readers (shared lock).
  std::vector<Tool> List() const;
  std::vector<Tool> Visible() const;
  std::optional<Tool> Get(std::string_view id) const;
  std::optional<Category> CategoryByName(std::string_view name) const;
  ReleasePtr ReleaseInfo() const;
  catalog::Snapshot Snapshot() const;
  int64_t Version() const;
  Timestamp UpdatedAt() const;
  // The tool list itself, without copying; null when the catalog has none.
  ToolList Tools() const;

  // Readers that never wait on the read-write lock.
  CategoryList Categories() const;
  size_t toolCount() const;

  // Replaces categories, tools, save time and release with `other`'s after validating it (without
  // the lock); an invalid `other` changes nothing. The local Version is kept. The file is written
  // first: when that fails, memory and file both keep the previous content.
  Status ReplaceAll(const catalog::Snapshot& other);
  // Replaces the first tool with the same ID, or appends; an absent Visible becomes true.
  Status Upsert(Tool tool);
  // Removes every tool with this ID.
  Status Remove(std::string_view id);
  Status SetCategories(std::vector<Category> categories);
  // The ID of the category named `name` (trimmed), creating it with icon "box" when none has that
  // name; empty for a blank name.
  std::string EnsureCategory(std::string_view name);

  // Validates the current content (shared lock).
  Status Validate() const;

 private:
  // The change has been applied; validate it, then write the file when there is one. A change
  // that fails validation stays in memory, unwritten. Exclusive lock held by the caller.
  Status saveAfterChangeLocked();
  Status writeLocked();
  catalog::Snapshot snapshotLocked() const;
  // Install a new list; exclusive lock held by the caller.
  void setCategoriesLocked(CategoryList list);
  void setToolsLocked(ToolList list);

  const std::filesystem::path path_;
  mutable std::shared_mutex mu_;
  int64_t version_ = 1;
  Timestamp updatedAt_;
  // Written only with both mu_ (exclusive) and listMu_ held; read under either of them.
  mutable std::mutex listMu_;
  CategoryList categories_;
  ToolList tools_;
  ReleasePtr release_;
};

// Fingerprint of a whole catalog through its snapshot; empty for no catalog.
std::string catalogFingerprint(const Catalog* c);

}  // namespace tamsel::catalog
