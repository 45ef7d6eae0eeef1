#include "platform/file_names.h"

namespace tamsel::platform {

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() == b.native(); }

bool isFullPath(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::FILE* openFile(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace tamsel::platform
