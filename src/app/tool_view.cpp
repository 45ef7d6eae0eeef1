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
void textIf(JsonTextWriter& w, std::string_view name, std::string_view s) {
  if (!s.empty()) w.field(name, s);
}
void numberIf(JsonTextWriter& w, std::string_view name, int64_t n) {
  if (n != 0) w.field(name, n);
}
void flagIf(JsonTextWriter& w, std::string_view name, bool b) {
  if (b) w.field(name, true);
}
}  // namespace

void ToolView::write(JsonTextWriter& w) const {
  w.open('{');
  w.field("ID", tool.ID);
  textIf(w, "Name", tool.Name);
  textIf(w, "Version", tool.Version);
  textIf(w, "Category", tool.Category);
  textIf(w, "Desc", tool.Desc);
  if (tool.Tags && !tool.Tags->empty()) w.field("Tags", tool.Tags);
  textIf(w, "Icon", tool.Icon);
  textIf(w, "IconKind", tool.IconKind);
  textIf(w, "IconColor", tool.IconColor);
  textIf(w, "Author", tool.Author);
  if (tool.Pkg.Size != 0) {
    w.key("Pkg");
    w.open('{');
    w.field("Size", tool.Pkg.Size);
    w.close('}');
  }
  const catalog::Launch& l = tool.Launch;
  if (!l.Kind.empty() || !l.Entry.empty() || !l.RunPath.empty() || !l.RunName.empty()) {
    w.key("Launch");
    w.open('{');
    textIf(w, "Kind", l.Kind);
    textIf(w, "Entry", l.Entry);
    textIf(w, "RunPath", l.RunPath);
    textIf(w, "RunName", l.RunName);
    w.close('}');
  }
  w.field("Installed", Installed);
  textIf(w, "InstalledVersion", InstalledVersion);
  flagIf(w, "Running", Running);
  flagIf(w, "HasUpdate", HasUpdate);
  textIf(w, "InstallDir", InstallDir);
  numberIf(w, "UseCount", UseCount);
  numberIf(w, "SizeOnDisk", SizeOnDisk);
  textIf(w, "ProgramPath", ProgramPath);
  textIf(w, "ProgramSource", ProgramSource);
  flagIf(w, "NeedLocate", NeedLocate);
  flagIf(w, "Held", Held);
  textIf(w, "PreviousVersion", PreviousVersion);
  numberIf(w, "PreviousSize", PreviousSize);
  w.close('}');
}

ToolView ToolRuntime::viewOf(const catalog::Tool& tool, const store::Installed* row, launcher::Manager* ln) {
  ToolView v;
  v.tool = tool;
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
    if (!tool.Launch.IsInstaller() && !row->PrevInstallDir.empty()) {
      v.PreviousVersion = row->PrevVersion;
      v.PreviousSize = row->PrevSizeBytes;
    }
  }
  if (tool.Launch.IsInstaller()) {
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

std::string ToolRuntime::GetTools() {
  std::map<std::string, store::Installed> rows;
  if (auto st = services_.store()) {
    if (auto all = st->Map(); all) rows = std::move(*all);
  }
  const auto cat = services_.catalog();
  const std::vector<catalog::Tool> tools = cat ? cat->Visible() : std::vector<catalog::Tool>{};
  launcher::Manager* ln = services_.launcher();

  JsonTextWriter w(false);
  w.out().reserve(tools.size() * 400);
  w.open('[');
  for (const auto& tool : tools) {
    auto row = rows.find(tool.ID);
    w.element();
    viewOf(tool, row == rows.end() ? nullptr : &row->second, ln).write(w);
  }
  w.close(']');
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
    if (!seen.insert(id).second) continue;
    auto tool = cat ? cat->Get(id) : std::nullopt;
    if (!tool || !tool->IsVisible()) continue;  // gone from the list: the page drops it
    std::optional<store::Installed> row;
    if (st) {
      if (auto found = st->Get(id); found) row = std::move(*found);
    }
    w.element();
    viewOf(*tool, row ? &*row : nullptr, ln).write(w);
  }
  w.close(']');
  return w.take();
}

}  // namespace tamsel::app
