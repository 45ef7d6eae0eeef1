/*
 * Tests for appfind's Finder and its helpers, run against temporary folder trees and a
 * FakeUninstallSource in place of the system's uninstall entries. FinderTest builds each Finder
 * through finder(), which keeps the newest fake in source_ so a test can count label calls and
 * group reads afterwards, and query() builds a Query whose roots default to an empty folder. The
 * asserted scores follow one scheme: known folders 0, root hits 30 plus folder depth, icon 10,
 * install location 12, beside the uninstaller 18, with 20 taken off for a keyword match and 25
 * added when an entry's display name misses a non-empty keyword. Free tests cover path cleaning,
 * root labels, search roots and desktop-entry reading, setting environment variables through
 * ScopedEnv.
 */
#include "core/appfind/appfind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "support/fake_uninstall.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using appfind::Finder;
using appfind::Query;
using appfind::Result;
using appfind::UninstallEntry;

// A deadline one hour ahead, so collectInDir calls given it are not cut short by time.
const appfind::TimePoint kFar = std::chrono::steady_clock::now() + 1h;

// Keeps only the paths, in ranking order, so a whole ranking compares in one EXPECT_EQ.
std::vector<std::string> paths(const std::vector<Result>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.Path);
  return out;
}

// Gives each test its own TempDir plus helpers that create files and folders in it and build
// Finders and Queries over it.
class FinderTest : public ::testing::Test {
 protected:
  // Creates an (empty) file below the temporary folder and returns its full path.
  std::string file(const std::string& rel) { return dir_.write(rel, "x").string(); }
  // Creates the folder with any missing parents and returns its full path; roots and known folders
  // passed to the finder are made this way so they exist.
  std::string sub(const std::string& rel) {
    fs::create_directories(dir_ / rel);
    return (dir_ / rel).string();
  }
  // Each call replaces source_, so after a second Finder is built the counters in source_ belong
  // to the new one, not the first.
  Finder finder(std::vector<FakeUninstallSource::Group> groups = {}) {
    source_ = std::make_shared<FakeUninstallSource>(std::move(groups));
    return Finder(source_);
  }
  // A query that walks only the given roots, never the machine's own folders.
  Query query(std::string name, std::string keyword = "", std::vector<std::string> roots = {}) {
    Query q;
    q.name = std::move(name);
    q.keyword = std::move(keyword);
    // The fallback root is an empty folder, so a query built without roots gets no root hits and
    // only known folders and entries can answer.
    q.roots = roots.empty() ? std::vector<std::string>{sub("empty-root")} : std::move(roots);
    return q;
  }

  // Every file, root and known folder of a test lives below this folder.
  TempDir dir_;
  std::shared_ptr<FakeUninstallSource> source_;
};

// Blank and whitespace-only names end the search before anything is read: an entry icon and a root
// both hold app.exe, yet the results are empty and the fake records no label call and no read of
// group 0.
TEST_F(FinderTest, BlankNameReturnsNothingWithoutAskingTheSource) {
  file("root/app.exe");
  Finder f = finder({{"reg", {{"App", "", file("icon/app.exe"), ""}}}});
  for (const char* name : {"", "   ", "\t"}) {
    Query q = query(name, "", {sub("root")});
    EXPECT_TRUE(f.Candidates(q, 5).empty()) << "name [" << name << "]";
  }
  EXPECT_EQ(source_->labelCalls.load(), 0);
  EXPECT_EQ(source_->reads(0), 0);
}

// Keyword matching trims spaces and ignores case ("ACME" and "  acme  " both earn -20), while an
// empty or unmatched keyword leaves a known-folder hit at 0; the name "Acme.EXE" still finds
// acme.exe.
TEST_F(FinderTest, KnownFolderHitScoresZeroOrTheKeywordBonus) {
  const std::string program = file("Vendor/Acme/acme.exe");
  struct Case {
    std::string keyword;
    int score;
  } cases[] = {{"", 0}, {"nothing", 0}, {"ACME", -20}, {"  acme  ", -20}};
  Finder f = finder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    Query q = query("Acme.EXE", c.keyword);
    q.knownDirs = {sub("Vendor/Acme")};
    // A limit of 0 does not cut the list: the single hit still comes back, and the depth-scoring
    // test relies on the same to get every result.
    auto got = f.Candidates(q, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Source, "已知目录");
    EXPECT_EQ(got[0].score, c.score);
    // Dir is the folder holding the program, here the known folder itself.
    EXPECT_EQ(got[0].Dir, (dir_ / "Vendor/Acme").string());
  }
}

