// Catalog throughput: decoding, validating and fingerprinting a generated 10,000-tool document,
// each step alone and the three together (what a sync check does with a fetched catalog).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>

#include "core/catalog/codec.h"

namespace {
using namespace tamsel::catalog;

// Builds a snapshot in memory and returns serializeCatalog's text, so every benchmark reads a
// document the codec itself wrote.
std::string generatedDocument(int tools) {
  Snapshot s;
  s.Version = 1;
  s.UpdatedAt = *Timestamp::parse("2024-05-01T10:20:30+08:00");
  std::vector<Category> cats;
  // Twelve categories, cat1 to cat12, match the i % 12 + 1 that each tool names below.
  for (int i = 1; i <= 12; ++i) cats.push_back({fmt::format("cat{}", i), fmt::format("分类 {}", i), "box", i});
  s.Categories = std::make_shared<const std::vector<Category>>(std::move(cats));
  std::vector<Tool> list;
  list.reserve(tools);
  for (int i = 0; i < tools; ++i) {
    Tool t;
    // IDs are zero-padded to five digits (tool-00000 to tool-09999), so each one is distinct.
    t.ID = fmt::format("tool-{:05}", i);
    t.Name = fmt::format("工具 {}", i);
    // For example, i = 25 gives 4.12.25.
    t.Version = fmt::format("{}.{}.{}", i % 7, i % 13, i % 100);
    t.Category = fmt::format("cat{}", i % 12 + 1);
    t.Desc = "一个用于基准测试的工具描述，带有 <符号> & 一些较长的说明文字。";
    t.Tags = std::vector<std::string>{"标签", "bench", fmt::format("t{}", i % 50)};
    t.IconKind = "box";
    t.IconColor = "blue";
    t.Author = "Bench";
    t.Homepage = "https://bench.example/tool";
    t.Pkg = {fmt::format("https://dl.bench.example/{}.zip", t.ID), 1048576 + i,
             "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "zip", true};
    // Every fifth tool is an installer and every tenth is hidden (2,000 and 1,000 of 10,000), so
    // the document carries both values of these fields.
    t.Launch.Kind = i % 5 == 0 ? "installer" : "app";
    t.Launch.Entry = fmt::format("bin/{}.exe", t.ID);
    t.Launch.Args = std::vector<std::string>{"--quiet"};
    t.Launch.SingleInstance = true;
    t.Visible = i % 10 != 0;
    list.push_back(std::move(t));
  }
  s.Tools = std::make_shared<const std::vector<Tool>>(std::move(list));
  auto rel = std::make_shared<Release>();
  rel->Version = "1.2.0";
  rel->URL = "https://dl.bench.example/client.exe";
  rel->SHA256 = std::string(64, 'a');
  s.Release = rel;
  return serializeCatalog(s);
}

const std::string& document() {
  // The document is built on the first call and kept for the process, so the benchmark that calls
  // first pays for generation before its timing loop starts.
  static const std::string doc = generatedDocument(10000);
  return doc;
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(parseCatalog(doc, 1));
  // Throughput is measured against the document's length in bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_Validate(benchmark::State& state) {
  // Parsing happens once outside the loop, so only Validate is timed; the fingerprint and
  // serialize benchmarks below do the same.
  auto s = parseCatalog(document(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(s->Validate());
}

void BM_Fingerprint(benchmark::State& state) {
  auto s = parseCatalog(document(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(catalogFingerprint(*s));
}

void BM_ParseValidateFingerprint(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto s = parseCatalog(doc, 1);
    // If the generated document is rejected, the run is marked as an error instead of timing a
    // failed parse.
    if (!s || !s->Validate().ok()) state.SkipWithError("generated catalog rejected");
    benchmark::DoNotOptimize(catalogFingerprint(*s));
  }
  state.counters["tools"] = 10000;
}

void BM_Serialize(benchmark::State& state) {
  auto s = parseCatalog(document(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(serializeCatalog(*s));
}

// Building the JSON tree alone, which any tree-based reading pays before it looks at a field: the
// baseline the event-driven decoder is measured against.
void BM_ParseTreeOnly(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) benchmark::DoNotOptimize(tamsel::parseJson(doc));
}

}  // namespace

// Registered first, so the tree-building baseline is reported just ahead of BM_Parse for
// comparison.
BENCHMARK(BM_ParseTreeOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseValidateFingerprint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);
