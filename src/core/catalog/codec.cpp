/*
 * Turns catalog records into JSON objects field by field, keyed by the member names.
 * toJson(Snapshot) reaches the others through recordList. Absent optional lists and null list or
 * release pointers become JSON null rather than empty arrays, which keeps absent apart from empty.
 */
#include "core/catalog/codec.h"

#include <memory>

namespace tamsel::catalog {
namespace {

Json stringList(const std::optional<std::vector<std::string>>& list) {
  // An absent list writes null, while a present empty list writes [].
  if (!list) return nullptr;
  Json arr = Json::array();
  for (const auto& s : *list) arr.push_back(s);
  return arr;
}

template <class T>
Json recordList(const std::shared_ptr<const std::vector<T>>& list) {
  // Each item goes through the toJson overload for its type.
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
  // An absent Visible writes null, kept distinct from an explicit false.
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
  // An empty Signature is left out entirely rather than written as "".
  if (!r.Signature.empty()) j["Signature"] = r.Signature;
  return j;
}

Json toJson(const Snapshot& s) {
  Json j = Json::object();
  j["Version"] = s.Version;
  // UpdatedAt is written in Timestamp's text form.
  j["UpdatedAt"] = s.UpdatedAt.text();
  // A zero Serial and a zero Expires are omitted; ReplaceAll clears both, so a locally written
  // file carries neither.
  if (s.Serial != 0) j["Serial"] = s.Serial;
  if (!s.Expires.isZero()) j["Expires"] = s.Expires.text();
  j["Categories"] = recordList(s.Categories);
  j["Tools"] = recordList(s.Tools);
  j["Release"] = s.Release ? toJson(*s.Release) : Json(nullptr);
  return j;
}

}  // namespace tamsel::catalog
