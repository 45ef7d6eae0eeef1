// Extract against `bsdtar -xf` on real archives: tarballs made by GNU tar from the system's own
// time-zone files plus real programs with hard and symbolic links, and archives that this machine
// already holds (a tar test archive and a time-zone tarball shipped with Python, where present).
// Regular files, folders, links and contents must agree wherever both keep an entry; links that
// lead out of the package are the only ones allowed to be missing here.
#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/archive/archive.h"
#include "core/archive/entry_names.h"
#include "support/temp_dir.h"

namespace tamsel::archive {
namespace {
namespace fs = std::filesystem;

// Runs a program with its arguments as given (no shell), standard output and error into `log`.
int run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::setenv("LC_ALL", "C.UTF-8", 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Node {
  char kind;         // 'f' file, 'd' folder, 'l' symbolic link
  std::string data;  // file content or link text
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
};

// Files, folders and symbolic links below `root`, by name repaired as extraction repairs names.
// Devices, pipes and sockets are left out: extraction never keeps them.
std::map<std::string, Node> walk(const fs::path& root) {
  std::map<std::string, Node> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fixZipName(it->path().lexically_relative(root).string());
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode))
      out[rel] = {'l', fs::read_symlink(it->path()).string()};
    else if (S_ISDIR(st.st_mode))
      out[rel] = {'d', {}};
    else if (S_ISREG(st.st_mode))
      out[rel] = {'f', test::readWholeFile(it->path()), st.st_dev, st.st_ino, st.st_nlink};
  }
  return out;
}

// Names sharing one file, for every file with more than one name.
std::set<std::set<std::string>> linkGroups(const std::map<std::string, Node>& nodes) {
  std::map<std::pair<dev_t, ino_t>, std::set<std::string>> groups;
  for (const auto& [name, n] : nodes)
    if (n.kind == 'f' && n.links > 1) groups[{n.dev, n.ino}].insert(name);
  std::set<std::set<std::string>> out;
  for (auto& [id, names] : groups)
    if (names.size() > 1) out.insert(names);
  return out;
}

class BsdtarCompare : public ::testing::Test {
 protected:
  // Unpacks `archive` both ways and compares. Returns the number of regular files compared.
  size_t compare(const fs::path& archive, const std::string& format) {
    SCOPED_TRACE(archive.string() + " as " + format);
    const fs::path ref = dir_ / ("ref" + std::to_string(++n_));
    const fs::path ours = dir_ / ("ours" + std::to_string(n_));
    fs::create_directories(ref);
    // bsdtar reports devices it may not create (without privileges) but unpacks everything else.
    (void)run({"bsdtar", "-xf", archive.string(), "-C", ref.string()}, dir_ / "bsdtar.log");
    Status st = Extract(archive, ours, format, false);
    EXPECT_TRUE(st.ok()) << st.error().message;
    if (!st.ok()) return 0;

    const auto want = walk(ref);
    const auto got = walk(ours);
    EXPECT_FALSE(want.empty()) << "bsdtar unpacked nothing: " << test::readWholeFile(dir_ / "bsdtar.log");
    size_t files = 0;
    for (const auto& [name, w] : want) {
      SCOPED_TRACE(name);
      auto g = got.find(name);
      if (w.kind == 'l' && !symlinkStaysInside(name, w.data)) {
        EXPECT_TRUE(g == got.end()) << "a link leading out of the package was kept";
        continue;
      }
      if (g == got.end()) {
        ADD_FAILURE() << "missing " << name;
        continue;
      }
      EXPECT_EQ(g->second.kind, w.kind);
      EXPECT_TRUE(g->second.data == w.data) << "content differs";
      if (w.kind == 'f') ++files;
    }
    for (const auto& [name, g] : got) EXPECT_TRUE(want.count(name)) << "extra entry " << name;
    EXPECT_EQ(linkGroups(got), linkGroups(want));
    return files;
  }

  test::TempDir dir_;
  int n_ = 0;
};

