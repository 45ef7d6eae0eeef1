#include "shell/engine_switches.h"

#include <algorithm>
#include <cctype>

namespace tamsel::shell {
namespace {
constexpr char kMarker[] = "--webEngineArgs";
}  // namespace

const std::vector<std::string>& engineSwitches() {
  static const std::vector<std::string> switches = {
      // The engine starts a second helper beside the sandboxed one, kept for launching processes
      // without a sandbox (a GPU process, some utility processes). This engine runs its GPU work in
      // the client process and the page needs no such helper; any process that would use it is
      // started directly instead.
      "--no-unsandboxed-zygote",
      // The script engine sized for memory rather than speed. What it measured is its effect on the
      // collector's memory reducer: after the page has been busy (a scroll through 1,000 tools),
      // the reducer checks every 8 s whether the page still allocates and only then runs its
      // shrinking full collections (90 and 70 ms of the renderer's main thread here), which came
      // 15-50 s after the last input, in the middle of an idle window. Sized for memory, the
      // reducer runs at its first check instead, within 10 s of the last input. Keystrokes and
      // the first render measured no slower at the loads seen (bench/frontend/README.md).
      "--js-flags=--optimize-for-size",
  };
  return switches;
}

std::vector<std::string> withEngineSwitches(const std::vector<std::string>& args, bool userVariableSet) {
  if (userVariableSet || args.empty()) return args;
  const auto& ours = engineSwitches();
  std::vector<std::string> out;
  out.reserve(args.size() + ours.size() + 1);
  // The engine matches the marker without regard to case.
  auto marker = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return std::equal(a.begin(), a.end(), kMarker, kMarker + sizeof(kMarker) - 1,
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
  });
  if (marker == args.end()) {
    out = args;
    out.emplace_back(kMarker);
    out.insert(out.end(), ours.begin(), ours.end());
    return out;
  }
  out.assign(args.begin(), marker + 1);
  out.insert(out.end(), ours.begin(), ours.end());
  out.insert(out.end(), marker + 1, args.end());
  return out;
}

}  // namespace tamsel::shell
