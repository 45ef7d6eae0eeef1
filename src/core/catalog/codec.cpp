#include "core/catalog/codec.h"

#include <memory>

namespace tamsel::catalog {
namespace {

Json stringList(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  Json arr = Json::array();
  for (const auto& s : *list) arr.push_back(s);
  return arr;
}

// A JSON array of texts; non-text elements read as empty texts. Other values leave `out` alone.
void readStringList(const JsonFields& f, std::string_view key, std::optional<std::vector<std::string>>& out) {
  f.each(key, [&](const Json& v) {
    if (!v.is_array()) return;
    std::vector<std::string> list;
    list.reserve(v.size());
    for (const auto& e : v) list.push_back(e.is_string() ? e.get<std::string>() : std::string());
    out = std::move(list);
  });
}

void readOptionalBool(const JsonFields& f, std::string_view key, std::optional<bool>& out) {
  f.each(key, [&](const Json& v) {
    if (v.is_boolean()) out = v.get<bool>();
  });
}

template <class T, class Decode>
void readList(const JsonFields& f, std::string_view key, std::shared_ptr<const std::vector<T>>& out, Decode decode) {
  f.each(key, [&](const Json& v) {
    if (!v.is_array()) return;
    auto list = std::make_shared<std::vector<T>>();
    list->reserve(v.size());
    for (const auto& e : v) list->push_back(decode(e));
    out = std::move(list);
  });
}

template <class T>
Json recordList(const std::shared_ptr<const std::vector<T>>& list) {
  if (!list) return nullptr;
  Json arr = Json::array();
  for (const auto& item : *list) arr.push_back(toJson(item));
  return arr;
}

}  // namespace

Json toJson(const Category& c) {
  Json j = Json::object();
  j["ID"] = c.ID;
  j["Name"] = c.Name;
  j["Icon"] = c.Icon;
  j["Order"] = c.Order;
  return j;
}

Json toJson(const PkgInfo& p) {
  Json j = Json::object();
  j["URL"] = p.URL;
  j["Size"] = p.Size;
  j["SHA256"] = p.SHA256;
  j["Archive"] = p.Archive;
  j["StripRoot"] = p.StripRoot;
  return j;
}

Json toJson(const Launch& l) {
  Json j = Json::object();
  j["Kind"] = l.Kind;
  j["Entry"] = l.Entry;
  j["Args"] = stringList(l.Args);
  j["WorkDir"] = l.WorkDir;
  j["RunAsAdmin"] = l.RunAsAdmin;
  j["SingleInstance"] = l.SingleInstance;
  j["RunPath"] = l.RunPath;
  j["RunName"] = l.RunName;
  j["MatchName"] = l.MatchName;
  j["OpenDirPath"] = l.OpenDirPath;
  return j;
}

Json toJson(const Tool& t) {
  Json j = Json::object();
  j["ID"] = t.ID;
  j["Name"] = t.Name;
  j["Version"] = t.Version;
  j["Category"] = t.Category;
  j["Desc"] = t.Desc;
  j["Tags"] = stringList(t.Tags);
  j["Icon"] = t.Icon;
  j["IconKind"] = t.IconKind;
  j["IconColor"] = t.IconColor;
  j["Author"] = t.Author;
  j["Homepage"] = t.Homepage;
  j["Pkg"] = toJson(t.Pkg);
  j["Launch"] = toJson(t.Launch);
  j["Visible"] = t.Visible ? Json(*t.Visible) : Json(nullptr);
  return j;
}

Json toJson(const Release& r) {
  Json j = Json::object();
  j["Version"] = r.Version;
  j["URL"] = r.URL;
  j["SHA256"] = r.SHA256;
  j["Size"] = r.Size;
  j["Notes"] = r.Notes;
  j["Force"] = r.Force;
  j["MinVersion"] = r.MinVersion;
  j["Channel"] = r.Channel;
  j["PublishedAt"] = r.PublishedAt;
  return j;
}

Json toJson(const Snapshot& s) {
  Json j = Json::object();
  j["Version"] = s.Version;
  j["UpdatedAt"] = s.UpdatedAt.text();
  j["Categories"] = recordList(s.Categories);
  j["Tools"] = recordList(s.Tools);
  j["Release"] = s.Release ? toJson(*s.Release) : Json(nullptr);
  return j;
}

namespace {

// Decoding onto an existing record: keys that match no field, and wrong-typed values, leave it as
// it was; several keys spelling one nested record's name all fill the same record.
void decodeOnto(const Json& j, Category& c) {
  JsonFields f(j);
  f.read("ID", c.ID);
  f.read("Name", c.Name);
  f.read("Icon", c.Icon);
  f.read("Order", c.Order);
}

void decodeOnto(const Json& j, PkgInfo& p) {
  JsonFields f(j);
  f.read("URL", p.URL);
  f.read("Size", p.Size);
  f.read("SHA256", p.SHA256);
  f.read("Archive", p.Archive);
  f.read("StripRoot", p.StripRoot);
}

void decodeOnto(const Json& j, Launch& l) {
  JsonFields f(j);
  f.read("Kind", l.Kind);
  f.read("Entry", l.Entry);
  readStringList(f, "Args", l.Args);
  f.read("WorkDir", l.WorkDir);
  f.read("RunAsAdmin", l.RunAsAdmin);
  f.read("SingleInstance", l.SingleInstance);
  f.read("RunPath", l.RunPath);
  f.read("RunName", l.RunName);
  f.read("MatchName", l.MatchName);
  f.read("OpenDirPath", l.OpenDirPath);
}

void decodeOnto(const Json& j, Tool& t) {
  JsonFields f(j);
  f.read("ID", t.ID);
  f.read("Name", t.Name);
  f.read("Version", t.Version);
  f.read("Category", t.Category);
  f.read("Desc", t.Desc);
  readStringList(f, "Tags", t.Tags);
  f.read("Icon", t.Icon);
  f.read("IconKind", t.IconKind);
  f.read("IconColor", t.IconColor);
  f.read("Author", t.Author);
  f.read("Homepage", t.Homepage);
  f.each("Pkg", [&](const Json& v) {
    if (v.is_object()) decodeOnto(v, t.Pkg);
  });
  f.each("Launch", [&](const Json& v) {
    if (v.is_object()) decodeOnto(v, t.Launch);
  });
  readOptionalBool(f, "Visible", t.Visible);
}

void decodeOnto(const Json& j, Release& r) {
  JsonFields f(j);
  f.read("Version", r.Version);
  f.read("URL", r.URL);
  f.read("SHA256", r.SHA256);
  f.read("Size", r.Size);
  f.read("Notes", r.Notes);
  f.read("Force", r.Force);
  f.read("MinVersion", r.MinVersion);
  f.read("Channel", r.Channel);
  f.read("PublishedAt", r.PublishedAt);
}

template <class T>
T fresh(const Json& j) {
  T value;
  decodeOnto(j, value);
  return value;
}

}  // namespace

Category categoryFromJson(const Json& j) { return fresh<Category>(j); }
PkgInfo pkgFromJson(const Json& j) { return fresh<PkgInfo>(j); }
Launch launchFromJson(const Json& j) { return fresh<Launch>(j); }
Tool toolFromJson(const Json& j) { return fresh<Tool>(j); }
Release releaseFromJson(const Json& j) { return fresh<Release>(j); }

Snapshot snapshotFromJson(const Json& j, int64_t missingVersion) {
  Snapshot s;
  s.Version = missingVersion;
  JsonFields f(j);
  f.read("Version", s.Version);
  f.each("UpdatedAt", [&](const Json& v) {
    if (!v.is_string()) return;
    if (auto ts = Timestamp::parse(v.get_ref<const std::string&>())) s.UpdatedAt = *ts;
  });
  readList(f, "Categories", s.Categories, fresh<Category>);
  readList(f, "Tools", s.Tools, fresh<Tool>);
  // Several keys spelling "Release" fill one record, as they would fill one nested object.
  std::optional<Release> release;
  f.each("Release", [&](const Json& v) {
    if (!v.is_object()) return;
    if (!release) release.emplace();
    decodeOnto(v, *release);
  });
  if (release) s.Release = std::make_shared<const Release>(std::move(*release));
  return s;
}

}  // namespace tamsel::catalog