// A package as tools for this platform look: the system's zone files (many symbolic links, one
// absolute), a real program under several hard-linked names, library-style links, and links that
// lead out of the package.
TEST_F(BsdtarCompare, GnuTarballsOfSystemFilesWithLinks) {
  const fs::path stage = dir_ / "stage";
  const fs::path pkg = stage / "pkg";
  ASSERT_TRUE(fs::is_directory("/usr/share/zoneinfo")) << "the tzdata package provides the sample files";
  fs::create_directories(pkg / "bin");
  fs::create_directories(pkg / "zoneinfo");
  fs::create_directories(pkg / "lib" / "tool");
  // "right" repeats the whole set with leap seconds; once is enough here.
  for (const auto& e : fs::directory_iterator("/usr/share/zoneinfo"))
    if (e.path().filename() != "right")
      fs::copy(e.path(), pkg / "zoneinfo" / e.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file("/usr/bin/env", pkg / "lib" / "tool" / "run");
  fs::create_hard_link(pkg / "lib" / "tool" / "run", pkg / "bin" / "env");
  fs::create_hard_link(pkg / "lib" / "tool" / "run", pkg / "bin" / "printenv-alias");
  fs::create_symlink("../lib/tool/run", pkg / "bin" / "tool");
  fs::copy_file("/usr/share/zoneinfo/UTC", pkg / "lib" / "libzone.so.1.2");
  fs::create_symlink("libzone.so.1.2", pkg / "lib" / "libzone.so");
  fs::create_symlink("../../../outside", pkg / "lib" / "escape");
  fs::create_symlink("/etc/passwd", pkg / "lib" / "absolute");

  const fs::path log = dir_ / "tar.log";
  struct Kind {
    std::string file, flag, format;
  } kinds[] = {
      {"pkg.tar", "", "tar"},
      {"pkg.tar.gz", "--gzip", "tar.gz"},
      {"pkg.tar.xz", "--xz", "tar.xz"},
      {"pkg.tar.bz2", "--bzip2", "tbz2"},
      {"pkg.tar.zst", "--zstd", "tzst"},
  };
  for (const auto& k : kinds) {
    std::vector<std::string> argv{"tar", "--format=gnu", "-cf", (dir_ / k.file).string(), "-C", stage.string(), "pkg"};
    if (!k.flag.empty()) argv.insert(argv.begin() + 1, k.flag);
    ASSERT_EQ(run(argv, log), 0) << test::readWholeFile(log);
    const size_t files = compare(dir_ / k.file, k.format);
    EXPECT_GT(files, 400u) << k.file;
  }
}

// Archives made elsewhere that a Debian machine may already hold.
TEST_F(BsdtarCompare, RealArchivesOnThisMachine) {
  const char* home = std::getenv("HOME");
  std::vector<std::string> patterns{
      "/usr/lib/python3*/test/archivetestdata/testtar.tar*",
      "/usr/lib/python3*/test/testtar.tar",
      "/usr/lib/python3/dist-packages/dateutil/zoneinfo/*.tar.gz",
  };
  if (home) {
    patterns.push_back(std::string(home) + "/.pyenv/versions/*/lib/python3*/test/archivetestdata/testtar.tar*");
    patterns.push_back(std::string(home) + "/.pyenv/versions/*/lib/python3*/site-packages/dateutil/zoneinfo/*.tar.gz");
  }
  // One archive of each name is enough: the copies of different Python versions are alike.
  std::map<std::string, fs::path> found;
  for (const auto& pattern : patterns) {
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) found.emplace(fs::path(g.gl_pathv[i]).filename().string(), g.gl_pathv[i]);
    ::globfree(&g);
  }
  if (found.empty()) GTEST_SKIP() << "no such archive on this machine";
  for (const auto& [name, path] : found) {
    const std::string format = name.ends_with(".tar.xz") ? "tar.xz" : name.ends_with(".tar.gz") ? "tar.gz" : "tar";
    EXPECT_GT(compare(path, format), 0u) << path;
  }
}

}  // namespace
}  // namespace tamsel::archive
