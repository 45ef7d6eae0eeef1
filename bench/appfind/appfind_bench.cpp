// The finder's folder walk against `find ROOT -iname NAME` on the same tree, in one run. The tree
// (100,000 files in 11,110 folders, four levels deep, the wanted name three times) is generated
// once per run into $TAMSEL_BENCH_DIR or the system temp folder and removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/appfind/appfind.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFanOut = 10;        // folders per folder, four levels: 10,000 leaf folders
constexpr int kFilesPerLeaf = 10;  // 100,000 files
constexpr const char* kName = "acme.exe";
constexpr size_t kCopies = 3;

struct Tree {
  fs::path root;

  Tree() {
    const char* base = std::getenv("TAMSEL_BENCH_DIR");
    std::string pattern =
        ((base && *base) ? fs::path(base) : fs::temp_directory_path()).string() + "/tamsel-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root = pattern;
    for (int a = 0; a < kFanOut; ++a)
      for (int b = 0; b < kFanOut; ++b)
        for (int c = 0; c < kFanOut; ++c)
          for (int d = 0; d < kFanOut; ++d) {
            fs::path leaf = root / ("Vendor" + std::to_string(a)) / ("Product" + std::to_string(b)) /
                            ("v" + std::to_string(c)) / ("part" + std::to_string(d));
            fs::create_directories(leaf);
            for (int f = 0; f < kFilesPerLeaf; ++f) touch(leaf / ("file" + std::to_string(f) + ".dll"));
          }
    // Three copies of the wanted program, replacing ordinary files so the count stays 100,000.
    for (const char* where : {"Vendor1/Product2/v3/part4", "Vendor5/Product5/v5/part5", "Vendor9/Product0/v1/part2"}) {
      fs::remove(root / where / "file0.dll");
      touch(root / where / "ACME.exe");  // another case: both sides compare without regard to case
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static void touch(const fs::path& p) {
    int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("create " + p.string());
    ::close(fd);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// The finder's rules as a root walk uses them: direct check, then a depth-first walk in name order
// down to four levels, links not followed, excluded names skipped. The hit cap is raised so that,
// like find, the walk covers the whole tree (a root walk stops at six hits).
void BM_FinderWalk(benchmark::State& state) {
  const std::string root = tree().root.string();
  tamsel::appfind::Finder finder(nullptr);
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  for (auto _ : state) {
    auto hits = finder.collectInDir(root, kName, 4, far, 1000);
    if (hits.size() != kCopies) state.SkipWithError("wrong number of hits");
    benchmark::DoNotOptimize(hits);
  }
}

void BM_FindIname(benchmark::State& state) {
  const std::string root = tree().root.string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"find", root, "-iname", kName};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("find could not start");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
  }
  posix_spawn_file_actions_destroy(&actions);
}

// A program folder of 2,000 files that 400 menu entries name, as most entries here name /usr/bin.
struct SharedFolder {
  fs::path dir;
  std::shared_ptr<const tamsel::appfind::UninstallSource> source;

  SharedFolder() {
    dir = tree().root.parent_path() / (tree().root.filename().string() + "-bin");
    fs::create_directories(dir);
    for (int f = 0; f < 2000; ++f) Tree::touch(dir / ("prog" + std::to_string(f)));
    struct Source : tamsel::appfind::UninstallSource {
      std::vector<tamsel::appfind::UninstallEntry> list;
      std::vector<std::string> labels() const override { return {"menu"}; }
      std::vector<tamsel::appfind::UninstallEntry> entries(size_t) const override { return list; }
    };
    auto s = std::make_shared<Source>();
    for (int i = 0; i < 400; ++i) s->list.push_back({"Entry " + std::to_string(i), dir.string(), "", ""});
    source = std::move(s);
  }
  ~SharedFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

SharedFolder& sharedFolder() {
  static SharedFolder f;
  return f;
}

// The whole scan of the 400 entries; the program is not there, so every entry asks for the folder.
void BM_EntryScanSharedFolder(benchmark::State& state) {
  tamsel::appfind::Finder finder(sharedFolder().source);
  for (auto _ : state) {
    auto hits = finder.registryHits(kName, "", 8);
    if (!hits.empty()) state.SkipWithError("unexpected hit");
    benchmark::DoNotOptimize(hits);
  }
}

// One search of that folder as an entry makes it: a scan that searched the folder once per entry
// cost 400 times this.
void BM_EntryFolderSearch(benchmark::State& state) {
  tamsel::appfind::Finder finder(nullptr);
  const std::string dir = sharedFolder().dir.string();
  for (auto _ : state) {
    auto hits = finder.collectInDir(dir, kName, 1, std::chrono::steady_clock::now() + std::chrono::seconds(3), 1);
    benchmark::DoNotOptimize(hits);
  }
}

// The tree is built before the first timing, and walked once so both sides start from a warm cache.
struct Warm {
  Warm() {
    tamsel::appfind::Finder(nullptr).collectInDir(tree().root.string(), kName, 4,
                                                   std::chrono::steady_clock::now() + std::chrono::hours(1), 1000);
  }
} warm;

}  // namespace

BENCHMARK(BM_FinderWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindIname)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryScanSharedFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EntryFolderSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