// The known folder is searched two folder levels down, so d/e/f is out of reach; walking in name
// order, a and b/c fill the two places kept, so g is left out although it is in reach.
TEST_F(FinderTest, KnownFolderWalksTwoLevelsAndKeepsTwoHits) {
  file("known/a/app.exe");
  file("known/b/c/app.exe");
  file("known/d/e/f/app.exe");  // three levels down: out of reach
  file("known/g/app.exe");
  Query q = query("app.exe");
  q.knownDirs = {sub("known")};
  auto got = finder().Candidates(q, 10);
  EXPECT_EQ(paths(got), (std::vector<std::string>{(dir_ / "known/a/app.exe").string(),
                                                  (dir_ / "known/b/c/app.exe").string()}));
}

TEST_F(FinderTest, SameProgramInKnownFolderAndRootIsListedOnce) {
  file("root/Vendor/app.exe");
  // The known folder is written unclean; the path still counts as the same program.
  Query q = query("app.exe", "", {sub("root")});
  // The text has "./" and a trailing separator, yet the finder treats it as the same folder as
  // root/Vendor, so the program is listed once.
  q.knownDirs = {(dir_ / "root/./Vendor/").string()};
  auto got = finder().Candidates(q, 5);
  ASSERT_EQ(got.size(), 1u);
  // The known-folder hit wins over the root hit for the same path, keeping its source and score 0
  // instead of the root's 31.
  EXPECT_EQ(got[0].Source, "已知目录");
  EXPECT_EQ(got[0].score, 0);
}

