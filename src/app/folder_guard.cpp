#include "app/folder_guard.h"

#include <vector>

#include "app/tool_paths.h"
#include "core/store/store.h"

namespace tamsel::app {
namespace fs = std::filesystem;

namespace {

// Links resolved where the path exists, so that two spellings of one folder compare equal.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return cleanPath(ec ? p : out);
}

// `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
  if (inner == outer) return true;
  return insideToolsDir(outer, inner);
}

}  // namespace

bool namedByOtherRecord(store::Store& store, std::string_view id, const fs::path& folder) {
  auto rows = store.All();
  if (!rows) return true;
  const fs::path doomed = resolved(folder);
  for (const store::Installed& row : *rows) {
    if (row.ToolID == id) continue;
    for (const std::string* named : {&row.InstallDir, &row.EntryPath, &row.RunPath, &row.PrevInstallDir, &row.PrevEntryPath}) {
      if (named->empty()) continue;
      const fs::path other = resolved(*named);
      if (within(other, doomed) || within(doomed, other)) return true;
    }
  }
  return false;
}

}  // namespace tamsel::app
