/*
 * Builds "op path: reason" text from an error code. The errno overload first wraps the number in
 * the generic category.
 */
#include "core/common/error.h"

#include <cstring>

namespace tamsel {

Error systemError(std::string_view op, std::string_view path, std::error_code ec) {
  std::string text;
  text.append(op);
  // An empty path gives "op: reason".
  if (!path.empty()) text.append(" ").append(path);
  text.append(": ").append(ec.message());
  return Error{std::move(text)};
}

Error systemError(std::string_view op, std::string_view path, int errnoValue) {
  return systemError(op, path, std::error_code(errnoValue, std::generic_category()));
}

}  // namespace tamsel
