// catalog-tool: the maker's side of the catalog.
//
//   catalog-tool validate <catalog.json>
//   catalog-tool fill <catalog.json> --packages <dir> [-o <out.json>]
//   catalog-tool release <catalog.json> --package <file> --version <v> --url <address> [...]
//
// Exit status: 0 on success, 1 when the catalog or a package is at fault, other values for a
// command line that cannot be read.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>

#include "catalog_tool.h"

namespace {

int fail(const tamsel::Error& e) {
  fmt::print(stderr, "{}\n", e.message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::tools;
  CLI::App app{"Checks and fills a tool catalog (catalog.json) for publishing."};
  app.require_subcommand(1);

  std::string file;
  std::string packages;
  std::string output;

  auto* validate = app.add_subcommand("validate", "Check a catalog exactly as the client does");
  validate->add_option("catalog", file, "The catalog file")->required();

  auto* fill = app.add_subcommand("fill", "Write each tool's package SHA-256 and size");
  fill->add_option("catalog", file, "The catalog file")->required();
  fill->add_option("--packages", packages, "Folder holding the packages, named as in their addresses")
      ->required()
      ->check(CLI::ExistingDirectory);
  fill->add_option("-o,--output", output, "Write here instead of over the catalog");

  ReleaseInput rel;
  std::string package;
  std::optional<std::string> notes, channel, minVersion, publishedAt;
  bool force = false;
  auto* release = app.add_subcommand("release", "Fill the client release record from a client package");
  release->add_option("catalog", file, "The catalog file")->required();
  release->add_option("--package", package, "The client package file")->required();
  release->add_option("--version", rel.version, "The released client version")->required();
  release->add_option("--url", rel.url, "Download address of the package (http or https)")->required();
  release->add_option("--notes", notes, "Release notes");
  release->add_option("--channel", channel, "Release channel (stable when empty)");
  release->add_option("--min-version", minVersion, "Lowest client version still allowed");
  auto* forceFlag = release->add_flag("--force", force, "Mark the update as mandatory");
  release->add_option("--published-at", publishedAt, "Publication time (now when not given)");
  release->add_option("-o,--output", output, "Write here instead of over the catalog");

  CLI11_PARSE(app, argc, argv);

  if (validate->parsed()) {
    auto loaded = loadCatalogFile(file);
    if (!loaded) return fail(loaded.error());
    fmt::print("{}：有效，{} 个工具{}\n", file, loaded->toolCount(), loaded->Release ? "，含客户端发布信息" : "");
    return 0;
  }
  if (fill->parsed()) {
    auto report = fillPackages(file, packages, output);
    if (!report) return fail(report.error());
    fmt::print("已写入 {}：{} 个工具已更新，{} 个未变\n", output.empty() ? file : output, report->filled,
               report->unchanged);
    return 0;
  }
  rel.package = package;
  rel.notes = notes;
  rel.channel = channel;
  rel.minVersion = minVersion;
  rel.publishedAt = publishedAt;
  if (forceFlag->count() > 0) rel.force = force;
  auto written = fillRelease(file, rel, output);
  if (!written) return fail(written.error());
  fmt::print("已写入 {}：客户端 {}，{} 字节，SHA256 {}\n", output.empty() ? file : output, written->Version,
             written->Size, written->SHA256);
  return 0;
}
