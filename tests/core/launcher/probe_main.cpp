// A child program for the launcher tests: `probe <report> <sleep-ms> [args...]`. Writes what it was
// started with (working folder, VEXLO_LAUNCHED entries, standard streams, inherited descriptors,
// arguments) to <report> (through a temporary sibling, so a reader never sees half a report), then
// sleeps <sleep-ms> milliseconds and exits 0.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

std::string target(const std::string& link) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  return n < 0 ? std::string("?") : std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string report;
  char cwd[4096];
  report += "cwd=" + std::string(getcwd(cwd, sizeof(cwd)) ? cwd : "?") + "\n";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "VEXLO_LAUNCHED=", 15) == 0) report += "env=" + std::string(*e) + "\n";
    if (std::strncmp(*e, "PROBE_MARK=", 11) == 0) report += "env=" + std::string(*e) + "\n";
  }
  for (int fd = 0; fd <= 2; ++fd)
    report += "fd" + std::to_string(fd) + "=" + target("/proc/self/fd/" + std::to_string(fd)) + "\n";
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* ent = readdir(d)) {
      int fd = std::atoi(ent->d_name);
      if (ent->d_name[0] != '.' && fd > 2 && fd != own) report += "extra=" + std::to_string(fd) + "\n";
    }
    closedir(d);
  }
  for (int i = 3; i < argc; ++i) report += "arg=" + std::string(argv[i]) + "\n";

  std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 3;
  std::fwrite(report.data(), 1, report.size(), f);
  std::fclose(f);
  std::rename(tmp.c_str(), argv[1]);

  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
  return 0;
}