// Labels come from the first rule that fits: "Program Files (x86)" must be tested before "Program
// Files", a trailing separator is ignored, a few well-known folders get fixed labels and other
// paths fall back to their last component. Matching is case-sensitive, so "documents" gets no
// fixed label, and Roaming\Programs gets its last component because only the Local one has a fixed
// label. A bare drive or "/" is returned as given.
TEST(RootLabel, FirstMatchingRule) {
  struct Case {
    const char* root;
    const char* label;
  } cases[] = {
      {R"(C:\Program Files (x86))", "Program Files (x86)"},
      {R"(C:\Program Files)", "Program Files"},
      {R"(D:\Program Files\)", "Program Files"},
      {R"(C:\Users\u\AppData\Local\Programs)", "用户程序目录"},
      {R"(C:\Users\u\AppData\Roaming\Programs)", "Programs"},
      {R"(C:\Users\u\AppData\Roaming)", "Roaming"},
      {R"(C:\Users\u\AppData\Local)", "Local"},
      {R"(C:\ProgramData)", "ProgramData"},
      {R"(C:\Users\u\Desktop)", "桌面"},
      {R"(C:\Users\u\Downloads)", "下载目录"},
      {R"(C:\Users\u\Documents)", "文档"},
      {R"(C:\Users\u\documents)", "documents"},
      {R"(C:\)", R"(C:\)"},
      {"/home/u/Applications", "应用程序目录"},
      {"/home/u/.local/bin", "bin"},
      {"/home/u/.local/share", "share"},
      {"/opt", "opt"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(appfind::rootLabel(c.root), c.label) << c.root;
}

// Root hits score 30 plus the number of folders between the root and the program, less 20 when the
// keyword appears in the path; equal scores fall back to path order, so Beta precedes Zeta, and
// entry hits join the same ranking.
TEST_F(FinderTest, RootHitsScoreByDepthAndSortByScoreThenPath) {
  const std::string root = sub("root");
  file("root/app.exe");                 // 30
  file("root/Zeta/app.exe");            // 31
  file("root/Beta/app.exe");            // 31, sorts before Zeta
  file("root/Acme/Bin/app.exe");        // 32 - 20 = 12
  file("root/x/y/z/w/app.exe");         // 34: four levels down is still walked
  file("root/x/y/z/w/v/app.exe");       // five levels: out of reach
  file("other/app.exe");
  // An entry that does not match the keyword, found in its install location: 37.
  Finder f = finder({{"reg", {{"Other Thing", (dir_ / "other").string(), "", ""}}}});
  // The name "APP.exe" differs in case from the files and "acme" matches the folder "Acme" in any
  // case; limit 0 keeps all six results.
  auto got = f.Candidates(query("APP.exe", "acme", {root}), 0);
  std::vector<std::pair<std::string, int>> ranked;
  // Paths are made relative to the test folder so the expectation does not depend on where TempDir
  // lives.
  for (const auto& r : got) ranked.emplace_back(fs::path(r.Path).lexically_relative(dir_.path()).string(), r.score);
  EXPECT_EQ(ranked, (std::vector<std::pair<std::string, int>>{{"root/Acme/Bin/app.exe", 12},
                                                              {"root/app.exe", 30},
                                                              {"root/Beta/app.exe", 31},
                                                              {"root/Zeta/app.exe", 31},
                                                              {"root/x/y/z/w/app.exe", 34},
                                                              {"other/app.exe", 37}}));
  // A root hit's source is the root's label, here the folder name "root" since no fixed rule fits;
  // an entry hit's source is the group label joined to the install-location label.
  EXPECT_EQ(got[0].Source, "root");
  EXPECT_EQ(got.back().Source, "reg·安装目录");
  // The limit is applied after sorting, so 2 keeps the two best.
  EXPECT_EQ(f.Candidates(query("app.exe", "acme", {root}), 2).size(), 2u) << "the limit cuts the list";
}

// Each case puts one entry in group "R" and calls registryHits with the upper-case name "APP.EXE"
// and limit 8. The icon is tried first, then the install location (the folder and one level down),
// then the folder of an uninstaller named by a bare path. An icon naming another program, an
// uninstall string with arguments or without a folder, a blank display name and an empty install
// folder give no hit.
TEST_F(FinderTest, UninstallEntryRules) {
  // Beside holds the program next to its uninstaller, and Empty holds nothing, for the last case.
  const std::string icon = file("Icon Co/app.exe");
  const std::string located = file("Located/Bin/app.exe");
  const std::string beside = file("Beside/app.exe");
  file("Beside/unins000.exe");
  sub("Empty");
  struct Case {
    const char* what;
    UninstallEntry entry;
    std::string keyword;
    std::string path;  // empty: no hit
    std::string source;
    int score;
  } cases[] = {
      {"icon with an index, name in another case", {"Icon Co", "", icon + ",0", ""}, "", icon, "R·图标", 10},
      {"icon with a negative index", {"Icon Co", "", "  \"" + icon + "\",-101 ", ""}, "", icon, "R·图标", 10},
      {"icon entry not matching the keyword", {"Icon Co", "", icon, ""}, "zzz", icon, "R·图标", 35},
      {"blank display name is ignored", {"  ", "", icon, ""}, "", "", "", 0},
      {"icon of another program falls through", {"X", "", (dir_ / "Beside/unins000.exe").string(), ""}, "", "", "", 0},
      {"install location, one level down", {"Loc", (dir_ / "Located").string(), "", ""}, "loc", located, "R·安装目录", 12},
      {"install location given as its program", {"Loc", "\"" + located + "\"", "", ""}, "", located, "R·安装目录", 12},
      {"install location not matching", {"Loc", (dir_ / "Located").string(), "", ""}, "zzz", located, "R·安装目录", 37},
      {"beside the uninstaller", {"B", "", "", "\"" + (dir_ / "Beside/unins000.exe").string() + "\""}, "", beside, "R·卸载项", 18},
      {"beside the uninstaller, not matching", {"B", "", "", (dir_ / "Beside/unins000.exe").string()}, "q", beside, "R·卸载项", 43},
      {"uninstaller with arguments gives nothing", {"B", "", "", "\"" + (dir_ / "Beside/unins000.exe").string() + "\" /S"}, "", "", "", 0},
      {"MsiExec gives nothing", {"M", "", "", "MsiExec.exe /X{12345678-1234-1234-1234-123456789012}"}, "", "", "", 0},
      {"bare uninstaller name gives nothing", {"M", "", "", "unins000.exe"}, "", "", "", 0},
      {"empty install folder, then the icon rule already failed", {"E", (dir_ / "Empty").string(), "", ""}, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Finder f = finder({{"R", {c.entry}}});
    // registryHits is called directly so the root and known-folder phases play no part.
    auto hits = f.registryHits("APP.EXE", c.keyword, 8);
    if (c.path.empty()) {
      EXPECT_TRUE(hits.empty()) << (hits.empty() ? "" : hits[0].Path);
      continue;
    }
    // A matching case gives exactly one hit, from the first rule that finds the program.
    ASSERT_EQ(hits.size(), 1u);
    // The direct check uses the lower-cased name, so only the case of the file name may differ.
    EXPECT_EQ(appfind::pathKey(hits[0].Path), appfind::pathKey(c.path));
    EXPECT_EQ(hits[0].Source, c.source);
    EXPECT_EQ(hits[0].score, c.score);
    // Dir is the parent of the found program, whichever rule found it.
    EXPECT_EQ(hits[0].Dir, fs::path(c.path).parent_path().string());
  }
}

// Groups are taken whole, and once the hits reach twice the limit no further group is read. With
// limit 1 the first setup's group 0 yields two hits, so group 1 is never read; in the second,
// group 0 gives one hit, group 1 is read whole to make three, and group 2 is left.
TEST_F(FinderTest, RegistryScanStopsTakingKeysAtTwiceTheLimit) {
  const std::string a = file("A/app.exe");
  const std::string b = file("B/app.exe");
  const std::string c = file("C/app.exe");
  auto entry = [](const std::string& icon) { return UninstallEntry{"Entry", "", icon, ""}; };
  {
    Finder f = finder({{"first", {entry(a), entry(b)}}, {"second", {entry(c)}}});
    EXPECT_EQ(f.registryHits("app.exe", "", 1).size(), 2u);
    EXPECT_EQ(source_->reads(1), 0) << "two hits with the limit 1: the second key is never read";
  }
  {
    Finder f = finder({{"first", {entry(a)}}, {"second", {entry(b), entry(c)}}, {"third", {entry(a)}}});
    EXPECT_EQ(f.registryHits("app.exe", "", 1).size(), 3u) << "a key is read whole once taken";
    // reads(i) counts reads of the group at index i in the fake.
    EXPECT_EQ(source_->reads(1), 1);
    EXPECT_EQ(source_->reads(2), 0);
  }
}

// Excluded folders are matched by whole name without regard to case: "TEMP" is skipped but
// "MyCache" and "Microsoft Office" are entered, so no substring or prefix rule applies.
TEST_F(FinderTest, ExcludedFoldersAreNeverEntered) {
  struct Case {
    const char* folder;
    bool entered;
  } cases[] = {{"Cache", false},        {"node_modules", false}, {"MyCache", true},  {"Microsoft", false},
               {"Microsoft Office", true}, {"TEMP", false},      {"$Recycle.Bin", false}, {"Packages", false},
               {"Windows Defender", false}, {"Installers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir tree;
    tree.write(std::string(c.folder) + "/app.exe", "x");
    // The arguments after the name are depth 4, the far deadline and at most 6 hits.
    auto hits = finder().collectInDir(tree.path().string(), "app.exe", 4, kFar, 6);
    EXPECT_EQ(hits.size(), c.entered ? 1u : 0u);
    // The start folder itself is always walked, whatever its name.
    EXPECT_EQ(finder().collectInDir((tree.path() / c.folder).string(), "app.exe", 4, kFar, 6).size(), 1u);
  }
}

// The walk visits folders in name order, depth first, matches file names regardless of case and
// counts depth in folders entered below the start; a file directly in the start folder is found by
// a separate direct check.
TEST_F(FinderTest, CollectInDirWalkRules) {
  const std::string root = sub("walk");
  file("walk/b/app.exe");
  file("walk/a/deep/app.exe");
  file("walk/a/APP.EXE");
  file("walk/c/d/app.exe");
  Finder f = finder();
  // Turns hits into paths relative to walk so the expectations stay short.
  auto rel = [&](const std::vector<std::string>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(fs::path(h).lexically_relative(root).string());
    return out;
  };
  // Name order, depth first: "APP.EXE" sorts before "deep".
  EXPECT_EQ(rel(f.collectInDir(root, "app.exe", 4, kFar, 10)),
            (std::vector<std::string>{"a/APP.EXE", "a/deep/app.exe", "b/app.exe", "c/d/app.exe"}));
  // Depth 1 enters a, b and c but not their subfolders, so a/deep and c/d are missed.
  EXPECT_EQ(rel(f.collectInDir(root, "app.exe", 1, kFar, 10)), (std::vector<std::string>{"a/APP.EXE", "b/app.exe"}));
  // A maximum of 2 ends the walk once folder a has given its two hits.
  EXPECT_EQ(rel(f.collectInDir(root, "app.exe", 4, kFar, 2)), (std::vector<std::string>{"a/APP.EXE", "a/deep/app.exe"}));
  EXPECT_TRUE(f.collectInDir(root, "app.exe", 0, kFar, 10).empty()) << "no walk without depth";
  EXPECT_TRUE(f.collectInDir(root, "app.exe", 4, kFar, 0).empty());
  // A blank start folder gives nothing.
  EXPECT_TRUE(f.collectInDir("  ", "app.exe", 4, kFar, 10).empty());

  // The direct check comes first and ends the search, even past the deadline.
  file("walk/app.exe");
  // With app.exe directly in walk, the direct check returns it alone and the four deeper copies
  // are not collected.
  EXPECT_EQ(rel(f.collectInDir(root, "app.exe", 4, kFar, 10)), (std::vector<std::string>{"app.exe"}));
  const auto past = std::chrono::steady_clock::now() - 1s;
  // The direct check answers even with depth 0 and a deadline already past.
  EXPECT_EQ(rel(f.collectInDir(root, "app.exe", 0, past, 1)), (std::vector<std::string>{"app.exe"}));
  // The name differs in case from walk/app.exe, so the direct check does not find it and only the
  // walk could; past the deadline the walk returns nothing.
  EXPECT_TRUE(f.collectInDir(root, "APP.exe", 4, past, 10).empty()) << "past the deadline the walk finds nothing";

  // Links are not followed: a link to a folder holding the program is not entered.
  file("target/app.exe");
  const std::string linked = sub("linked");
  // The link inside linked points to target, which holds app.exe; the walk does not follow it, so
  // linked yields nothing.
  fs::create_directory_symlink(dir_ / "target", dir_ / "linked" / "link");
  EXPECT_TRUE(f.collectInDir(linked, "app.exe", 4, kFar, 10).empty());
}

// A clock that moves one second on every reading, so a deadline falls after a known number of steps.
struct TickingClock {
  // The counter is shared, so every copy of the lambda made by clock() advances the same count.
  std::shared_ptr<std::atomic<int>> ticks = std::make_shared<std::atomic<int>>(0);
  appfind::TimePoint base = std::chrono::steady_clock::now();
  // Each reading adds one to the count and reports base plus that many seconds: the first reading
  // is base + 1 s, the third base + 3 s.
  appfind::Clock clock() {
    return [t = ticks, b = base] { return b + std::chrono::seconds(++*t); };
  }
};

TEST_F(FinderTest, DeadlineEndsWalkAndRootPhase) {
  for (const char* d : {"a", "b", "c", "d", "e"}) file(std::string("walk/") + d + "/app.exe");
  TickingClock tick;
  // source_ is set by hand because this Finder needs the ticking clock, which finder() does not
  // pass.
  source_ = std::make_shared<FakeUninstallSource>();
  Finder f(source_, tick.clock());
  // Readings: "a" at 1 s (entered), a/app.exe at 2 s (a hit), "b" at 3 s: past the deadline.
  auto hits = f.collectInDir(sub("walk"), "app.exe", 4, tick.base + 2500ms, 6);
  // Only a/app.exe is returned; b to e are never entered.
  EXPECT_EQ(hits, (std::vector<std::string>{(dir_ / "walk/a/app.exe").string()}));

  // The first root's walk spends the budget; the second root, whose program lies directly in it, is
  // never looked at. With time to spare both are.
  for (const char* name : {"slow/f1", "slow/f2", "slow/f3", "slow/f4"}) file(name);
  file("quick/app.exe");
  Query q = query("app.exe", "", {sub("slow"), sub("quick")});
  // The ticking clock keeps counting from the walk above, and the walk reads it once per folder
  // entry, so a 3 s budget runs out inside slow's four files before quick is reached.
  q.budget = 3s;
  EXPECT_TRUE(f.Candidates(q, 5).empty());
  q.budget = 1h;
  EXPECT_EQ(paths(f.Candidates(q, 5)), (std::vector<std::string>{(dir_ / "quick/app.exe").string()}));
}

// A stop already requested ends walks and the root phase as a passed deadline does, but the direct
// check of the start folder still answers.
TEST_F(FinderTest, StopRequestEndsTheSearchAsTheDeadlineWould) {
  file("tree/a/app.exe");
  file("direct/app.exe");
  std::stop_source stop;
  stop.request_stop();
  Finder f(std::make_shared<FakeUninstallSource>(), {}, stop.get_token());
  EXPECT_TRUE(f.collectInDir(sub("tree"), "app.exe", 4, kFar, 6).empty());
  EXPECT_EQ(f.collectInDir(sub("direct"), "app.exe", 4, kFar, 6).size(), 1u) << "the direct check still answers";
  Query q = query("app.exe", "", {sub("direct")});
  q.budget = 1h;
  // Even with an hour's budget and the program directly in the root, no root is taken once
  // stopped.
  EXPECT_TRUE(f.Candidates(q, 5).empty()) << "no root is taken once stopped";
}

// Thirty known folders with two programs each give 60 hits and the root phase is not entered; with
// one folder fewer, 58 hits leave room and the root's own app.exe becomes the 59th.
TEST_F(FinderTest, RootPhaseStopsAtSixtyResults) {
  Query q = query("app.exe", "", {sub("root")});
  file("root/app.exe");
  for (int i = 0; i < 30; ++i) {
    file("known" + std::to_string(i) + "/a/app.exe");
    file("known" + std::to_string(i) + "/b/app.exe");
    q.knownDirs.push_back(sub("known" + std::to_string(i)));
  }
  // The limit of 100 is above both counts, so only the cut at 60 shapes the results.
  auto got = finder().Candidates(q, 100);
  EXPECT_EQ(got.size(), 60u);
  for (const auto& r : got) EXPECT_EQ(r.Source, "已知目录");

  q.knownDirs.pop_back();
  got = finder().Candidates(q, 100);
  ASSERT_EQ(got.size(), 59u);
  EXPECT_EQ(got.back().Source, "root") << "below 60 the root is walked";
}

// The client's own tools folder under a root (a data folder in ~/.local/share) holds other tools'
// programs; a search for one tool must never come back with another's.
TEST_F(FinderTest, OffLimitFoldersAreNeitherWalkedNorTakenFromEntries) {
  // The off-limits folder must be recognized however it is spelled (dots, trailing separator) and
  // when either it or the root is reached through a linked parent.
  const std::string root = sub("share");
  const std::string own = file("share/Acme/app.exe");
  const std::string foreign = file("share/tamsel/tools/other-1.0/app.exe");
  // share-link points to share, so a path through it reaches the same files under another name.
  fs::create_directory_symlink(dir_ / "share", dir_ / "share-link");
  const std::string tools = (dir_ / "share/tamsel/tools").string();
  struct Case {
    const char* what;
    std::string offLimits;
    std::string root;
  } cases[] = {
      {"as written", tools, root},
      {"with a trailing separator and dots", tools + "/../tools/", root},
      {"walked through a linked parent", tools, (dir_ / "share-link").string()},
      {"named through a linked parent", (dir_ / "share-link/tamsel/tools").string(), root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Query q = query("app.exe", "", {c.root});
    q.offLimits = {c.offLimits};
    // Only Acme's app.exe comes back; the tool's copy under tamsel/tools is skipped.
    const auto got = paths(finder().Candidates(q, 8));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(fs::path(got[0]).filename(), "app.exe");
    EXPECT_EQ(fs::path(got[0]).parent_path().filename(), "Acme");

    // An entry pointing into the folder is passed over; its other rules still count.
    q.roots = {sub("empty-root")};
    // The first entry's icon and the second's install location lie inside the off-limits folder
    // and give nothing; the third's icon is inside too, but its install location share/Acme still
    // yields the one hit.
    Finder f = finder({{"R",
                        {{"Other", "", foreign, ""},
                         {"Other", (dir_ / "share/tamsel/tools/other-1.0").string(), "", ""},
                         {"Both", (dir_ / "share/Acme").string(), foreign, ""}}}});
    const auto hits = f.Candidates(q, 8);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Path, own);
    EXPECT_EQ(hits[0].Source, "R·安装目录");

    // A known folder is the caller's own choice.
    q.knownDirs = {(dir_ / "share/tamsel/tools/other-1.0").string()};
    // The known folder inside the off-limits area is searched anyway and yields the foreign
    // program.
    EXPECT_EQ(paths(finder().Candidates(q, 8)), (std::vector<std::string>{foreign}));
  }
  Query q = query("app.exe", "", {root});
  // With offLimits unset, the root walk finds both copies.
  EXPECT_EQ(finder().Candidates(q, 8).size(), 2u) << "without the rule both are found";
}

// The trash is located from XDG_DATA_HOME, or from HOME/.local/share when that is unset; neither a
// root walk nor an entry's install location may reach into it.
TEST_F(FinderTest, TrashIsNeverSearched) {
  const std::string home = sub("home");
  file("home/.local/share/Trash/files/app.exe");
  const std::string kept = file("home/.local/share/Acme/app.exe");
  ScopedEnv h("HOME", home.c_str());
  // nullptr unsets the variable for the scope, so the HOME-based trash location applies.
  ScopedEnv x("XDG_DATA_HOME", nullptr);
  Query q = query("app.exe", "", {home + "/.local/share"});
  EXPECT_EQ(paths(finder().Candidates(q, 8)), (std::vector<std::string>{kept}));
  Finder f = finder({{"R", {{"Gone", home + "/.local/share/Trash/files", "", ""}}}});
  // An install location inside the trash gives no hit.
  EXPECT_TRUE(f.registryHits("app.exe", "", 8).empty());

  // Moving XDG_DATA_HOME to data makes data/Trash the trash, so a root at data finds nothing.
  ScopedEnv moved("XDG_DATA_HOME", (dir_ / "data").c_str());
  const std::string trashed = file("data/Trash/files/app.exe");
  q.roots = {sub("data")};
  EXPECT_TRUE(finder().Candidates(q, 8).empty()) << "the trash follows XDG_DATA_HOME";
}

// Most menu entries name the same program folder (/usr/bin); listing it once per entry made a scan
// of a few hundred entries take seconds outside any budget.
TEST_F(FinderTest, EntriesSharingAFolderHaveItSearchedOnce) {
  // Clock readings serve as a measure of work: a Finder with a counting clock scans entries that
  // all name the same folder, and the count must not grow with the number of entries.
  for (int i = 0; i < 40; ++i) file("bin/tool" + std::to_string(i));
  const std::string folder = sub("bin");
  // The limit 1000 keeps the twice-the-limit rule from ending the scan early; bin has no app.exe
  // yet, so every entry misses.
  auto clockReadings = [&](int entries) {
    std::vector<UninstallEntry> group;
    for (int i = 0; i < entries; ++i) group.push_back({"Entry " + std::to_string(i), folder, "", ""});
    auto readings = std::make_shared<std::atomic<int>>(0);
    const auto base = std::chrono::steady_clock::now();
    Finder f(std::make_shared<FakeUninstallSource>(std::vector<FakeUninstallSource::Group>{{"R", group}}),
             [readings, base] { return base + std::chrono::microseconds(++*readings); });
    EXPECT_TRUE(f.registryHits("app.exe", "", 1000).empty());
    return readings->load();
  };
  const int one = clockReadings(1);
  // With 40 files in bin, one entry already costs more than 40 readings.
  EXPECT_GT(one, 40) << "the walk reads the clock once per entry of the folder";
  // Fifty entries cost exactly as much, so the folder is walked once and the result reused.
  EXPECT_EQ(clockReadings(50), one);

  file("bin/app.exe");
  // Three equal entries once app.exe exists: sharing the walk must still give each entry its own
  // hit.
  std::vector<UninstallEntry> group(3, UninstallEntry{"Same", folder, "", ""});
  Finder f = finder({{"R", group}});
  const auto hits = f.registryHits("app.exe", "", 8);
  ASSERT_EQ(hits.size(), 3u) << "every entry still gives its hit";
  for (const auto& h : hits) EXPECT_EQ(h.Source, "R·安装目录");
}

// cleanExePath trims spaces and quotes and drops a trailing ",index" (negative or empty too),
// keeps commas inside folder names, and rejects a non-numeric index, an empty path, a command with
// arguments and a path not ending in a program name. The ".exe" ending is checked without regard
// to case, and such a path passes without existing on disk.
TEST(CleanPaths, ProgramPath) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"(C:\x\app.exe,0)", R"(C:\x\app.exe)"},
      {R"( "C:\x\app.exe" , -101 )", R"(C:\x\app.exe)"},
      {R"(C:\x\app.exe,)", R"(C:\x\app.exe)"},
      {R"(C:\x\app.EXE)", R"(C:\x\app.EXE)"},
      {R"(C:\a,b\app.exe)", R"(C:\a,b\app.exe)"},
      {R"(C:\x\app.exe,1a)", ""},
      {R"(,0)", ""},
      {R"("C:\x\unins000.exe" /S)", ""},
      {R"(MsiExec.exe /X{1234})", ""},
      {R"(C:\x.exe\readme)", ""},
      {R"(C:\x\app.ico)", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(appfind::cleanExePath(c.text), c.want) << c.text;
}

// cleanDir returns an existing folder, trims spaces and quotes, maps a file path to its folder
// even when the file is missing, and gives "" when the folder itself does not exist.
TEST(CleanPaths, Folder) {
  TempDir dir;
  const std::string folder = dir.write("Prog/app.exe", "x").parent_path().string();
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {folder, folder},
      {" \"" + folder + "\" ", folder},
      {folder + "/app.exe", folder},
      {folder + "/missing.exe", folder},
      {(dir.path() / "nope").string(), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(appfind::cleanDir(c.text), c.want) << c.text;
}

// With HOME at a temp folder holding Documents, Desktop and .local/bin, SearchRoots lists /opt
// when present and then those three in a fixed order independent of creation order, leaving out
// home folders that do not exist.
TEST(SearchRoots, ExistingFoldersInOrderWithoutDuplicates) {
  TempDir home;
  for (const char* d : {"Documents", "Desktop", ".local/bin"}) fs::create_directories(home / d);
  ScopedEnv env("HOME", home.path().c_str());
  std::vector<std::string> want;
  if (fs::is_directory("/opt")) want.push_back("/opt");
  for (const char* d : {"/.local/bin", "/Desktop", "/Documents"}) want.push_back(home.path().string() + d);
  EXPECT_EQ(appfind::SearchRoots(), want);

  const std::string a = (home / "Desktop").string();
  // existingUniqueDirs drops blank and missing entries and merges spellings of one folder
  // (trailing separator, "..", leading space), keeping the first spelling and the input order.
  EXPECT_EQ(appfind::existingUniqueDirs({"  ", a, a + "/", (home / "Desktop/../Desktop").string(), " " + a,
                                        (home / "missing").string(), (home / "Documents").string()}),
            (std::vector<std::string>{a, (home / "Documents").string()}));
}

// systemUninstallSource reads .desktop files from the applications folder of each XDG_DATA_DIRS
// entry as one group and of XDG_DATA_HOME as a second. The quoted program of Exec, or TryExec,
// becomes DisplayIcon and its folder the install location, a Path key gives the install location,
// and Type=Link entries, action sections and files without the .desktop ending are left out.
TEST(DesktopEntries, ReadAsUninstallEntries) {
  TempDir data;
  const std::string program = data.write("opt/Acme/acme", "#!/bin/sh\n").string();
  // The program gets an executable bit, since without ".exe" that is what makes cleanExePath
  // accept it.
  fs::permissions(program, fs::perms::owner_all);
  data.write("sys/applications/acme.desktop",
             "[Desktop Entry]\nType=Application\nName=Acme Studio\nName[zh_CN]=某某\nExec=\"" + program +
                 "\" %U\n\n[Desktop Action New]\nName=New window\nExec=/bin/false\n");
  data.write("sys/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=http://x\n");
  data.write("sys/applications/work.desktop",
             "[Desktop Entry]\nName=Worker\nExec=worker --go\nPath=" + (data.path() / "opt").string() + "\n");
  data.write("user/applications/mine.desktop", "[Desktop Entry]\nName=Mine\nTryExec=" + program + "\nExec=mine\n");
  data.write("user/applications/notes.txt", "[Desktop Entry]\nName=Not an entry\n");
  // The second data folder does not exist and contributes nothing.
  ScopedEnv dirs("XDG_DATA_DIRS", ((data.path() / "sys").string() + ":" + (data.path() / "none").string()).c_str());
  ScopedEnv home("XDG_DATA_HOME", (data.path() / "user").c_str());

  auto source = appfind::systemUninstallSource();
  ASSERT_EQ(source->labels(), (std::vector<std::string>{"应用菜单（本机）", "应用菜单（当前用户）"}));
  auto sys = source->entries(0);
  ASSERT_EQ(sys.size(), 2u) << "the link entry is not an application";
  EXPECT_EQ(sys[0].DisplayName, "Acme Studio");
  EXPECT_EQ(sys[0].DisplayIcon, program);
  EXPECT_EQ(sys[0].InstallLocation, (data.path() / "opt/Acme").string());
  EXPECT_EQ(sys[1].DisplayName, "Worker");
  EXPECT_EQ(sys[1].DisplayIcon, "") << "a program without a folder says nothing";
  EXPECT_EQ(sys[1].InstallLocation, (data.path() / "opt").string());
  auto user = source->entries(1);
  ASSERT_EQ(user.size(), 1u);
  EXPECT_EQ(user[0].DisplayIcon, program);

  // An executable without the ".exe" ending counts as a program here.
  EXPECT_EQ(appfind::cleanExePath(program), program);
  // The .desktop file is neither executable nor named ".exe", so it is not a program.
  EXPECT_EQ(appfind::cleanExePath((data.path() / "sys/applications/acme.desktop").string()), "");
  Finder f(source);
  // Hits come in group and entry order, not by score. Acme Studio matches "studio" and finds its
  // icon (10); Worker misses the keyword and its install location opt holds acme one level down
  // (12 + 25 = 37); Mine's TryExec icon misses the keyword (10 + 25 = 35).
  auto hits = f.registryHits("ACME", "studio", 8);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].Source, "应用菜单（本机）·图标");
  EXPECT_EQ(hits[0].score, 10);
  // The working folder of another entry holds the program one level down.
  EXPECT_EQ(hits[1].Source, "应用菜单（本机）·安装目录");
  EXPECT_EQ(hits[1].Path, program);
  EXPECT_EQ(hits[1].score, 37);
  EXPECT_EQ(hits[2].Source, "应用菜单（当前用户）·图标");
  EXPECT_EQ(hits[2].score, 35);
}

}  // namespace
}  // namespace tamsel::test
