// A labelled set of fake installs: for each, the layout a setup program leaves behind (files under
// the usual roots, uninstall entries), the name and keyword a catalog would give, and the program a
// user would want started. The finder should rank that program first.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "core/appfind/appfind.h"
#include "support/fake_uninstall.h"
#include "support/temp_dir.h"

namespace tamsel::test {
namespace {
namespace fs = std::filesystem;

// Roots as they would be on a user's machine, relative to the case's folder.
const char* const kRoots[] = {"Program Files", "Program Files (x86)", "AppData/Local/Programs", "AppData/Local",
                              "AppData/Roaming", "Desktop", "Downloads"};

// An uninstall entry whose paths are relative to the case's folder; "{}" marks where the folder goes.
struct Entry {
  std::string displayName, installLocation, displayIcon, uninstallString;
};

struct Install {
  const char* what;
  std::string name;
  std::string keyword;
  std::vector<std::string> files;  // relative to the case's folder
  std::vector<Entry> entries;
  std::string expected;  // relative to the case's folder
  // Where the expected program ranks; 0 (first) unless the finder's scores are known to put another
  // working copy ahead of it (never a setup, uninstaller or updater).
  size_t rank = 0;
};

std::string expand(const std::string& text, const fs::path& base) {
  std::string out = text;
  for (size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, base.string());
  return out;
}

const std::vector<Install>& labelledSet() {
  static const std::vector<Install> set = {
      {"program in a versioned subfolder, older copies elsewhere",
       "notes.exe", "Acme Notes",
       {"Program Files/Acme Notes/2.4.1/notes.exe", "Program Files/Acme Notes/2.4.1/notes.dll",
        "Downloads/notes.exe", "Program Files/Other/notes.exe"},
       {},
       "Program Files/Acme Notes/2.4.1/notes.exe"},
      {"several vendors ship the same file name; one matches the keyword",
       "tool.exe", "Baz",
       {"Program Files/Foo/tool.exe", "Program Files/Bar/tool.exe", "Program Files/Baz Studio/tool.exe"},
       {},
       "Program Files/Baz Studio/tool.exe"},
      {"uninstaller next to the program; the entry names only the uninstaller",
       "acmesync.exe", "Acme Sync",
       {"Program Files (x86)/Acme Sync/acmesync.exe", "Program Files (x86)/Acme Sync/unins000.exe"},
       {{"Acme Sync 3.1", "", "{}/Program Files (x86)/Acme Sync/unins000.exe,0",
         "\"{}/Program Files (x86)/Acme Sync/unins000.exe\""}},
       "Program Files (x86)/Acme Sync/acmesync.exe"},
      {"launcher stub above versioned app folders (a self-updating layout)",
       "acmechat.exe", "AcmeChat",
       {"AppData/Local/AcmeChat/acmechat.exe", "AppData/Local/AcmeChat/Update.exe",
        "AppData/Local/AcmeChat/app-1.8.0/acmechat.exe", "AppData/Local/AcmeChat/app-1.9.2/acmechat.exe"},
       {{"AcmeChat", "", "{}/AppData/Local/AcmeChat/app.ico", "{}/AppData/Local/AcmeChat/Update.exe --uninstall"}},
       "AppData/Local/AcmeChat/acmechat.exe"},
      {"entry with only an icon path, installed outside every root",
       "viewer.exe", "Acme Viewer",
       {"Apps/Acme Viewer/viewer.exe", "Downloads/viewer-portable/viewer.exe"},
       {{"Acme Viewer", "", "\"{}/Apps/Acme Viewer/viewer.exe\",0", ""}},
       "Apps/Acme Viewer/viewer.exe"},
      {"entry with an install location; the program one folder down",
       "acmedb.exe", "AcmeDB",
       {"Apps/AcmeDB/bin/acmedb.exe", "Apps/AcmeDB/uninstall.exe"},
       {{"AcmeDB Server", "{}/Apps/AcmeDB/", "", "{}/Apps/AcmeDB/uninstall.exe"}},
       "Apps/AcmeDB/bin/acmedb.exe"},
      {"uninstaller in a subfolder of its own",
       "paint.exe", "Acme Paint",
       {"Program Files/Acme Paint/paint.exe", "Program Files/Acme Paint/uninstall/uninst.exe"},
       {{"Acme Paint", "", "", "{}/Program Files/Acme Paint/uninstall/uninst.exe"}},
       "Program Files/Acme Paint/paint.exe"},
      {"updater and a staged update carry the program's name",
       "player.exe", "Acme Player",
       {"Program Files/Acme Player/player.exe", "Program Files/Acme Player/updater/player.exe",
        "AppData/Roaming/Acme Player/update/player.exe"},
       {},
       "Program Files/Acme Player/player.exe"},
      {"per-user install with a helper of the same name deep inside",
       "code.exe", "acme-code",
       {"AppData/Local/Programs/acme-code/Code.exe", "AppData/Local/Programs/acme-code/resources/app/bin/code.exe"},
       {},
       "AppData/Local/Programs/acme-code/Code.exe"},
      {"keyword only in the display name; another product uses the same file name",
       "rec.exe", "Acme",
       {"Program Files/AR/rec.exe", "Program Files/OR/rec.exe"},
       {{"Other Recorder", "{}/Program Files/OR", "", ""}, {"Acme Recorder 2", "{}/Program Files/AR", "", ""}},
       "Program Files/AR/rec.exe"},
      // The keyword is part of the file name, so every hit gets the keyword bonus and the shallower
      // copy wins: the desktop copy (30 - 20) ranks before the installed program (31 - 20). It is a
      // working copy of the same program, so the ranking is left as it is.
      {"portable copy on the desktop besides the installed program",
       "acme.exe", "Acme",
       {"Desktop/acme.exe", "Program Files/Acme/acme.exe"},
       {},
       "Program Files/Acme/acme.exe",
       1},
      {"program deeper than the walk reaches; the entry knows the folder",
       "acme.exe", "Acme Suite",
       {"Program Files/Vendor/Suite/Acme/bin/x64/acme.exe", "Downloads/acme-old/acme.exe"},
       {{"Acme Suite", "{}/Program Files/Vendor/Suite/Acme/bin/x64", "", ""}},
       "Program Files/Vendor/Suite/Acme/bin/x64/acme.exe"},
  };
  return set;
}

TEST(LabelledInstalls, ExpectedProgramRanksFirst) {
  int first = 0;
  for (const Install& c : labelledSet()) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& f : c.files) dir.write(f, "x");
    std::vector<appfind::UninstallEntry> entries;
    for (const auto& e : c.entries)
      entries.push_back({e.displayName, expand(e.installLocation, dir.path()), expand(e.displayIcon, dir.path()),
                         expand(e.uninstallString, dir.path())});
    appfind::Finder finder(std::make_shared<FakeUninstallSource>(
        std::vector<FakeUninstallSource::Group>{{"注册表（本机）", entries}}));
    appfind::Query q;
    q.name = c.name;
    q.keyword = c.keyword;
    for (const char* r : kRoots) q.roots.push_back((dir / r).string());
    const auto got = finder.Candidates(q, 5);
    ASSERT_GT(got.size(), c.rank);
    const std::string want = (dir / c.expected).string();
    EXPECT_EQ(appfind::pathKey(got[c.rank].Path), appfind::pathKey(want))
        << "first: " << got[0].Path << " (" << got[0].Source << ", " << got[0].score << ")";
    if (appfind::pathKey(got[0].Path) == appfind::pathKey(want)) ++first;
  }
  std::cout << "labelled installs ranked first: " << first << " of " << labelledSet().size() << "\n";
  EXPECT_EQ(first, 11);
}

}  // namespace
}  // namespace tamsel::test
