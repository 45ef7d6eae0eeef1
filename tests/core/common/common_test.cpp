/*
 * Tests the shared helpers the rest of the code builds on: error wrapping, lenient JSON field
 * reading and exact JSON output, text quoting and trimming, time parsing and formatting, the
 * process logger, atomic file writes and the task group. Most tests compare exact strings, so any
 * change of output format shows up. The logger is process-wide: each logging test installs one on
 * a temporary file with setLogger and clears it with setLogger(nullptr) before reading the file.
 * Two atomic-file tests lower RLIMIT_FSIZE with SIGXFSZ ignored so a write fails part-way, and
 * restore the old limit right after that write.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "core/common/atomic_file.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/json_writer.h"
#include "core/common/log.h"
#include "core/common/task.h"
#include "core/common/text.h"
#include "core/common/timefmt.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using test::TempDir;

TEST(ErrorTest, WrapJoinsWithFullWidthColon) {
  Error inner{"open x: no such file"};
  // The outer text comes first, joined by a full-width colon, so nesting three levels gives outer,
  // middle and inner in that order.
  EXPECT_EQ(wrapError("解压失败", inner).message, "解压失败：open x: no such file");
  Result<int> r = wrapError("外层", wrapError("中层", Error{"内层"}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "外层：中层：内层");
}

TEST(JsonTest, ReadsKeysWithoutRegardToCaseAndLastWins) {
  // "NAME" and "name" both match the lookup for "name"; the later one in the document, "b", wins,
  // and the unknown key is ignored.
  auto doc = parseJson(R"({"NAME":"a","name":"b","Count":3,"unknown":1})");
  ASSERT_TRUE(doc.ok());
  std::string name;
  int64_t count = 0;
  JsonFields f(*doc);
  f.read("name", name);
  f.read("count", count);
  EXPECT_EQ(name, "b");
  EXPECT_EQ(count, 3);
}

TEST(JsonTest, WrongTypeOrNullLeavesOnlyThatField) {
  struct Case {
    const char* doc;
    int64_t want;
  };
  // n starts at 7 and only an integer that fits int64 replaces it: the string "5", null, 2.5, true
  // and 18446744073709551615 (above the int64 maximum) leave 7, and an array document reads
  // nothing.
  const Case cases[] = {
      {R"({"n":"5"})", 7}, {R"({"n":null})", 7},   {R"({"n":2.5})", 7},
      {R"({"n":true})", 7}, {R"({"n":-4})", -4},   {R"({"n":18446744073709551615})", 7},
      {R"([1,2])", 7},      {R"({"n":12})", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    int64_t n = 7;
    JsonFields(*parseJson(c.doc)).read("n", n);
    EXPECT_EQ(n, c.want);
  }
}

TEST(JsonTest, DumpUsesTwoSpacesHtmlEscapesAndNoTrailingNewline) {
  Json j = Json::object();
  j["b"] = "<a href=\"x\">&</a>";
  j["a"] = Json::array();
  j["n"] = nullptr;
  j["sep"] = "x\u2028y";
  EXPECT_EQ(dumpJson(j),
            "{\n  \"b\": \"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\",\n  \"a\": [],\n  \"n\": null,\n"
            "  \"sep\": \"x\\u2028y\"\n}");
  EXPECT_EQ(dumpJsonCompact(j), R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":[],"n":null,"sep":"x\u2028y"})");
}

// The streaming writer escapes text exactly as the tree writer does, whatever mix of plain runs and
// characters to escape a string holds.
TEST(JsonTest, TextWriterEscapesAsTheTreeWriter) {
  // The texts mix plain runs with characters that need escaping at the start, middle and end, plus
  // broken UTF-8 and an embedded NUL.
  const std::vector<std::string> texts = {
      "",
      "plain ascii",
      "图片压缩工具",
      "\"quoted\" and \\ back",
      "<script>&amp;</script>",
      std::string("ctrl \x01\x1f\b\f\n\r\t end"),
      "line\xE2\x80\xA8sep\xE2\x80\xA9para",
      "\xE2\x80",             // a cut sequence at the end: broken UTF-8, written by the tree writer
      "ab\xE2\x82\xAC\"",     // a euro sign (E2 82 AC) is no separator, then an escape last
      "\"<",                    // escapes only
      std::string("\0mid", 4),  // a NUL inside
  };
  for (const std::string& text : texts) {
    JsonTextWriter w(false);
    w.text(text);
    // Both writers must give the same bytes for every text, including the escaped line and
    // paragraph separators.
    EXPECT_EQ(w.take(), dumpJsonCompact(Json(text))) << text;
  }
}

TEST(JsonTest, MalformedTextIsAnError) {
  EXPECT_FALSE(parseJson("{\"a\":").ok());
  EXPECT_FALSE(parseJson("").ok());
}

TEST(TextTest, QuoteEscapesLikeMessages) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {"工具.exe", "\"工具.exe\""},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"zw\u200b", R"("zw\u200b")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(TextTest, Utf8AndTrim) {
  EXPECT_TRUE(isValidUtf8("图片处理"));
  EXPECT_FALSE(isValidUtf8("\xc3("));
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(isValidUtf8("\xc0\x80"));      // overlong
  // trimSpace removes Unicode spaces such as U+3000 and U+00A0 from both ends but keeps the inner
  // space; an all-space text becomes empty.
  EXPECT_EQ(trimSpace(" \t\u3000x y\u00a0\n"), "x y");
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace("中"), "中");
}

TEST(TimeTest, LocalFormatsAndRfc3339) {
  auto t = parseRFC3339("2024-03-05T07:08:09+08:00");
  ASSERT_TRUE(t.has_value());
  // The same instant formatted at offset 0 moves to the previous day, 23:08:09, and ends in Z.
  EXPECT_EQ(formatRFC3339(*t, 8 * 3600), "2024-03-05T07:08:09+08:00");
  EXPECT_EQ(formatRFC3339(*t, 0), "2024-03-04T23:08:09Z");
  // off starts at 1 so the test can see parseRFC3339 set it to 0 for a Z time.
  long off = 1;
  auto z = parseRFC3339("2024-03-04T23:08:09.25Z", &off);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(off, 0);
  // The .25 fraction makes the second instant exactly 250 ms after the first.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*z - *t).count(), 250);
  // Rejected are an empty text, a date alone, month 13, a time without an offset, and an offset
  // without its colon.
  for (const char* bad : {"", "2024-03-05", "2024-13-05T07:08:09Z", "2024-03-05T07:08:09", "2024-03-05T07:08:09+0800"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseRFC3339(bad).has_value());
  }
  // The local format uses dashes in the date and the log format uses slashes.
  std::regex local(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"), log(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})");
  EXPECT_TRUE(std::regex_match(formatLocalTime(std::chrono::system_clock::now()), local));
  EXPECT_TRUE(std::regex_match(formatLogTime(std::chrono::system_clock::now()), log));
}

TEST(LogTest, LineFormatAndNoOpBeforeLogger) {
  TempDir dir;
  setLogger(nullptr);
  // With no logger installed the call does nothing and creates no file.
  logf("丢弃 {}", 1);  // no logger yet: nothing happens
  setLogger(Logger::open(dir / "app.log"));
  logf("启动，数据目录：{}", "/d");
  logf("已有换行\n");
  setLogger(nullptr);
  std::string text = dir.read("app.log");
  // The message that already ends in a newline gets no second one: the file holds exactly two
  // lines, each with a time prefix.
  std::regex want(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 启动，数据目录：/d\n\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 已有换行\n)");
  EXPECT_TRUE(std::regex_match(text, want)) << text;
}

TEST(LogTest, ConcurrentLinesNeverInterleave) {
  TempDir dir;
  setLogger(Logger::open(dir / "app.log"));
  std::vector<std::thread> threads;
  const std::string payload(2000, 'x');  // long lines make interleaving likely if writes were split
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // 8 threads with 50 lines each must give exactly 400 lines, each matching whole, so no line
      // is split by another thread's write.
      for (int i = 0; i < 50; ++i) logf("t{} {}", t, payload);
    });
  for (auto& th : threads) th.join();
  setLogger(nullptr);
  std::ifstream in(dir / "app.log");
  std::string line;
  int lines = 0;
  std::regex want(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t\d x{2000})");
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_TRUE(std::regex_match(line, want)) << line.substr(0, 80);
  }
  EXPECT_EQ(lines, 400);
}

TEST(LogTest, UnopenableFileFallsBackToStandardError) {
  TempDir dir;
  auto logger = Logger::open(dir / "missing" / "app.log");
  // Opening under a missing folder still returns a logger, one that writes to standard error.
  EXPECT_TRUE(logger->toStandardError());
}

TEST(AtomicFileTest, ReplacesWholeFileAndCreatesFolders) {
  TempDir dir;
  ASSERT_TRUE(makeDirs(dir / "a" / "b").ok());
  auto file = dir / "a" / "b" / "f.json";
  ASSERT_TRUE(writeFileAtomic(file, "one").ok());
  ASSERT_TRUE(writeFileAtomic(file, "two").ok());
  EXPECT_EQ(test::readWholeFile(file), "two");
  // After two writes the folder holds only f.json, so the second write replaced the file and left
  // no temporary behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a" / "b"), {}), 1) << "no temporary left";
}

TEST(AtomicFileTest, FailedWriteKeepsPreviousFile) {
  TempDir dir;
  auto file = dir / "config.json";
  ASSERT_TRUE(writeFileAtomic(file, "previous").ok());
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // A 4-byte limit makes the 100-byte write below fail after it has started.
  small.rlim_cur = 4;
  setrlimit(RLIMIT_FSIZE, &small);
  Status st = writeFileAtomic(file, std::string(100, 'n'));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(test::readWholeFile(file), "previous");
  // Only the original file remains in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary removed";
}

TEST(AtomicFileTest, MakeDirsRefusesPathThroughAFile) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_FALSE(makeDirs(dir / "file" / "sub").ok());
}

// A folder opens but cannot be read: that must be an error, not an empty file.
TEST(AtomicFileTest, ReadFileReportsUnreadablePaths) {
  TempDir dir;
  dir.write("empty", "");
  dir.write("text", "abc");
  EXPECT_EQ(readFile(dir / "empty").value(), "");
  EXPECT_EQ(readFile(dir / "text").value(), "abc");
  // An empty file reads as an empty value and succeeds; a missing file is an error.
  EXPECT_FALSE(readFile(dir / "nothing").ok());
  auto folder = readFile(dir.path());
  ASSERT_FALSE(folder.ok());
  // The folder read must fail and name the path in its message.
  EXPECT_NE(folder.error().message.find(dir.path().string()), std::string::npos) << folder.error().message;
}

TEST(TaskTest, FaultsAreLoggedAndStopJoinsSleepers) {
  TempDir dir;
  setLogger(Logger::open(dir / "app.log"));
  TaskGroup tasks;
  std::atomic<bool> sleeperSawStop{false};
  // A task that throws does not end the test; its name and exception text are logged as "客户端更新：异常
  // boom".
  tasks.spawn("客户端更新", [](std::stop_token) { throw std::runtime_error("boom"); });
  tasks.spawn("sleeper", [&](std::stop_token stop) {
    // An hour: the test only finishes because stopAndJoin interrupts the sleep.
    sleeperSawStop = !sleepFor(stop, std::chrono::hours(1));
  });
  while (tasks.running() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // stopAndJoin requests stop, which makes sleepFor return false, so the sleeper records that it
  // saw the stop.
  tasks.stopAndJoin();
  setLogger(nullptr);
  EXPECT_TRUE(sleeperSawStop);
  EXPECT_NE(dir.read("app.log").find("客户端更新：异常 boom"), std::string::npos);
  // After stopAndJoin the group refuses new tasks and spawn returns false.
  EXPECT_FALSE(tasks.spawn("late", [](std::stop_token) {}));
}

// waitIdle returns once every task has ended, tasks started by running tasks included, and only then.
TEST(TaskTest, WaitIdleWaitsForEveryTaskIncludingOnesStartedMeanwhile) {
  TaskGroup tasks;
  std::atomic<int> finished{0};
  std::atomic<bool> release{false};
  tasks.spawn("first", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The second task is spawned only after release is set, while the first is still running, so
    // waitIdle must also wait for it.
    tasks.spawn("second", [&](std::stop_token) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++finished;
    });
    ++finished;
  });
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    tasks.waitIdle();
    returned = true;
  });
  // 50 ms with the first task held gives waitIdle time to return too early if it were going to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned) << "a task is still held";
  release = true;
  waiter.join();
  // Both tasks finished before waitIdle returned.
  EXPECT_EQ(finished.load(), 2);
  EXPECT_EQ(tasks.running(), 0u);
  tasks.waitIdle();  // nothing running: returns at once
}

}  // namespace
}  // namespace tamsel
