// The catalog's records: categories, tools with their package and start rules, the client release
// announcement, and the save time. Plain values, safe to copy and read from any thread; whoever
// shares one mutable value between threads guards it (the Catalog object does for its content).
//
// The file form keeps "absent" apart from "empty": an absent list, Visible flag or release is
// written as null, an empty list as []. The model keeps that difference (std::optional for lists
// inside a tool, null shared pointers for the catalog's own lists and release) so a file read and
// written again comes out byte for byte the same.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/timefmt.h"

namespace tamsel::catalog {

struct Category {
  std::string ID;
  std::string Name;
  std::string Icon;
  int64_t Order = 0;

  bool operator==(const Category&) const = default;
};

struct PkgInfo {
  std::string URL;
  int64_t Size = 0;
  std::string SHA256;
  std::string Archive;
  bool StripRoot = false;

  bool operator==(const PkgInfo&) const = default;
};

struct Launch {
  std::string Kind;
  std::string Entry;
  std::optional<std::vector<std::string>> Args;
  std::string WorkDir;
  bool RunAsAdmin = false;
  bool SingleInstance = false;
  std::string RunPath;
  std::string RunName;
  std::string MatchName;
  std::string OpenDirPath;

  // "installer" only for Kind exactly "installer" (no trimming, no case folding); else "app".
  std::string ResolvedKind() const;
  bool IsInstaller() const;
  // File name of an installer tool's program: the last segment of RunName, else of RunPath.
  std::string LocateName() const;
  // Search keyword for an installer tool's program: MatchName trimmed, else `fallback` trimmed.
  std::string MatchKeyword(std::string_view fallback) const;

  bool operator==(const Launch&) const = default;
};

struct Tool {
  std::string ID;
  std::string Name;
  std::string Version;
  std::string Category;
  std::string Desc;
  std::optional<std::vector<std::string>> Tags;
  std::string Icon;
  std::string IconKind;
  std::string IconColor;
  std::string Author;
  std::string Homepage;
  PkgInfo Pkg;
  catalog::Launch Launch;
  std::optional<bool> Visible;

  // Absent means shown.
  bool IsVisible() const { return Visible.value_or(true); }

  bool operator==(const Tool&) const = default;
};

struct Release {
  std::string Version;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  std::string Notes;
  bool Force = false;
  std::string MinVersion;
  std::string Channel;
  std::string PublishedAt;
  // Base64 Ed25519 signature of the package; optional, written only when present.
  std::string Signature;

  // The trimmed channel in lower case, "stable" when blank.
  std::string NormalizedChannel() const;
  // Version, URL and SHA256 are all non-blank.
  bool Usable() const;
  // First failing release rule, or success.
  Status Validate() const;

  bool operator==(const Release&) const = default;
};

// The same rules for "maybe no release": no release means channel "stable" and not usable.
std::string NormalizedChannel(const Release* release);
bool Usable(const Release* release);

// The catalog's save time as its file carries it: an instant plus the zone offset it was written
// with, so that a time read from a file is written back unchanged. The default value is the zero
// time, which the file spells "0001-01-01T00:00:00Z" (a document without the key reads as that).
struct Timestamp {
  std::optional<SystemTime> time;  // none for the zero time
  long offsetSeconds = 0;

  // Now in local time, whole seconds.
  static Timestamp now();
  // RFC 3339 text; none when it is malformed or outside the range a SystemTime holds.
  static std::optional<Timestamp> parse(std::string_view text);
  // RFC 3339 at the stored offset ("Z" for a zero offset), with the fraction of a second when the
  // instant has one.
  std::string text() const;
  bool isZero() const { return !time.has_value(); }

  bool operator==(const Timestamp&) const = default;
};

// Immutable lists shared between a catalog and everyone who read it: a change installs a new list
// and never touches one already handed out. A null pointer is an absent list.
using CategoryList = std::shared_ptr<const std::vector<Category>>;
using ToolList = std::shared_ptr<const std::vector<Tool>>;
using ReleasePtr = std::shared_ptr<const Release>;

// A catalog's content without its file path and lock: what a document decodes to, what a catalog
// hands out as a consistent view, and what replaces a catalog's content.
struct Snapshot {
  int64_t Version = 1;
  Timestamp UpdatedAt;
  // A signed document's serial (only ever grows from one signed document to the next) and the time
  // after which it no longer counts as current; 0 and the zero time when the document has none. They
  // belong to the published document: the local catalog does not keep them.
  int64_t Serial = 0;
  Timestamp Expires;
  CategoryList Categories;
  ToolList Tools;
  ReleasePtr Release;

  // First failing rule over the tools in order, then the release; success when all pass.
  Status Validate() const;
  size_t toolCount() const { return Tools ? Tools->size() : 0; }
};

// The last segment of a path written with "/" or "\" (trailing separators ignored); empty for a
// blank text and for "." and "..".
std::string lastPathSegment(std::string_view text);

// "12.4MB" → bytes. Upper-case GB, MB, KB suffixes; a leading decimal number, 0 when unreadable;
// truncated towards zero.
int64_t parseSize(std::string_view text);

// Category id from a display name: ASCII letters (lowered), digits and "-"; "cat<n>" when none.
std::string genCatID(std::string_view name, int64_t n);

}  // namespace tamsel::catalog
