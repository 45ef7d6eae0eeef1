// Installed tools at run time, as the page sees and drives them: the tool list (catalog entries
// merged with their rows, processes and program paths), the categories, the running tools, and
// starting, stopping, removing a tool and opening its folder.
//
// Threads: any thread may call any member. The component keeps no state of its own: the store, the
// launcher and the locator hold it, each behind its own lock.
#pragma once

#include <string>
#include <vector>

#include "app/services.h"
#include "app/tool_view.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::store {
struct Installed;
}

namespace tamsel::app {

class Operations;
class Locator;
class InstallRequests;

class ToolRuntime {
 public:
  ToolRuntime(Services& services, Locator& locator, const InstallRequests& installs);
  ToolRuntime(const ToolRuntime&) = delete;
  ToolRuntime& operator=(const ToolRuntime&) = delete;

  // GetTools, GetToolTable, GetToolViews, GetCategories, GetRunning, LaunchTool, KillTool, UninstallTool, OpenToolDir.
  void bind(Operations& ops);

  std::string GetTools();  // encoded: the list is large and asked for often
  // The same list as a table, {"fields": [...], "rows": [[...], ...]}: the page's form of it.
  std::string GetToolTable();
  // The views of the given tools, in the order asked, each once; a tool no longer listed is left out.
  // What the page reads after a "tool:changed" that names the tools.
  std::string GetToolViews(const std::vector<std::string>& ids);
  Json GetCategories();
  Json GetRunning();
  Status LaunchTool(const std::string& id);
  Status KillTool(const std::string& id);
  Status UninstallTool(const std::string& id);
  Status OpenToolDir(const std::string& id);

 private:
  ToolView viewOf(const catalog::Tool& tool, const store::Installed* row, launcher::Manager* ln);
  // The view of every listed tool, in the list's order, each written by `write` (GetTools' and
  // GetToolTable's one walk over the catalog and the installed rows).
  void eachVisibleView(JsonTextWriter& w, void (ToolView::*write)(JsonTextWriter&) const);

  Services& services_;
  Locator& locator_;
  const InstallRequests& installs_;
};

}  // namespace tamsel::app
