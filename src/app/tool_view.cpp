// ToolRuntime::GetTools: the catalog's visible tools merged with the installed-state rows and running processes.
#include "app/tool_view.h"

#include "core/common/json_writer.h"

#include "app/locator.h"
#include "app/tool_runtime.h"
#include "core/launcher/launcher.h"
#include "core/selfupdate/version.h"
#include "core/store/store.h"

namespace tamsel::app {

void ToolView::write(JsonTextWriter& w) const {
  w.open('{');
  catalog::writeToolFields(w, tool);
  w.field("Installed", Installed);
  w.field("InstalledVersion", InstalledVersion);
  w.field("Running", Running);
  w.field("HasUpdate", HasUpdate);
  w.field("InstallDir", InstallDir);
  w.field("UseCount", UseCount);
  w.field("LastUsedAt", LastUsedAt);
  w.field("SizeOnDisk", SizeOnDisk);
  w.field("ProgramPath", ProgramPath);
  w.field("ProgramSource", ProgramSource);
  w.field("NeedLocate", NeedLocate);
  w.field("Held", Held);
  w.field("PreviousVersion", PreviousVersion);
  w.field("PreviousSize", PreviousSize);
  w.close('}');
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
  w.out().reserve(tools.size() * 900);
  w.open('[');
  for (const auto& tool : tools) {
    ToolView v;
    v.tool = tool;
    auto row = rows.find(tool.ID);
    const bool hasRow = row != rows.end();
    if (hasRow) {
      v.Installed = true;
      v.InstalledVersion = row->second.Version;
      v.InstallDir = row->second.InstallDir;
      v.UseCount = row->second.UseCount;
      v.LastUsedAt = row->second.LastUsedAt;
      v.SizeOnDisk = row->second.SizeBytes;
      // Offered whenever the catalog names another release, older ones included; "1.2" and
      // "1.2.0" are the same one.
      v.HasUpdate = !selfupdate::sameVersion(row->second.Version, tool.Version);
      v.Held = row->second.Hold;
      if (!tool.Launch.IsInstaller() && !row->second.PrevInstallDir.empty()) {
        v.PreviousVersion = row->second.PrevVersion;
        v.PreviousSize = row->second.PrevSizeBytes;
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
        v.NeedLocate = hasRow;
        if (!tool.Launch.LocateName().empty()) locator_.scheduleFind(tool);
      }
    }
    v.Running = ln && ln->IsRunning(tool.ID);
    w.element();
    v.write(w);
  }
  w.close(']');
  return w.take();
}

}  // namespace tamsel::app
