// The names the page and the client share: every bound operation and every event. The page keeps
// the same lists in frontend/src/bridge.ts; tests/app/bridge_contract_test.cpp fails when the two,
// or these and what the client registers and emits, differ. docs/bridge.md describes each one.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace tamsel::app::bridge {

inline constexpr auto kOperations = std::to_array<std::string_view>({
    "GetTools",          "GetCategories",     "GetRunning",     "GetConfig",        "SaveConfig",
    "AppInfo",           "PickDataDir",       "SetDataDir",     "SyncCatalog",      "CheckCatalogUpdate",
    "InstallTool",       "CancelInstall",     "RollbackTool",   "SetUpdateHold",    "LaunchTool",
    "KillTool",          "UninstallTool",     "OpenToolDir",    "LocateToolProgram", "SetToolProgram",
    "ClearToolProgram",  "PickToolProgram",   "AppUpdaterState", "CheckAppUpdate",  "SkipAppVersion",
    "ClearSkipAppVersion", "RestartApp",      "ShowMainWindow", "MinimizeToTray",   "QuitApp",
    "GetToolViews",      "GetToolTable",
    "ExportInstalledTools", "ImportInstalledTools",
    "TestProxy",         "ProxyPasswordState",
});

inline constexpr auto kEvents = std::to_array<std::string_view>({
    "tool:progress", "tool:changed",   "tool:exited",     "tool:autoupdate", "ui:changed",
    "ui:notice",     "catalog:synced", "catalog:updated", "app:update",      "ui:open",
});

inline constexpr bool isEvent(std::string_view name) {
  return std::find(kEvents.begin(), kEvents.end(), name) != kEvents.end();
}

}  // namespace tamsel::app::bridge
