/*
 * Keeps the catalog content in fields guarded by mu_, and swaps the two list pointers under
 * listMu_ as well. Each edit copies the current list, changes the copy and installs it. It then
 * goes through saveAfterChangeLocked, which validates the content and writes catalog.json
 * atomically. Load builds the object from the file, or from sample content when the file is
 * missing. Every construction passes through fromSnapshot. Readers copy shared pointers, so the
 * lists they hold never change under them.
 */
#include "core/catalog/catalog.h"

#include <mutex>
#include <system_error>

#include "core/common/atomic_file.h"
#include "core/common/text.h"

namespace tamsel::catalog {
namespace fs = std::filesystem;

namespace {

bool fileIsMissing(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  // Only a definite not-found counts as missing. A permission or other error yields false, so Load
  // returns the read error instead of seeding samples over an unreadable file.
  return st.type() == fs::file_type::not_found && (!ec || ec == std::errc::no_such_file_or_directory);
}

}  // namespace

Catalog::Catalog(fs::path path) : path_(std::move(path)) {}

// Serial and Expires of `content` are not kept. The fields are set without locks while the new
// object is still unshared.
std::shared_ptr<Catalog> Catalog::fromSnapshot(catalog::Snapshot content, fs::path path) {
  auto c = std::make_shared<Catalog>(std::move(path));
  c->version_ = content.Version;
  c->updatedAt_ = content.UpdatedAt;
  c->categories_ = std::move(content.Categories);
  c->tools_ = std::move(content.Tools);
  c->release_ = std::move(content.Release);
  return c;
}

std::shared_ptr<Catalog> Catalog::fallback() {
  catalog::Snapshot content;
  content.Version = 1;
  content.Categories = std::make_shared<const std::vector<Category>>(defaultCategories());
  return fromSnapshot(std::move(content));
}

Result<std::shared_ptr<Catalog>> Catalog::Load(const fs::path& path, bool seed) {
  auto text = readFile(path);
  if (!text) {
    // The file exists but could not be read: the error is returned and the file is left as it is.
    if (!fileIsMissing(path)) return text.error();
    catalog::Snapshot content;
    content.Version = 1;
    content.UpdatedAt = Timestamp::now();
    content.Categories = std::make_shared<const std::vector<Category>>(defaultCategories());
    content.Tools = std::make_shared<const std::vector<Tool>>(sampleTools());
    auto c = fromSnapshot(std::move(content), path);
    if (seed) {
      // Save stamps UpdatedAt again and creates the parent folder before writing.
      if (auto st = c->Save(); !st) return st.error();
    }
    return c;
  }

  auto parsed = parseCatalog(*text, 1);
  // This prefix takes an ASCII colon and a space, unlike the wrapped errors elsewhere.
  if (!parsed) return Error{"清单解析失败: " + parsed.error().message};
  // A parsed document is also validated; a file that parses but breaks the rules fails the load.
  if (auto st = parsed->Validate(); !st) return st.error();
  return fromSnapshot(std::move(*parsed), path);
}

catalog::Snapshot Catalog::snapshotLocked() const {
  catalog::Snapshot s;
  s.Version = version_;
  s.UpdatedAt = updatedAt_;
  s.Categories = categories_;
  s.Tools = tools_;
  s.Release = release_;
  return s;
}

Status Catalog::writeLocked() {
  // The whole current snapshot is serialized and written atomically with mode 0644.
  return writeFileAtomic(path_, serializeCatalog(snapshotLocked()), 0644);
}

Status Catalog::Save() {
  std::unique_lock lock(mu_);
  if (path_.empty()) return Error{"清单路径为空"};
  if (fs::path dir = path_.parent_path(); !dir.empty()) {
    if (auto st = makeDirs(dir); !st) return st;
  }
  updatedAt_ = Timestamp::now();
  return writeLocked();
}

Status Catalog::saveAfterChangeLocked() {
  if (auto st = snapshotLocked().Validate(); !st) return st;
  // Without a path a valid change is accepted and only kept in memory.
  if (path_.empty()) return {};
  updatedAt_ = Timestamp::now();
  return writeLocked();
}

std::vector<Tool> Catalog::List() const {
  std::shared_lock lock(mu_);
  auto tools = tools_;
  // A catalog with no tool list reads as an empty vector.
  return tools ? *tools : std::vector<Tool>{};
}

std::vector<Tool> Catalog::Visible() const {
  // Filtering works on List's copy, so it runs outside the lock and can move elements out of that
  // copy.
  std::vector<Tool> all = List();
  std::vector<Tool> shown;
  shown.reserve(all.size());
  for (auto& t : all) {
    if (t.IsVisible()) shown.push_back(std::move(t));
  }
  return shown;
}

std::optional<Tool> Catalog::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  if (auto tools = tools_) {
    for (const auto& t : *tools) {
      if (t.ID == id) return t;
    }
  }
  return std::nullopt;
}

std::optional<Category> Catalog::CategoryByName(std::string_view name) const {
  std::shared_lock lock(mu_);
  if (auto cats = categories_) {
    for (const auto& c : *cats) {
      if (c.Name == name) return c;
    }
  }
  return std::nullopt;
}

