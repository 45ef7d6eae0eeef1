/*
 * Keeps bound operations in a name-sorted map and answers calls from it. none() and text() wrap a
 * plain function in a handler that first checks the argument count and types, and turns a mismatch
 * into a rejection naming the operation. call() turns an unknown name or a thrown exception into a
 * rejection as well.
 */
#include "app/operations.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tamsel::app {

Status Args::expect(size_t count) const {
  // Arguments that are not an array count as zero, so an operation without arguments accepts them
  // and any other rejects them.
  size_t got = args_.is_array() ? args_.size() : 0;
  if (got != count) return Error{fmt::format("参数错误：{} 需要 {} 个参数，收到 {} 个", op_, count, got)};
  return {};
}

Result<std::string> Args::text(size_t index) const {
  const Json& v = args_[index];
  // The message counts arguments from one. Callers run expect() first, so `index` lies inside the
  // array.
  if (!v.is_string()) return Error{fmt::format("参数错误：{} 的第 {} 个参数应为文本", op_, index + 1)};
  return v.get<std::string>();
}

std::string encoded(const Json& value) { return dumpJsonCompact(value); }

Result<std::string> fromStatus(const Status& st) {
  if (!st) return st.error();
  // Success becomes the JSON literal null, the page's result for an operation that returns
  // nothing.
  return std::string("null");
}

void Operations::add(std::string name, Handler handler) {
  // Two components claiming one name is a wiring fault, found by the first test that builds an App.
  if (!table_.emplace(name, std::move(handler)).second) throw std::logic_error("operation bound twice: " + name);
}

void Operations::none(std::string name, std::function<Result<std::string>()> fn) {
  // The handler keeps its own copy of `name`, which the Args built on each call view for as long
  // as the call lasts.
  add(name, [name, fn = std::move(fn)](const Json& args) -> Result<std::string> {
    if (auto st = Args(name, args).expect(0); !st) return st.error();
    return fn();
  });
}

void Operations::text(std::string name, std::function<Result<std::string>(const std::string&)> fn) {
  add(name, [name, fn = std::move(fn)](const Json& args) -> Result<std::string> {
    Args a(name, args);
    if (auto st = a.expect(1); !st) return st.error();
    auto value = a.text(0);
    if (!value) return value.error();
    return fn(*value);
  });
}

Result<std::string> Operations::call(std::string_view name, const Json& args) const {
  auto it = table_.find(name);
  if (it == table_.end()) return Error{fmt::format("未知操作：{}", name)};
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    // A fault inside an operation rejects the call instead of leaving the page waiting.
    return Error{fmt::format("{}：内部错误 {}", name, e.what())};
  }
}

std::vector<std::string> Operations::names() const {
  std::vector<std::string> names;
  names.reserve(table_.size());
  // The map is sorted, so the names come back in alphabetical order.
  for (const auto& [name, _] : table_) names.push_back(name);
  return names;
}

}  // namespace tamsel::app
