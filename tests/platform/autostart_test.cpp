// The start at login as an XDG autostart entry: where it is written, what its Exec line says for
// awkward program paths, and that switching it off removes it.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Returns the value of the entry's Exec line: `at` points at the newline before "Exec=", so the
// value starts six characters later and runs to the next newline, or to the end when none follows;
// with no Exec line the result is empty.
std::string execLine(const std::string& entry) {
  const size_t at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  return entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
}

// Expected values are as the file stores them: the program is wrapped in double quotes, a percent
// sign is doubled, a double quote, dollar sign or backtick gets two backslashes before it, a
// backslash becomes four, and spaces and non-ASCII text stay as they are.
TEST(AutoStart, ExecQuotesTheProgramAsOneArgument) {
  TempDir home;
  // Pointing XDG_CONFIG_HOME at the temporary folder puts the entry at autostart/tamsel.desktop
  // inside it, which is where `home.read` looks.
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  struct Case {
    const char* exe;
    const char* exec;  // as it stands in the file
  };
  const Case cases[] = {
      {"/opt/tamsel/tamsel", R"("/opt/tamsel/tamsel")"},
      {"/opt/My Tools/tamsel", R"("/opt/My Tools/tamsel")"},
      {"/opt/100%/tamsel", R"("/opt/100%%/tamsel")"},
      {"/opt/a\"b/$HOME/`x`", R"("/opt/a\\"b/\\$HOME/\\`x\\`")"},
      {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
      {"/opt/工具箱/tamsel", R"("/opt/工具箱/tamsel")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    // Each case writes the same entry again, so the checks below see only the current program's
    // line.
    ASSERT_TRUE(setAutoStart(true, c.exe));
    const std::string entry = home.read("autostart/tamsel.desktop");
    // rfind with position 0 only matches at the start, so this requires the group header to be the
    // first line.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(execLine(entry), c.exec);
  }
}

TEST(AutoStart, LocationOnAndOff) {
  TempDir home;
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // none: unset
    fs::path expected;
  };
  // An absolute XDG_CONFIG_HOME is used as given; an unset or relative one falls back to
  // $HOME/.config.
  const Case cases[] = {
      {"XDG_CONFIG_HOME", (home / "cfg").string(), home / "cfg/autostart/tamsel.desktop"},
      {"unset: ~/.config", std::nullopt, home / "h/.config/autostart/tamsel.desktop"},
      {"relative: ~/.config", "relative/cfg", home / "h/.config/autostart/tamsel.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null value unsets the variable for this case.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? c.xdg->c_str() : nullptr);
    ScopedEnv h("HOME", (home / "h").c_str());
    EXPECT_EQ(fs::path(autoStartLocation()), c.expected);
    ASSERT_TRUE(setAutoStart(true, "/opt/tamsel"));
    EXPECT_TRUE(fs::is_regular_file(c.expected));
    // The entry must end up 0644, readable by all but writable only by the owner.
    EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(setAutoStart(false, "/opt/tamsel"));
    EXPECT_FALSE(fs::exists(c.expected));
    // Removing what is not there is no error.
    EXPECT_TRUE(setAutoStart(false, "/opt/tamsel"));
  }
}

TEST(AutoStart, PathsThatCannotBeRegistered) {
  TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", home.path().c_str());
  // An empty path and one containing a newline, which would end the Exec line early, are both
  // refused without writing an entry.
  for (const char* exe : {"", "/opt/two\nlines"}) {
    SCOPED_TRACE(exe);
    EXPECT_FALSE(setAutoStart(true, exe));
    EXPECT_FALSE(fs::exists(home / "autostart/tamsel.desktop"));
  }
}

}  // namespace
}  // namespace tamsel::platform
