// catalog-tool: the maker's side of the catalog.
//
//   catalog-tool validate <catalog.json> [--public-key <key>]... [--signature <file>]
//   catalog-tool fill <catalog.json> --packages <dir> [-o <out.json>]
//   catalog-tool release <catalog.json> --package <file> --version <v> --url <address> [--sign-key <pem>] [...]
//   catalog-tool sign <catalog.json> --key <pem> [--expires-in 30d] [--serial <n>] [-o <out.json>]
//   catalog-tool keygen <private-key.pem> [--public-out <file>] [--for catalog|update]
//   catalog-tool public-key <private-key.pem>
//   catalog-tool set-version <executable> <version> -o <out>
//
// Exit status: 0 on success, 1 when the catalog or a package is at fault, other values for a
// command line that cannot be read.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "catalog_tool.h"
#include "core/common/atomic_file.h"
#include "exe_version_edit.h"
#include "release_signing.h"

namespace {

// Every command's failure ends here: the error text on stderr and exit status 1, kept apart from
// the other non-zero statuses that CLI11_PARSE returns for a command line it cannot read.
int fail(const tamsel::Error& e) {
  fmt::print(stderr, "{}\n", e.message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamsel::tools;
  // With exactly one subcommand required, parsing fails unless one is named, so the dispatch below
  // can treat the release command as whatever is left after the other branches return.
  CLI::App app{"Checks and fills a tool catalog (catalog.json) for publishing."};
  app.require_subcommand(1);

  // These strings are shared by several subcommands; only one subcommand is parsed per run, so
  // each holds that one's value. `output` stays empty without -o, which the library calls read as
  // "write over the input".
  std::string file;
  std::string packages;
  std::string output;

  auto* validate = app.add_subcommand("validate", "Check a catalog exactly as the client does");
  validate->add_option("catalog", file, "The catalog file")->required();
  // An empty list means no signature check at all; an empty signatureFile means the catalog's path
  // with ".sig".
  std::vector<std::string> publicKeys;
  std::string signatureFile;
  validate->add_option("--public-key", publicKeys,
                       "Also check the signature against this catalog public key (base64; may be repeated)");
  validate->add_option("--signature", signatureFile, "The signature file (the catalog's path with .sig by default)");

  auto* fill = app.add_subcommand("fill", "Write each tool's package SHA-256 and size");
  fill->add_option("catalog", file, "The catalog file")->required();
  fill->add_option("--packages", packages, "Folder holding the packages, named as in their addresses")
      ->required()
      ->check(CLI::ExistingDirectory);
  fill->add_option("-o,--output", output, "Write here instead of over the catalog");

  ReleaseInput rel;
  std::string package;
  // Kept as optionals, which CLI11 leaves unset when the option is absent, so "not given" stays
  // distinct from "given empty"; fillRelease keeps an existing record's value only for the unset
  // ones.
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
  // The flag's handle is kept so that its count can tell "--force absent" from "false"; the bool
  // alone cannot.
  auto* forceFlag = release->add_flag("--force", force, "Mark the update as mandatory");
  release->add_option("--published-at", publishedAt, "Publication time (now when not given)");
  release->add_option("-o,--output", output, "Write here instead of over the catalog");
  std::string signKey;
  release->add_option("--sign-key", signKey, "PEM Ed25519 private key: sign the package for the client");

  // The default text matches kDefaultExpiry; it is read by parseExpiresIn only when sign runs.
  std::string catalogKey, expiresIn = "30d";
  // Left unset without --serial, so signCatalog chooses the serial itself.
  std::optional<int64_t> serial;
  auto* sign = app.add_subcommand("sign", "Sign a catalog for clients built with catalog keys");
  sign->add_option("catalog", file, "The catalog file")->required();
  sign->add_option("--key", catalogKey, "PEM Ed25519 private key of the catalog")->required();
  sign->add_option("--expires-in", expiresIn, "How long the signed catalog stays current: 30d, 12h, … (at most 365d)");
  sign->add_option("--serial", serial, "The serial (default: one above the catalog's, at least the Unix time)");
  sign->add_option("-o,--output", output, "Write here (and the signature beside it) instead of over the catalog");

  // keyUse stays empty without --for; the keygen message then names both build settings.
  std::string keyFile, publicOut, keyUse;
  auto* keygen = app.add_subcommand("keygen", "Make an Ed25519 key pair for signing client packages or catalogs");
  keygen->add_option("private-key", keyFile, "Where to write the private key (PEM; never overwritten)")->required();
  keygen->add_option("--public-out", publicOut, "Also write the public key to this file");
  keygen->add_option("--for", keyUse, "What the key signs: update (client packages) or catalog")
      ->check(CLI::IsMember({"update", "catalog"}));

  auto* publicKey = app.add_subcommand("public-key", "Print the public key of a private key file");
  publicKey->add_option("private-key", keyFile, "The PEM private key")->required();

  std::string exe, newVersion;
  auto* setVersion = app.add_subcommand("set-version", "Write a copy of a client executable that carries another version");
  setVersion->add_option("executable", exe, "The client executable")->required()->check(CLI::ExistingFile);
  setVersion->add_option("version", newVersion, "The version the copy carries")->required();
  setVersion->add_option("-o,--output", output, "The copy to write")->required();

  // On a parse error or --help this returns from main with CLI11's own exit code.
  CLI11_PARSE(app, argc, argv);

  if (validate->parsed()) {
    auto loaded = loadCatalogFile(file);
    if (!loaded) return fail(loaded.error());
    fmt::print("{}：有效，{} 个工具{}\n", file, loaded->toolCount(), loaded->Release ? "，含客户端发布信息" : "");
    // The signature is checked only after the document itself has validated, against the current
    // system time.
    if (!publicKeys.empty()) {
      auto report = checkCatalogSignature(file, signatureFile, publicKeys);
      if (!report) return fail(report.error());
      fmt::print("签名有效：序号 {}，有效期至 {}\n", report->serial, report->expires.text());
    }
    return 0;
  }
  if (sign->parsed()) {
    // Checked before signCatalog, so an unreadable, non-positive or over-365-day value fails
    // without touching any file; "30d", for example, gives 2,592,000 seconds.
    auto lifetime = parseExpiresIn(expiresIn);
    if (!lifetime) return fail(tamsel::Error{fmt::format("有效期无效：{}（例如 30d、12h，最长 365d）", expiresIn)});
    SignInput in;
    in.key = catalogKey;
    in.expiresIn = *lifetime;
    in.serial = serial;
    auto signedCatalog = signCatalog(file, in, output);
    if (!signedCatalog) return fail(signedCatalog.error());
    // With no -o the catalog was written in place, so its own path is reported.
    fmt::print("已签名 {}：序号 {}，有效期至 {}，签名写入 {}\n", output.empty() ? file : output, signedCatalog->serial,
               signedCatalog->expires.text(), signedCatalog->signatureFile.string());
    return 0;
  }
  if (fill->parsed()) {
    auto report = fillPackages(file, packages, output);
    if (!report) return fail(report.error());
    fmt::print("已写入 {}：{} 个工具已更新，{} 个未变\n", output.empty() ? file : output, report->filled,
               report->unchanged);
    return 0;
  }
  if (keygen->parsed()) {
    // The private key file is created first; the public key goes to --public-out only once that
    // succeeded, with a trailing newline.
    auto pub = generateKeyPair(keyFile);
    if (!pub) return fail(pub.error());
    if (!publicOut.empty()) {
      if (auto st = tamsel::writeFileAtomic(publicOut, *pub + "\n"); !st) return fail(st.error());
    }
    // The same kind of key serves both; what it is for decides the build setting it goes into.
    const std::string setting = keyUse == "catalog"  ? "TAMSEL_CATALOG_PUBLIC_KEYS（可列多个，以逗号分隔）"
                                : keyUse == "update" ? "TAMSEL_UPDATE_PUBLIC_KEY"
                                                     : "客户端更新用 TAMSEL_UPDATE_PUBLIC_KEY，工具清单用 TAMSEL_CATALOG_PUBLIC_KEYS";
    fmt::print("私钥已写入 {}（请妥善保管）\n公钥（构建设置 {}）：\n{}\n", keyFile, setting, *pub);
    return 0;
  }
  if (publicKey->parsed()) {
    auto pub = publicKeyOf(keyFile);
    if (!pub) return fail(pub.error());
    fmt::print("{}\n", *pub);
    return 0;
  }
  if (setVersion->parsed()) {
    if (auto st = writeExecutableWithVersion(exe, newVersion, output); !st) return fail(st.error());
    fmt::print("已写入 {}：版本 {}\n", output, newVersion);
    return 0;
  }
  // Reached only when release was the parsed subcommand, since every other branch returns.
  rel.package = package;
  // An empty --sign-key counts as no key, leaving signKey unset so the record carries no
  // signature.
  if (!signKey.empty()) rel.signKey = signKey;
  rel.notes = notes;
  rel.channel = channel;
  rel.minVersion = minVersion;
  rel.publishedAt = publishedAt;
  // Force is passed only when the flag appeared on the command line, so an existing record's value
  // is otherwise kept.
  if (forceFlag->count() > 0) rel.force = force;
  auto written = fillRelease(file, rel, output);
  if (!written) return fail(written.error());
  // The ", signed" suffix appears only when fillRelease put a signature into the record.
  fmt::print("已写入 {}：客户端 {}，{} 字节，SHA256 {}{}\n", output.empty() ? file : output, written->Version,
             written->Size, written->SHA256, written->Signature.empty() ? "" : "，已签名");
  return 0;
}
