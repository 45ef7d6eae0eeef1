// Extraction throughput against bsdtar on the same archives, in one run. The archives (about
// 200 MiB in a few thousand entries, as tar.gz and as zip) are generated once per run into
// $TAMSEL_BENCH_DIR or the system temp folder and removed at the end.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/archive/archive.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// 3,000 files are spread round-robin over 60 folders (file i goes to dir i % 60), which puts 50
// files in each folder.
constexpr int kFiles = 3000;
constexpr int kFolders = 60;
// 200 MiB is 209,715,200 bytes; divided by kFiles in write it gives a mean of 69,905 bytes per
// file.
constexpr size_t kTotalBytes = 200u << 20;

// Both archives are built once, on first use, in a fresh folder under $TAMSEL_BENCH_DIR or the
// temp folder. The extraction targets are subfolders of the same folder, so the destructor's one
// remove_all clears everything.
struct Fixture {
  fs::path dir;
  fs::path tgz;
  fs::path zip;
  uint64_t bytes = 0;

  Fixture() {
    const char* base = std::getenv("TAMSEL_BENCH_DIR");
    std::string pattern =
        ((base && *base) ? fs::path(base) : fs::temp_directory_path()).string() + "/tamsel-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir = pattern;
    tgz = dir / "pkg.tar.gz";
    zip = dir / "pkg.zip";
    write(tgz, false);
    write(zip, true);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // File sizes follow a skewed spread around the mean, like a tool folder: many small files, a
  // few large ones. Content is half text-like (compresses well) and half random.
  void write(const fs::path& out, bool asZip) {
    // The seed is the same on each call, so the tar.gz and the zip hold the same entries with the
    // same bytes and the same total.
    std::mt19937_64 rng(42);
    archive* a = archive_write_new();
    if (asZip) {
      archive_write_set_format_zip(a);
    } else {
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
    }
    archive_write_open_filename(a, out.c_str());
    for (int d = 0; d < kFolders; ++d) add(a, "tool/dir" + std::to_string(d) + "/", {}, true);
    const size_t mean = kTotalBytes / kFiles;
    std::vector<char> buf;
    // This is reset so that bytes ends as this archive's uncompressed content total; both calls
    // arrive at the same sum.
    bytes = 0;
    for (int i = 0; i < kFiles; ++i) {
      // Every 50th file (60 of them) is 12 times the mean, 838,860 bytes. The rest take mean ×
      // (0..99) / 64 + 1, from 1 to 108,135 bytes and about 54,000 on average, which brings the
      // total near 200 MiB.
      size_t size = (i % 50 == 0) ? mean * 12 : mean * (rng() % 100) / 64 + 1;
      buf.resize(size);
      bool text = i % 2 == 0;
      for (size_t k = 0; k < size; ++k)
        buf[k] = text ? "tool data line\n"[k % 15] ^ static_cast<char>((k / 4096) & 3) : static_cast<char>(rng());
      std::string name =
          "tool/dir" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + (i % 7 ? ".dll" : ".exe");
      add(a, name, buf, false);
      bytes += size;
    }
    archive_write_close(a);
    archive_write_free(a);
  }

  static void add(archive* a, const std::string& name, const std::vector<char>& data, bool folder) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, folder ? 0755 : 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    if (!data.empty()) archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// This finds bsdtar on PATH, waits for it, and throws if it cannot start or exits non-zero.
void runBsdtar(const fs::path& archivePath, const fs::path& into) {
  fs::create_directories(into);
  std::string a = archivePath.string(), d = into.string();
  const char* argv[] = {"bsdtar", "-xf", a.c_str(), "-C", d.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("cannot start bsdtar");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("bsdtar failed");
}

void BM_Extract(benchmark::State& state, bool zip, bool ours) {
  Fixture& f = fixture();
  const fs::path src = zip ? f.zip : f.tgz;
  const fs::path out = f.dir / (ours ? "out-ours" : "out-bsdtar");
  for (auto _ : state) {
    // Removing the previous iteration's output is kept out of the timing, so each timed run
    // extracts into a folder that does not exist yet.
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    state.ResumeTiming();
    if (ours) {
      auto st = tamsel::archive::Extract(src, out, zip ? "zip" : "tar.gz", true);
      if (!st.ok()) {
        state.SkipWithError(st.error().message.c_str());
        break;
      }
    } else {
      runBsdtar(src, out);
    }
  }
  // Throughput counts uncompressed file content, not archive size, so the tar.gz and zip figures
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace

// Each runs five fixed iterations on wall time, since bsdtar works in a child process whose time
// the benchmark thread's CPU clock would not include.
BENCHMARK_CAPTURE(BM_Extract, tgz_ours, false, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Extract, tgz_bsdtar, false, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Extract, zip_ours, true, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Extract, zip_bsdtar, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
