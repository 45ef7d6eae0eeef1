// One tool as the page sees it: the catalog entry merged with its installed and running state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/common/json.h"
#include "core/common/json_writer.h"

namespace tamsel::app {

struct ToolView {
  catalog::Tool tool;  // the fourteen catalog fields, copied
  bool Installed = false;
  std::string InstalledVersion;
  bool Running = false;
  bool HasUpdate = false;
  std::string InstallDir;
  int64_t UseCount = 0;
  std::string LastUsedAt;
  int64_t SizeOnDisk = 0;
  std::string ProgramPath;
  std::string ProgramSource;
  bool NeedLocate = false;
  // The user paused the tool's automatic update; the version an update replaced, kept on disk.
  bool Held = false;
  std::string PreviousVersion;
  int64_t PreviousSize = 0;

  void write(JsonTextWriter& w) const;
};

}  // namespace tamsel::app
