// Feeds fuzzer input to the readers that look at a downloaded client before it is trusted: the PE
// and ELF checks, the version readers, and the zip extraction of the client executable (the input
// read as a zip archive). None may crash, hang or read outside the file; the extraction must leave
// no ".part" file behind.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/selfupdate/exe_check.h"
#include "core/selfupdate/package.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  // Never destroyed, so the exit handler that removes the folder can still read it.
  static const fs::path* root = [] {
    std::string pattern = (fs::temp_directory_path() / "tamsel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    auto* path = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return path;
  }();
  return *root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tamsel::selfupdate;
  const fs::path file = scratch() / "input";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)verifyPeExecutable(file);
  (void)verifyElfExecutable(file, hostElfMachine());
  (void)peFileVersion(file);
  (void)FileVersion(file);
  (void)ExtractExeFromZip(file, scratch(), "client.exe");
  if (fs::exists(stagingDir(scratch()) / "new.exe.part")) {
    std::fprintf(stderr, "extraction left its part file behind\n");
    std::abort();
  }
  return 0;
}
