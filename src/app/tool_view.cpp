// ToolRuntime::GetTools and GetToolViews: the catalog's visible tools merged with the installed-state rows,
// running processes and found programs.
#include "app/tool_view.h"

#include <set>

#include "core/common/json_writer.h"

#include "app/locator.h"
#include "app/tool_runtime.h"
#include "core/launcher/launcher.h"
#include "core/selfupdate/version.h"
#include "core/store/store.h"

namespace tamsel::app {

namespace {
// The package part a view carries: its size alone.
struct PkgSize {
  int64_t Size = 0;
};

// Every field of a view, in the one order both forms follow: `visit(name, value)` for each.
template <class Visit>
void eachField(const ToolView& v, Visit&& visit) {
  // Both `write` and `writeRow` and `rowFields` walk this one sequence. A field added here
  // therefore appears in all three, and each row's columns stay aligned with the names in
  // `fields`.
  const catalog::Tool& t = v.tool;
  visit("ID", std::string_view(t.ID));
  visit("Name", std::string_view(t.Name));
  visit("Version", std::string_view(t.Version));
  visit("Category", std::string_view(t.Category));
  visit("Desc", std::string_view(t.Desc));
  visit("Tags", t.Tags);
  visit("Icon", std::string_view(t.Icon));
  visit("IconKind", std::string_view(t.IconKind));
  visit("IconColor", std::string_view(t.IconColor));
  visit("Author", std::string_view(t.Author));
  visit("Pkg", PkgSize{t.Pkg.Size});
  visit("Launch", t.Launch);
  visit("Installed", v.Installed);
  visit("InstalledVersion", std::string_view(v.InstalledVersion));
  visit("Running", v.Running);
  visit("HasUpdate", v.HasUpdate);
  visit("InstallDir", std::string_view(v.InstallDir));
  visit("UseCount", v.UseCount);
  visit("SizeOnDisk", v.SizeOnDisk);
  visit("ProgramPath", std::string_view(v.ProgramPath));
  visit("ProgramSource", std::string_view(v.ProgramSource));
  visit("NeedLocate", v.NeedLocate);
  visit("Held", v.Held);
  visit("PreviousVersion", std::string_view(v.PreviousVersion));
  visit("PreviousSize", v.PreviousSize);
}

// These overloads decide both what `write` omits and where `writeRow` puts 0. Tags count as
// default when absent or empty.
bool atDefault(std::string_view s) { return s.empty(); }
bool atDefault(int64_t n) { return n == 0; }
bool atDefault(bool b) { return !b; }
bool atDefault(const std::optional<std::vector<std::string>>& tags) { return !tags || tags->empty(); }
bool atDefault(PkgSize p) { return p.Size == 0; }
// A Launch is at its default only when all four texts are empty.
bool atDefault(const catalog::Launch& l) {
  return l.Kind.empty() && l.Entry.empty() && l.RunPath.empty() && l.RunName.empty();
}

void value(JsonTextWriter& w, std::string_view s) { w.text(s); }
void value(JsonTextWriter& w, int64_t n) { w.number(n); }
void value(JsonTextWriter& w, bool b) { w.boolean(b); }
// Only reached when `atDefault` is false, so `tags` always holds a value here.
void value(JsonTextWriter& w, const std::optional<std::vector<std::string>>& tags) {
  w.open('[');
  for (const auto& s : *tags) w.element(), w.text(s);
  w.close(']');
}
void value(JsonTextWriter& w, PkgSize p) {
  w.open('{');
  w.field("Size", p.Size);
  w.close('}');
}
// Only non-empty texts are written: a launch with just `Entry` set becomes {"Entry": ...}.
void value(JsonTextWriter& w, const catalog::Launch& l) {
  w.open('{');
  for (auto [name, text] : {std::pair<std::string_view, std::string_view>{"Kind", l.Kind},
                            {"Entry", l.Entry},
                            {"RunPath", l.RunPath},
                            {"RunName", l.RunName}}) {
    if (!text.empty()) w.field(name, text);
  }
  w.close('}');
}
}  // namespace

void ToolView::write(JsonTextWriter& w) const {
  w.open('{');
  eachField(*this, [&](std::string_view name, const auto& v) {
    // `ID` and `Installed` are always written, so every object carries its id and a false
    // `Installed` is explicit.
    if (atDefault(v) && name != "ID" && name != "Installed") return;
    w.key(name);
    value(w, v);
  });
  w.close('}');
}

void ToolView::writeRow(JsonTextWriter& w) const {
  w.open('[');
  eachField(*this, [&](std::string_view, const auto& v) {
    w.element();
    // In a row every default becomes 0 whatever its type, so an empty Version, a false Running and
    // missing Tags all arrive as 0.
    if (atDefault(v)) {
      w.number(0);
    } else {
      value(w, v);
    }
  });
  w.close(']');
}

const std::vector<std::string_view>& ToolView::rowFields() {
  // Computed once, from a view of an empty catalog entry; only the names are kept, and a
  // function-local static is initialised once even under concurrent calls.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    const catalog::Tool none;
    eachField(ToolView{none}, [&](std::string_view name, const auto&) { out.push_back(name); });
    return out;
  }();
  return names;
}

