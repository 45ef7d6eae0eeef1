// GetTools over a catalog of 1,000 tools with 500 installed rows, as the page calls it after every
// change notice. The App runs against a real data folder, catalog.json and state.db.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "app/app.h"
#include "core/common/atomic_file.h"
#include "core/common/json.h"
#include "core/common/log.h"
#include "core/catalog/catalog.h"
#include "core/store/store.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using tamsel::Json;

// One App for every benchmark, on a data folder that goes with it when the process ends.
struct Fixture {
  Fixture() : dir(tmp.path()) {
    ::setenv("VEXLO_DATA_DIR", dir.c_str(), 1);
    // Start-up reconciles the start-at-login entry; keep it away from the real user's.
    ::setenv("XDG_CONFIG_HOME", (fs::path(dir) / "xdg").c_str(), 1);
    Json tools = Json::array();
    for (int i = 0; i < 1000; ++i) {
      Json t = Json::object();
      t["ID"] = "tool-" + std::to_string(i);
      t["Name"] = "工具 " + std::to_string(i);
      t["Version"] = "1." + std::to_string(i % 7);
      t["Category"] = "file";
      t["Desc"] = "一个用于基准测试的小工具";
      t["Tags"] = Json::array({"bench", "tool"});
      t["Pkg"] = Json{{"URL", "https://download.tamsel.example/t.zip"}, {"SHA256", std::string(64, 'a')}};
      t["Launch"] = Json{{"Kind", "app"}, {"Entry", "bin/tool.exe"}, {"Args", Json::array({"--fast"})}};
      tools.push_back(t);
    }
    Json cat = Json::object();
    cat["Version"] = 1;
    cat["Tools"] = tools;
    (void)tamsel::writeFileAtomic(dir / "catalog.json", tamsel::dumpJson(cat));
    app.startup(shell);
    for (int i = 0; i < 1000; i += 2) {
      tamsel::store::Installed row{"tool-" + std::to_string(i), "1.0", (dir / "tools" / std::to_string(i)).string(),
                                   "x.exe"};
      (void)app.services().store()->Upsert(row);
    }
  }
  ~Fixture() {
    app.Shutdown();
    tamsel::setLogger(nullptr);
  }
  tamsel::test::TempDir tmp;  // first member: removed after the App has shut down
  fs::path dir;
  tamsel::test::FakeShell shell;
  tamsel::app::App app;
};

// One fixture for every benchmark, made on first use and removed (with its data folder) at exit.
Fixture& fixture() {
  static Fixture fx;
  return fx;
}

void BM_GetTools(benchmark::State& state) {
  Fixture& fx = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string tools = fx.app.tools().GetTools();
    bytes = tools.size();
    benchmark::DoNotOptimize(tools);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetTools)->Unit(benchmark::kMillisecond);

// The same list in the table form the page reads.
void BM_GetToolTable(benchmark::State& state) {
  Fixture& fx = fixture();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string table = fx.app.tools().GetToolTable();
    bytes = table.size();
    benchmark::DoNotOptimize(table);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetToolTable)->Unit(benchmark::kMillisecond);

// Through the bound-call table, as the bridge calls it.
void BM_GetToolsEncoded(benchmark::State& state) {
  Fixture& fx = fixture();
  for (auto _ : state) {
    auto result = fx.app.call("GetTools", Json::array());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GetToolsEncoded)->Unit(benchmark::kMillisecond);

// What the page reads after a change to one tool (an install, a launch): that tool's view alone,
// one installed and one not.
void BM_GetToolViewsOne(benchmark::State& state) {
  Fixture& fx = fixture();
  const Json args = Json::array({Json::array({"tool-500", "tool-501"})});
  size_t bytes = 0;
  for (auto _ : state) {
    auto result = fx.app.call("GetToolViews", args);
    if (result.ok()) bytes = result->size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetToolViewsOne)->Unit(benchmark::kMicrosecond);

// The two reads GetTools makes, measured alone.
void BM_StoreMap(benchmark::State& state) {
  Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fx.app.services().store()->Map());
}
BENCHMARK(BM_StoreMap)->Unit(benchmark::kMillisecond);

void BM_CatalogVisible(benchmark::State& state) {
  Fixture& fx = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(fx.app.services().catalog()->Visible());
}
BENCHMARK(BM_CatalogVisible)->Unit(benchmark::kMillisecond);
}  // namespace
