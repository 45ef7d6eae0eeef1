/*
 * A reference decoder that reads an already parsed JSON tree into a Snapshot; tests compare the
 * event-driven parseCatalog against it. Small helpers each look up one field by a case-insensitive
 * key, skip nulls, check the value's type and store it. A wrong type throws TypeError carrying the
 * dotted, indexed field path, and decodeTree catches it and returns it as an Error. Nested records
 * (Pkg, Launch, Release) and lists (Categories, Tools) go through the same helpers, extending the
 * path at each level.
 */
#include "core/catalog/tree_decoder.h"

#include <fmt/format.h>

#include <functional>

#include "core/common/text.h"

namespace tamsel::catalog::oracle {
namespace {

// Thrown from inside the nested lambdas so that the first wrong value unwinds straight out to
// decodeTree, which turns it into an Error.
struct TypeError {
  std::string message;
};

// The message is 字段, the path, 应为 and the type word, matching the text the event decoder produces.
[[noreturn]] void fail(const std::string& path, std::string_view type) {
  throw TypeError{fmt::format("字段 {} 应为{}", path, type)};
}

// At the top level there is no leading dot, so Version stays Version while Tools[0] and Pkg give
// Tools[0].Pkg. The canonical name is used rather than the key as written, so a lower-case tools
// key is still reported as Tools.
std::string join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// Calls `fn(value, path)` for every non-null entry of `object` whose key spells `name`.
void each(const Json& object, const std::string& path, std::string_view name,
          const std::function<void(const Json&, const std::string&)>& fn) {
  // Every member is visited, so keys repeated under different casing each call fn in turn. A null
  // value is skipped, which leaves the destination as it was.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!equalFoldAscii(it.key(), name) || it.value().is_null()) continue;
    fn(it.value(), join(path, name));
  }
}

// When a key appears more than once, the last matching non-null value wins.
void text(const Json& o, const std::string& path, std::string_view name, std::string& out) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    if (!v.is_string()) fail(p, "文本");
    out = v.get<std::string>();
  });
}

void integer(const Json& o, const std::string& path, std::string_view name, int64_t& out) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    // The value is rejected whenever jsonToInt64 refuses it, and out receives whatever that call
    // writes.
    if (!jsonToInt64(v, out)) fail(p, "整数");
  });
}

void flag(const Json& o, const std::string& path, std::string_view name, bool& out) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    if (!v.is_boolean()) fail(p, "布尔值");
    out = v.get<bool>();
  });
}

// The list is built in full and then assigned, so a present [] gives an engaged empty optional
// while null leaves the optional empty. Element errors carry the index, as in Tags[1].
void texts(const Json& o, const std::string& path, std::string_view name, std::optional<std::vector<std::string>>& out) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    if (!v.is_array()) fail(p, "数组");
    std::vector<std::string> list;
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_string()) fail(fmt::format("{}[{}]", p, i), "文本");
      list.push_back(v[i].get<std::string>());
    }
    out = std::move(list);
  });
}

// fill runs on each matching object in turn and writes into the same destination, so Pkg and pkg
// merge into one record.
void record(const Json& o, const std::string& path, std::string_view name,
            const std::function<void(const Json&, const std::string&)>& fill) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    if (!v.is_object()) fail(p, "对象");
    fill(v, p);
  });
}

// Each matching key builds a fresh vector that replaces the previous one, so a later spelling does
// not append to an earlier list. Every element must be an object; a null element fails.
template <class T>
void list(const Json& o, const std::string& path, std::string_view name, std::shared_ptr<const std::vector<T>>& out,
          const std::function<void(const Json&, const std::string&, T&)>& fill) {
  each(o, path, name, [&](const Json& v, const std::string& p) {
    if (!v.is_array()) fail(p, "数组");
    auto items = std::make_shared<std::vector<T>>();
    for (size_t i = 0; i < v.size(); ++i) {
      const std::string ip = fmt::format("{}[{}]", p, i);
      if (!v[i].is_object()) fail(ip, "对象");
      // Each element is default-constructed in place and then filled, so fields not given keep
      // their defaults.
      fill(v[i], ip, items->emplace_back());
    }
    out = std::move(items);
  });
}

void fillCategory(const Json& j, const std::string& p, Category& c) {
  text(j, p, "ID", c.ID);
  text(j, p, "Name", c.Name);
  text(j, p, "Icon", c.Icon);
  integer(j, p, "Order", c.Order);
}