ReleasePtr Catalog::ReleaseInfo() const {
  std::shared_lock lock(mu_);
  return release_;
}

catalog::Snapshot Catalog::Snapshot() const {
  std::shared_lock lock(mu_);
  return snapshotLocked();
}

int64_t Catalog::Version() const {
  std::shared_lock lock(mu_);
  return version_;
}

Timestamp Catalog::UpdatedAt() const {
  std::shared_lock lock(mu_);
  return updatedAt_;
}

ToolList Catalog::Tools() const {
  std::shared_lock lock(mu_);
  return tools_;
}

CategoryList Catalog::Categories() const {
  // Only listMu_ is taken. This works because writers install a list only while they hold both
  // mutexes.
  std::lock_guard lock(listMu_);
  return categories_;
}

size_t Catalog::toolCount() const {
  std::lock_guard lock(listMu_);
  return tools_ ? tools_->size() : 0;
}

void Catalog::setCategoriesLocked(CategoryList list) {
  std::lock_guard lock(listMu_);
  categories_ = std::move(list);
}

void Catalog::setToolsLocked(ToolList list) {
  std::lock_guard lock(listMu_);
  tools_ = std::move(list);
}

Status Catalog::ReplaceAll(const catalog::Snapshot& other) {
  // Validation happens before the lock is taken, so a slow check does not block readers.
  if (auto st = other.Validate(); !st) return st;
  std::unique_lock lock(mu_);
  catalog::Snapshot next = other;
  next.Version = version_;
  // A published document's serial and expiry say nothing about the local copy.
  next.Serial = 0;
  next.Expires = {};
  // The new content is written before it is taken: a sync that cannot be saved must not leave
  // tools in memory that the automatic update acts on and the next start reverts.
  if (!path_.empty()) {
    // UpdatedAt is restamped only when a file is written; an in-memory catalog takes `other`'s
    // time.
    next.UpdatedAt = Timestamp::now();
    if (auto st = writeFileAtomic(path_, serializeCatalog(next), 0644); !st) return st;
  }
  setCategoriesLocked(next.Categories);
  setToolsLocked(next.Tools);
  updatedAt_ = next.UpdatedAt;
  release_ = next.Release;
  return {};
}

Status Catalog::Upsert(Tool tool) {
  // Visible is optional: only an absent value becomes true, while an explicit false is kept.
  if (!tool.Visible) tool.Visible = true;
  std::unique_lock lock(mu_);
  auto current = tools_;
  auto next = current ? std::make_shared<std::vector<Tool>>(*current) : std::make_shared<std::vector<Tool>>();
  bool replaced = false;
  // Only the first tool with the ID is replaced; later duplicates stay.
  for (auto& t : *next) {
    if (t.ID == tool.ID) {
      t = std::move(tool);
      replaced = true;
      break;
    }
  }
  if (!replaced) next->push_back(std::move(tool));
  setToolsLocked(std::move(next));
  return saveAfterChangeLocked();
}

Status Catalog::Remove(std::string_view id) {
  std::unique_lock lock(mu_);
  // An absent list stays absent; a present one stays present even when it ends up empty.
  if (auto current = tools_) {
    auto next = std::make_shared<std::vector<Tool>>();
    next->reserve(current->size());
    for (const auto& t : *current) {
      if (t.ID != id) next->push_back(t);
    }
    setToolsLocked(std::move(next));
  }
  // Removing an unknown ID still validates the content and writes the file.
  return saveAfterChangeLocked();
}

Status Catalog::SetCategories(std::vector<Category> categories) {
  std::unique_lock lock(mu_);
  setCategoriesLocked(std::make_shared<const std::vector<Category>>(std::move(categories)));
  return saveAfterChangeLocked();
}

std::string Catalog::EnsureCategory(std::string_view name) {
  const std::string trimmed(trimSpace(name));
  if (trimmed.empty()) return {};
  if (auto found = CategoryByName(trimmed)) return found->ID;

  std::unique_lock lock(mu_);
  // The first check ran under the shared lock through CategoryByName; this rereads the list under
  // the exclusive lock.
  auto current = categories_;
  // A concurrent call may have created it between the two locks.
  if (current) {
    for (const auto& c : *current) {
      if (c.Name == trimmed) return c.ID;
    }
  }
  auto next = current ? std::make_shared<std::vector<Category>>(*current) : std::make_shared<std::vector<Category>>();
  // n is used both for the ID and the Order: with 5 categories, the new one gets Order 6.
  const int64_t n = static_cast<int64_t>(next->size()) + 1;
  Category created{genCatID(trimmed, n), trimmed, "box", n};
  std::string id = created.ID;
  next->push_back(std::move(created));
  setCategoriesLocked(std::move(next));
  // The category exists in memory whether or not the file could take it.
  (void)saveAfterChangeLocked();
  return id;
}

Status Catalog::Validate() const {
  std::shared_lock lock(mu_);
  return snapshotLocked().Validate();
}

std::string catalogFingerprint(const Catalog* c) {
  if (!c) return {};
  return catalogFingerprint(c->Snapshot());
}

}  // namespace tamsel::catalog
