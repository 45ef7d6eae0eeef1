#include "platform/file_names.h"

namespace tamsel::platform {

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

}  // namespace tamsel::platform
