// The page and the client agree on every operation and event name: the client's table, what App
// registers, and the two tables of the page's bridge (frontend/src/bridge.ts).
#include "app/bridge_contract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/app.h"

namespace tamsel::test {
namespace {

template <size_t N>
std::set<std::string> asSet(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

// The member names of `export interface <name> { ... }` in the page's bridge: `Name:` or `'a:b':`.
std::set<std::string> interfaceKeys(const std::string& source, const std::string& name) {
  const std::string head = "export interface " + name + " {";
  const size_t begin = source.find(head);
  if (begin == std::string::npos) return {};
  const size_t end = source.find("\n}", begin);
  const std::string body = source.substr(begin + head.size(), end - begin - head.size());
  std::set<std::string> keys;
  static const std::regex member(R"(^\s*'?([A-Za-z:]+)'?\s*:)", std::regex::multiline);
  for (std::sregex_iterator it(body.begin(), body.end(), member), stop; it != stop; ++it) keys.insert((*it)[1]);
  return keys;
}

std::string pageBridge() {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/frontend/src/bridge.ts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BridgeContract, ClientRegistersExactlyTheContractsOperations) {
  app::App app;
  const std::vector<std::string> registered = app.operations();
  EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), asSet(app::bridge::kOperations));
  EXPECT_EQ(registered.size(), app::bridge::kOperations.size()) << "a name twice in the table";
}

TEST(BridgeContract, PageBridgeNamesTheSameOperationsAndEvents) {
  const std::string source = pageBridge();
  ASSERT_FALSE(source.empty()) << "frontend/src/bridge.ts not found under " << TAMSEL_SOURCE_DIR;
  EXPECT_EQ(interfaceKeys(source, "Operations"), asSet(app::bridge::kOperations));
  EXPECT_EQ(interfaceKeys(source, "Events"), asSet(app::bridge::kEvents));
}

}  // namespace
}  // namespace tamsel::test
