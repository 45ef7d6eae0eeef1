// Opening a folder in the desktop's file manager. Returns once the file manager has been started;
// does not wait for it.
#pragma once

#include <string>

#include "core/common/error.h"

namespace tamsel::platform {

Status openInFileManager(const std::string& folder);

}  // namespace tamsel::platform
