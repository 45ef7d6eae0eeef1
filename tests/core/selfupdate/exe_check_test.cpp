/*
 * Checks the self-update executable validators against byte images built by the fixtures. Each
 * image is written into a TempDir and checked by path. verifyPeExecutable and verifyElfExecutable
 * cases list the exact user-facing message expected, or "" when the file must pass.
 * VerifyExecutable is run on the test binary itself, and FileVersion and peFileVersion are checked
 * on images with and without an embedded version.
 */
#include "core/selfupdate/exe_check.h"

#include <gtest/gtest.h>

#include "exe_fixtures.h"
#include "support/temp_dir.h"

namespace tamsel::selfupdate {
namespace {

using test::makeElf;
using test::makePe;
using test::TempDir;

// The 1024 and 1023 byte cases pin the minimum-size boundary. The "no PE signature" case builds a
// header at 0x400 and overwrites its first two signature bytes. MZ and the offset stay valid, yet
// it expects the not-a-Windows-program message rather than the structure one.
TEST(VerifyPeExecutable, ChecksStructureAndMachine) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"x86-64", makePe({}), ""},
      {"x86", makePe({.machine = 0x14C}), ""},
      {"exactly 1024 bytes", makePe({.size = 1024}), ""},
      {"1023 bytes", makePe({.size = 1023}), "下载到的程序文件异常（体积过小），已丢弃"},
      {"PE offset 40", makePe({.peOffset = 40}), "下载到的程序文件结构异常，已丢弃"},
      {"PE offset past the end", makePe({.peOffset = 2043}), "下载到的程序文件结构异常，已丢弃"},
      {"ARM64", makePe({.machine = 0xAA64}), "下载到的程序架构不受支持，已丢弃"},
      {"no MZ", std::string(2048, 'A'), "下载到的文件不是有效的 Windows 程序，已丢弃"},
      {"no PE signature", makePe({.peOffset = 0x400}).replace(0x400, 2, "NE"),
       "下载到的文件不是有效的 Windows 程序，已丢弃"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = verifyPeExecutable(dir.write("f.exe", c.bytes));
    EXPECT_EQ(ok ? std::string() : ok.error().message, c.error);
  }
  // A missing file also fails, but only its falsiness is checked here, not its message.
  EXPECT_FALSE(verifyPeExecutable(dir / "missing.exe"));
}

TEST(VerifyElfExecutable, ChecksStructureAndMachine) {
  // Picks whichever of the two values the host does not report, so "other machine" differs from
  // the host on either host.
  const uint16_t other = hostElfMachine() == 62 ? 183 : 62;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"this machine", makeElf({}), ""},
      {"fixed-address executable", makeElf({.type = 2}), ""},
      {"other machine", makeElf({.machine = other}), "下载到的程序架构不受支持，已丢弃"},
      {"32-bit", makeElf({.elfClass = 1}), "下载到的程序架构不受支持，已丢弃"},
      {"shared object type unknown", makeElf({.type = 1}), "下载到的文件不是有效的 Linux 程序，已丢弃"},
      {"too small", makeElf({.size = 1023}), "下载到的程序文件异常（体积过小），已丢弃"},
      {"a Windows program", makePe({}), "下载到的文件不是有效的 Linux 程序，已丢弃"},
      {"program headers past the end", makeElf({}).replace(32, 8, std::string("\xff\xff\0\0\0\0\0\0", 8)),
       "下载到的程序文件结构异常，已丢弃"},
  };
  // The "program headers past the end" case writes 0xffff little-endian into the 8-byte
  // program-header offset at byte 32, pointing it far outside the file.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host machine is passed explicitly, so the "this machine" case passes on whatever host
    // runs the test.
    auto ok = verifyElfExecutable(dir.write("f", c.bytes), hostElfMachine());
    EXPECT_EQ(ok ? std::string() : ok.error().message, c.error);
  }
}

TEST(VerifyExecutable, AcceptsTheRunningTestProgram) {
  // /proc/self/exe is the running test program, a real executable built for this host, so it must
  // pass.
  auto ok = VerifyExecutable("/proc/self/exe");
  EXPECT_TRUE(ok) << ok.error().message;
}

TEST(FileVersion, ReadsTheVersionResourceOrNote) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string version;
  } cases[] = {
      {"PE with version", makePe({.version = "1.1.4.0"}), "1.1.4.0"},
      {"PE large numbers", makePe({.version = "65535.2.300.40000"}), "65535.2.300.40000"},
      {"PE without version", makePe({}), ""},
      {"ELF with note", makeElf({.versionNote = "1.1.4"}), "1.1.4"},
      {"ELF without note", makeElf({}), ""},
      {"neither", std::string(2048, 'x'), ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Images with no version, non-executable bytes and missing files all give "" rather than a
    // failure.
    EXPECT_EQ(FileVersion(dir.write("f", c.bytes)), c.version);
  }
  EXPECT_EQ(FileVersion(dir / "missing"), "");
}

TEST(FileVersion, VersionResourceIsNotRequired) {
  TempDir dir;
  auto plain = dir.write("c.exe", makePe({}));
  EXPECT_TRUE(verifyPeExecutable(plain));
  EXPECT_EQ(peFileVersion(plain), "");
}

}  // namespace
}  // namespace tamsel::selfupdate
