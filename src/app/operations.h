// The dispatch table of the page's bound operations. Each component adds its own operations, bound
// to itself; App owns the table and answers the shell's calls from it.
//
// Threads: filled before start-up, read-only afterwards; calls come from any thread at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/json.h"

namespace tamsel::app {

// Positional arguments of a bound call; the page always sends an array.
class Args {
 public:
  Args(std::string_view op, const Json& args) : op_(op), args_(args) {}

  Status expect(size_t count) const;
  Result<std::string> text(size_t index) const;
  const Json& at(size_t index) const { return args_[index]; }

 private:
  std::string_view op_;
  const Json& args_;
};

// Results as the page receives them: compact JSON text.
std::string encoded(const Json& value);
Result<std::string> fromStatus(const Status& st);

class Operations {
 public:
  // Takes the call's arguments; returns the result as encoded JSON, or the rejection.
  using Handler = std::function<Result<std::string>(const Json& args)>;

  void add(std::string name, Handler handler);
  // An operation without arguments.
  void none(std::string name, std::function<Result<std::string>()> fn);
  // An operation with one text argument (a tool id, a path, a version).
  void text(std::string name, std::function<Result<std::string>(const std::string&)> fn);

  // Unknown names and faults inside an operation are rejections, never a crash or a silent wait.
  Result<std::string> call(std::string_view name, const Json& args) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Handler, std::less<>> table_;
};

}  // namespace tamsel::app