void fillTool(const Json& j, const std::string& p, Tool& t) {
  text(j, p, "ID", t.ID);
  text(j, p, "Name", t.Name);
  text(j, p, "Version", t.Version);
  text(j, p, "Category", t.Category);
  text(j, p, "Desc", t.Desc);
  texts(j, p, "Tags", t.Tags);
  text(j, p, "Icon", t.Icon);
  text(j, p, "IconKind", t.IconKind);
  text(j, p, "IconColor", t.IconColor);
  text(j, p, "Author", t.Author);
  text(j, p, "Homepage", t.Homepage);
  record(j, p, "Pkg", [&](const Json& v, const std::string& q) {
    text(v, q, "URL", t.Pkg.URL);
    integer(v, q, "Size", t.Pkg.Size);
    text(v, q, "SHA256", t.Pkg.SHA256);
    text(v, q, "Archive", t.Pkg.Archive);
    flag(v, q, "StripRoot", t.Pkg.StripRoot);
  });
  record(j, p, "Launch", [&](const Json& v, const std::string& q) {
    Launch& l = t.Launch;
    text(v, q, "Kind", l.Kind);
    text(v, q, "Entry", l.Entry);
    texts(v, q, "Args", l.Args);
    text(v, q, "WorkDir", l.WorkDir);
    flag(v, q, "RunAsAdmin", l.RunAsAdmin);
    flag(v, q, "SingleInstance", l.SingleInstance);
    text(v, q, "RunPath", l.RunPath);
    text(v, q, "RunName", l.RunName);
    text(v, q, "MatchName", l.MatchName);
    text(v, q, "OpenDirPath", l.OpenDirPath);
  });
  // Visible is an optional, so a missing or null value leaves it absent, which IsVisible reads as
  // shown.
  each(j, p, "Visible", [&](const Json& v, const std::string& q) {
    if (!v.is_boolean()) fail(q, "布尔值");
    t.Visible = v.get<bool>();
  });
}

}  // namespace

// A non-object document fails at once. Otherwise Version starts at the caller's default and is
// replaced only by a non-null Version member.
Result<Snapshot> decodeTree(const Json& j, int64_t missingVersion) {
  if (!j.is_object()) return Error{"JSON 文档不是对象"};
  Snapshot s;
  s.Version = missingVersion;
  try {
    // The tree visits fields in the record's order, the events in document order; both fail on
    // the first wrong value, so an error is only compared for documents with one wrong value.
    for (auto it = j.begin(); it != j.end(); ++it) {
      // Wrapping each member alone means the helpers, which scan a whole object, see only this
      // key. Top-level keys are therefore handled one by one in document order.
      const Json one = Json::object({{it.key(), it.value()}});
      integer(one, "", "Version", s.Version);
      each(one, "", "UpdatedAt", [&](const Json& v, const std::string& p) {
        if (!v.is_string()) fail(p, "文本");
        // Text that does not parse as a timestamp is not an error; the field keeps its earlier
        // value, zero if none.
        if (auto ts = Timestamp::parse(v.get<std::string>())) s.UpdatedAt = *ts;
      });
      integer(one, "", "Serial", s.Serial);
      each(one, "", "Expires", [&](const Json& v, const std::string& p) {
        if (!v.is_string()) fail(p, "文本");
        if (auto ts = Timestamp::parse(v.get<std::string>())) s.Expires = *ts;
      });
      list<Category>(one, "", "Categories", s.Categories, fillCategory);
      list<Tool>(one, "", "Tools", s.Tools, fillTool);
      // Starting from a copy of any Release already read lets a second spelling of the key add
      // fields to the same record instead of starting over.
      std::optional<Release> release;
      if (s.Release) release = *s.Release;
      record(one, "", "Release", [&](const Json& v, const std::string& p) {
        if (!release) release.emplace();
        Release& r = *release;
        text(v, p, "Version", r.Version);
        text(v, p, "URL", r.URL);
        text(v, p, "SHA256", r.SHA256);
        integer(v, p, "Size", r.Size);
        text(v, p, "Notes", r.Notes);
        flag(v, p, "Force", r.Force);
        text(v, p, "MinVersion", r.MinVersion);
        text(v, p, "Channel", r.Channel);
        text(v, p, "PublishedAt", r.PublishedAt);
      });
      // Release is held as a pointer to const, so the merged record is installed as a new shared
      // object rather than edited in place.
      if (release) s.Release = std::make_shared<const Release>(std::move(*release));
    }
  } catch (const TypeError& e) {
    return Error{e.message};
  }
  return s;
}

}  // namespace tamsel::catalog::oracle
