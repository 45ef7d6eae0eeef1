// Settings editing from the page: which keys SaveConfig accepts, how each value is screened, and
// the facts AppInfo shows. Pure functions over a settings record; the App applies their outcome
// (download manager, events, save, sync loop, compact mode, automatic update).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "core/common/json.h"
#include "core/config/config.h"

namespace tamsel::catalog {
class Catalog;
}

namespace tamsel::app {

// What one SaveConfig call changed that needs more than the record itself.
struct SettingsChange {
  // The automatic update of installed tools went from off to on (disableAutoUpdate true → false).
  bool autoUpdateReenabled = false;
};

// Applies the page's values to `cfg` in the fixed key order, each screened by its own rule; every
// other key (dataDir, catalogUrl, appSkipVersion included) is ignored. Keys are matched exactly.
SettingsChange screenSettings(config::Config& cfg, const Json& values);

// Why the proxy settings of `cfg` (as a save would leave them) cannot be taken, as the user is told;
// nothing when they can. Only a manual proxy needs an address.
std::optional<Error> proxySettingsProblem(const config::Config& cfg);

// The AppInfo map for the current settings, folders and catalog (which may be absent).
Json appInfo(const config::Config& cfg, const config::Layout& layout, const catalog::Catalog* cat);

}  // namespace tamsel::app
