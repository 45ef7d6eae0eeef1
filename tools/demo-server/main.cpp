// demo-server: serves a demo catalog and its packages on a loopback port.
//
//   demo-server --packages <dir> --catalog <catalog.json> [--next-catalog <catalog.json>]
//               [--sign-key <catalog key.pem> [--expires-in 30d]] [--port <n>] [--port-file <file>]
//
// It prints the catalog address once it listens (and writes the port to --port-file). With
// --sign-key it serves the documents signed, the signature at <catalog address>.sig. SIGUSR1 or
// "POST /demo/next" switches to the second catalog, SIGUSR2 or "POST /demo/first" back to the
// first; SIGINT or SIGTERM stops it.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include "core/common/atomic_file.h"
#include "catalog_tool.h"
#include "demo_server.h"

int main(int argc, char** argv) {
  using namespace tamsel::tools;
  CLI::App app{"Serves a demo catalog and its packages on a loopback port."};
  DemoServerOptions options;
  std::string portFile;
  app.add_option("--packages", options.packagesDir, "Folder of the package files")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--catalog", options.catalog, "The catalog served first")->required()->check(CLI::ExistingFile);
  app.add_option("--next-catalog", options.nextCatalog, "The catalog served after a switch")
      ->check(CLI::ExistingFile);
  app.add_option("--port", options.port, "Port to listen on (a free one when 0)")->check(CLI::Range(0, 65535));
  app.add_option("--port-file", portFile, "Write the port number to this file once listening");
  std::string expiresIn = "30d";
  app.add_option("--sign-key", options.signKey, "The catalog's PEM private key: serve signed documents")
      ->check(CLI::ExistingFile);
  app.add_option("--expires-in", expiresIn, "How long a signed document stays current (30d, 12h, …)");
  CLI11_PARSE(app, argc, argv);
  auto lifetime = parseExpiresIn(expiresIn);
  if (!lifetime) {
    fmt::print(stderr, "demo-server: --expires-in {}: 例如 30d、12h，最长 365d\n", expiresIn);
    return 2;
  }
  options.expiresIn = *lifetime;

  // The signals are taken by sigwait below, never by a handler on some server thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGUSR1);
  sigaddset(&signals, SIGUSR2);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = DemoServer::Start(options);
  if (!server) {
    fmt::print(stderr, "demo-server: {}\n", server.error().message);
    return 1;
  }
  auto& s = **server;
  if (!portFile.empty()) {
    if (auto st = tamsel::writeFileAtomic(portFile, std::to_string(s.port()) + "\n"); !st) {
      fmt::print(stderr, "demo-server: {}\n", st.error().message);
      return 1;
    }
  }
  fmt::print("demo-server: {}\n", s.catalogURL());
  std::fflush(stdout);

  for (;;) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGUSR1 || sig == SIGUSR2) {
      s.useNext(sig == SIGUSR1);
      fmt::print("demo-server: serving the {} catalog\n", s.usingNext() ? "next" : "first");
      std::fflush(stdout);
      continue;
    }
    break;
  }
  s.stop();
  return 0;
}
