// The client's start at login for the current user, following the "开机自动启动" setting.
// Windows: the value "Tamsel" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// POSIX: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/tamsel.desktop (~/.config when the
// variable is unset or not absolute), written atomically.
// Safe from any thread; callers do not change it from two threads at once.
#pragma once

#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::platform {

// Registers `exePath` to start at login (replacing an entry that names another program) or removes
// the registration. Removing a registration that does not exist succeeds. Does nothing when the
// registration already matches.
Status setAutoStart(bool enabled, const std::string& exePath);

// Where the registration lives, for the log and for tests: the entry file, or the registry value.
std::string autoStartLocation();

}  // namespace tamsel::platform