// The row supplies the installed fields first. For setup-type tools the locator's result then
// overrides `Installed`, the version and `HasUpdate`.
ToolView ToolRuntime::viewOf(const catalog::Tool& tool, const store::Installed* row, launcher::Manager* ln) {
  ToolView v{tool};
  if (row) {
    v.Installed = true;
    v.InstalledVersion = row->Version;
    v.InstallDir = row->InstallDir;
    v.UseCount = row->UseCount;
    v.SizeOnDisk = row->SizeBytes;
    // Offered whenever the catalog names another release, older ones included; "1.2" and
    // "1.2.0" are the same one.
    v.HasUpdate = !selfupdate::sameVersion(row->Version, tool.Version);
    v.Held = row->Hold;
    // A previous version is offered only for non-setup tools whose earlier folder is still
    // recorded.
    if (!tool.Launch.IsInstaller() && !row->PrevInstallDir.empty()) {
      v.PreviousVersion = row->PrevVersion;
      v.PreviousSize = row->PrevSizeBytes;
    }
  }
  if (tool.Launch.IsInstaller()) {
    // A found program marks the tool installed even with no row. The row's version is kept when
    // known; otherwise the catalog version is copied, so no update is shown.
    if (auto program = locator_.installerProgram(tool)) {
      v.ProgramPath = program->path;
      v.ProgramSource = program->source;
      v.Installed = true;
      if (!v.InstalledVersion.empty()) {
        v.HasUpdate = !selfupdate::sameVersion(v.InstalledVersion, tool.Version);
      } else {
        v.InstalledVersion = tool.Version;
      }
    } else {
      // With no program found the tool shows as not installed even when a row exists. `NeedLocate`
      // is set only when a row exists, and a background search is scheduled when the launch names
      // something to locate.
      v.Installed = false;
      v.InstalledVersion.clear();
      v.HasUpdate = false;
      v.NeedLocate = row != nullptr;
      if (!tool.Launch.LocateName().empty()) locator_.scheduleFind(tool);
    }
  }
  v.Running = ln && ln->IsRunning(tool.ID);
  return v;
}

void ToolRuntime::eachVisibleView(JsonTextWriter& w, void (ToolView::*write)(JsonTextWriter&) const) {
  // The rows are copied once into a local map, so each visible tool costs one lookup instead of
  // one store call. A missing store or a failed Map leaves every tool uninstalled.
  std::map<std::string, store::Installed> rows;
  if (auto st = services_.store()) {
    if (auto all = st->Map(); all) rows = std::move(*all);
  }
  const auto cat = services_.catalog();
  // The catalog's own list, shared and never changed in place: no copy of 1,000 tools per call.
  const catalog::ToolList tools = cat ? cat->Tools() : nullptr;
  launcher::Manager* ln = services_.launcher();
  w.open('[');
  // With no catalog the output is an empty array; `close` is void, so returning it just ends the
  // method.
  if (!tools) return w.close(']');
  // About 400 bytes per catalog entry, hidden ones included, are reserved as a size guess so the
  // buffer rarely grows while writing.
  w.out().reserve(w.out().size() + tools->size() * 400);
  for (const auto& tool : *tools) {
    // Hidden tools are left out even when installed, though `updatable` still updates them.
    if (!tool.IsVisible()) continue;
    auto row = rows.find(tool.ID);
    w.element();
    (viewOf(tool, row == rows.end() ? nullptr : &row->second, ln).*write)(w);
  }
  w.close(']');
}

std::string ToolRuntime::GetTools() {
  JsonTextWriter w(false);
  eachVisibleView(w, &ToolView::write);
  return w.take();
}

// Yields {"fields": [...], "rows": [...]}, where the names and each row's values come from the
// same field order.
std::string ToolRuntime::GetToolTable() {
  JsonTextWriter w(false);
  w.open('{');
  w.key("fields");
  w.open('[');
  for (std::string_view name : ToolView::rowFields()) w.element(), w.text(name);
  w.close(']');
  w.key("rows");
  eachVisibleView(w, &ToolView::writeRow);
  w.close('}');
  return w.take();
}

std::string ToolRuntime::GetToolViews(const std::vector<std::string>& ids) {
  const auto cat = services_.catalog();
  auto st = services_.store();
  launcher::Manager* ln = services_.launcher();
  JsonTextWriter w(false);
  w.open('[');
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    // `seen` holds views of the caller's strings, which live through the loop; a repeated id is
    // written once, at its first place.
    if (!seen.insert(id).second) continue;
    auto tool = cat ? cat->Get(id) : std::nullopt;
    if (!tool || !tool->IsVisible()) continue;  // gone from the list: the page drops it
    std::optional<store::Installed> row;
    if (st) {
      // Reads one row per id instead of the whole map, since only a few tools are asked for.
      if (auto found = st->Get(id); found) row = std::move(*found);
    }
    w.element();
    viewOf(*tool, row ? &*row : nullptr, ln).write(w);
  }
  w.close(']');
  return w.take();
}

}  // namespace tamsel::app
