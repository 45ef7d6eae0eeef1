// Starting the client's executable anew after an update, independent of the running client.
#pragma once

#include <filesystem>

#include "core/common/error.h"

namespace tamsel::selfupdate {

// Starts exePath without arguments in its own folder as a detached process (its own session on
// POSIX) with the client's environment plus the restart marker the single-instance check honours,
// and returns at once. The error is the system's, when the start itself fails.
Status Restart(const std::filesystem::path& exePath);

}  // namespace tamsel::selfupdate
