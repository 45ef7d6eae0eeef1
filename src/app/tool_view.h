// One tool as the page sees it: the catalog entry merged with its installed and running state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/catalog.h"
#include "core/common/json.h"
#include "core/common/json_writer.h"

namespace tamsel::app {

struct ToolView {
  explicit ToolView(const catalog::Tool& entry) : tool(entry) {}

  const catalog::Tool& tool;  // the catalog entry, which outlives the view: a view is written at once
  bool Installed = false;
  std::string InstalledVersion;
  bool Running = false;
  bool HasUpdate = false;
  std::string InstallDir;
  int64_t UseCount = 0;
  int64_t SizeOnDisk = 0;
  std::string ProgramPath;
  std::string ProgramSource;  // how the program of a setup-type tool was found
  bool NeedLocate = false;
  // The user paused the tool's automatic update; the version an update replaced, kept on disk.
  bool Held = false;
  std::string PreviousVersion;
  int64_t PreviousSize = 0;

  // The view as it crosses the bridge: only what the page and the command line read, and a field
  // at its default (empty text, 0, false, no tags) left out, `Installed` excepted. A list of 1,000
  // tools is a third of the size it was with every catalog field written out, which is what the
  // page waits for at start-up and after every change.
  void write(JsonTextWriter& w) const;

  // The same view as one row of a table: every field's value in the order of rowFields(), 0 for a
  // field at its default. The page's whole list travels in this form, field names once instead of
  // once per tool, which takes a third off what crosses the bridge.
  void writeRow(JsonTextWriter& w) const;
  static const std::vector<std::string_view>& rowFields();
};

}  // namespace tamsel::app
