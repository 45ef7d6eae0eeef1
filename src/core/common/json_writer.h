#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// Appends JSON text in the layout of dumpJson (pretty) or dumpJsonCompact, without building a tree:
// for large documents and hot results, where a tree's allocations dominate. One writer per text;
// not shared between threads.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(bool pretty) : pretty_(pretty) {}

  void open(char c) {
    out_.push_back(c);
    empty_.push_back(true);
  }
  void close(char c) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newline();
    out_.push_back(c);
  }
  void key(std::string_view name) {
    element();
    out_.push_back('"');
    out_.append(name);
    out_.append(pretty_ ? "\": " : "\":");
  }
  void element() {
    if (!empty_.back()) out_.push_back(',');
    empty_.back() = false;
    newline();
  }
  void text(std::string_view s);
  void number(int64_t n) { out_.append(std::to_string(n)); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void null() { out_.append("null"); }
  // Text that is already JSON (compact), placed as one value.
  void raw(std::string_view json) { out_.append(json); }

  void field(std::string_view name, std::string_view s) { key(name), text(s); }
  void field(std::string_view name, int64_t n) { key(name), number(n); }
  void field(std::string_view name, bool b) { key(name), boolean(b); }
  void field(std::string_view name, const std::optional<std::vector<std::string>>& list) {
    key(name);
    if (!list) return null();
    open('[');
    for (const auto& s : *list) element(), text(s);
    close(']');
  }

  std::string take() { return std::move(out_); }
  std::string& out() { return out_; }

 private:
  void newline() {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(empty_.size() * 2, ' ');
  }

  bool pretty_;
  std::string out_;
  std::vector<bool> empty_;
};

}  // namespace tamsel
