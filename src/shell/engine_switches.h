// The web engine's own switches the client starts with. Each one stays only because it measured a
// gain on the client's own page (bench/frontend/README.md, "Engine switches and the idle minute");
// see docs/shell.md, "Engine switches", for what each does.
//
// The engine reads its switches from the arguments after a "--webEngineArgs" marker, or, when the
// variable QTWEBENGINE_CHROMIUM_FLAGS is set, from that variable alone. A user who sets the variable
// is in charge of every switch, so the client then adds none; switches the user gives after their own
// marker on the command line come after the client's and win where they differ.
#pragma once

#include <string>
#include <vector>

namespace tamsel::shell {

// The client's switches, in the engine's command-line form.
const std::vector<std::string>& engineSwitches();

// The arguments to make the application object with: `args` (the program first) with the client's
// switches added after the marker (a marker is added when there is none, inserted right after the
// user's when there is one). `args` unchanged when the user's variable is set.
std::vector<std::string> withEngineSwitches(const std::vector<std::string>& args, bool userVariableSet);

}  // namespace tamsel::shell
