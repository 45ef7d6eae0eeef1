// Download throughput against `curl -o` on the same loopback server, and the rate limit's accuracy.
//
// The package is a file of TAMSEL_BENCH_MB MiB (512 by default) served by the test server from
// disk. BM_Fetch and BM_CurlCli fetch the same address in the same run, BM_HashCli hashes the
// served file alone and BM_CurlTeeHash fetches and hashes at once with the standard tools; compare
// their medians (compare_curl.sh does). BM_RateLimit reports achieved ÷ limit over a transfer of about 4 s.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "core/downloader/downloader.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using tamsel::downloader::Manager;

struct Env {
  tamsel::test::TempDir dir;
  tamsel::test::HttpServer server;
  size_t size = 0;
  std::string digest;

  Env() {
    const char* mb = std::getenv("TAMSEL_BENCH_MB");
    size = static_cast<size_t>(mb ? std::atol(mb) : 512) << 20;
    const fs::path file = dir / "package.bin";
    std::ofstream out(file, std::ios::binary);
    const std::string block = tamsel::test::patternBytes(1 << 20);
    for (size_t i = 0; i < size >> 20; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    tamsel::test::Route r;
    r.file = file;
    server.serve("/package.bin", r);
    digest = tamsel::downloader::fileSHA256(file).valueOr("");
    // Small bodies for the rate limit, kept in memory.
    server.serveBytes("/small.bin", tamsel::test::patternBytes(32 << 20));
  }
};

Env& env() {
  static Env e;
  return e;
}

// CPU time of every thread of this process (the test server's included), in milliseconds.
double processCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// `process_cpu_ms` is the CPU time all threads spent per fetch (server, receiver, hashing thread);
// divided by the machine's cores it is the least wall time the fetch can take here.
void BM_Fetch(benchmark::State& state) {
  Env& e = env();
  const bool withDigest = state.range(0) != 0;
  auto m = Manager::New(e.dir / "cache", 2, 0, 3, nullptr);
  const double cpuBefore = processCpuMs();
  for (auto _ : state) {
    fs::remove(m->LocalPath("bench"));
    auto got = m->Fetch("bench", e.server.url("/package.bin"), withDigest ? e.digest : "");
    if (!got.ok()) state.SkipWithError(got.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.size));
  state.counters["process_cpu_ms"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Fetch)->ArgName("digest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 1 adds `sha256sum` of the result: what a digest check costs when it re-reads the file.
void BM_CurlCli(benchmark::State& state) {
  Env& e = env();
  const fs::path target = e.dir / "curl.bin";
  std::string cmd = "curl -s -o '" + target.string() + "' '" + e.server.url("/package.bin") + "'";
  if (state.range(0) != 0) cmd += " && sha256sum '" + target.string() + "' >/dev/null";
  for (auto _ : state) {
    fs::remove(target);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.size));
}
BENCHMARK(BM_CurlCli)->ArgName("sha256sum")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hashing alone: `openssl dgst -sha256` of the served file (in the page cache after the first run),
// the other bound a fetch with a digest is held against.
void BM_HashCli(benchmark::State& state) {
  Env& e = env();
  const std::string cmd = "openssl dgst -sha256 '" + (e.dir / "package.bin").string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("openssl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.size));
}
BENCHMARK(BM_HashCli)->Unit(benchmark::kMillisecond)->UseRealTime();

// The transfer and the hash side by side with the standard tools: curl's output is written by tee
// and hashed by openssl as it arrives. What the machine allows a fetch that hashes beside its
// transfer, with the same server in this process.
void BM_CurlTeeHash(benchmark::State& state) {
  Env& e = env();
  const fs::path target = e.dir / "curl.bin";
  const std::string cmd = "curl -s '" + e.server.url("/package.bin") + "' | tee '" + target.string() +
                          "' | openssl dgst -sha256 >/dev/null";
  for (auto _ : state) {
    fs::remove(target);
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl | tee | openssl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * e.size));
}
BENCHMARK(BM_CurlTeeHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// Achieved rate ÷ limit for a transfer of about four seconds at the limit.
void BM_RateLimit(benchmark::State& state) {
  Env& e = env();
  const int64_t limit = state.range(0);
  const int64_t bytes = limit * 1024 * 4;
  tamsel::test::Route r;
  r.body = tamsel::test::patternBytes(static_cast<size_t>(bytes));
  const std::string path = "/limited-" + std::to_string(limit);
  e.server.serve(path, r);
  auto m = Manager::New(e.dir / "cache", 2, limit, 3, nullptr);
  double ratio = 0;
  for (auto _ : state) {
    fs::remove(m->LocalPath("limited"));
    const auto start = std::chrono::steady_clock::now();
    auto got = m->Fetch("limited", e.server.url(path), "");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!got.ok()) state.SkipWithError(got.error().message.c_str());
    ratio = static_cast<double>(bytes) / 1024.0 / secs / static_cast<double>(limit);
  }
  state.counters["rate_vs_limit"] = ratio;
}
BENCHMARK(BM_RateLimit)->Arg(100)->Arg(1024)->Arg(8192)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
