// The command line's frames and requests, the export file, and one connection answered by the
// server: what a script, an older command line or a stray program can send.
#include <gtest/gtest.h>

#include "app/command_protocol.h"
#include "app/command_server.h"
#include "support/memory_stream.h"

namespace tamsel::app {
namespace {

namespace cmd = command;
using testing::MemoryStream;

std::string header(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 8) & 0xff),
                     static_cast<char>(n & 0xff)};
}

// The frame is a four-byte big-endian length followed by the compact JSON dump. A length is at
// most 16777215, which is below 2^24, so a valid frame's first byte is always zero. Decoding two
// concatenated frames checks that each read consumes exactly one frame and leaves the next one
// intact.
TEST(CommandFrame, CarriesCompactJsonBehindABigEndianLengthWhoseFirstByteIsZero) {
  const Json value{{"v", 1}, {"command", "install"}, {"ids", {"图片压缩", "b"}}};
  const std::string frame = cmd::encodeFrame(value);
  const std::string body = dumpJsonCompact(value);
  ASSERT_EQ(frame.substr(0, 4), header(static_cast<uint32_t>(body.size())));
  EXPECT_EQ(frame[0], '\0') << "the first byte tells a command from the activation line";

  // Two copies back to back. A read that took too much or too little would break the second
  // iteration, and the third read finds an empty stream.
  MemoryStream in(frame + frame);
  for (int i = 0; i < 2; ++i) {
    auto read = cmd::readFrameBody(in, 0);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, body);
  }
  EXPECT_FALSE(cmd::readFrameBody(in, 0).ok()) << "nothing left";
}

// A length outside 1..16777215 is a format error. A stream that ends early, whether inside the
// header or inside the body, reports the disconnect message instead.
TEST(CommandFrame, RefusesEmptyOversizedAndCutFrames) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The activation line shows why the zero first byte matters. Its first four bytes
  // 'a','c','t','i' (0x61 0x63 0x74 0x69) read as the big-endian length 0x61637469 = 1633907817,
  // which fails the range check. The cut body case declares 10 bytes but supplies only the 2 bytes
  // of "{}".
  const Case cases[] = {
      {"empty frame", header(0), "命令格式错误：长度 0 不在 1 到 16777215 之间"},
      {"past the limit", header(cmd::kMaxFrame + 1) + "x", "命令格式错误：长度 16777216 不在 1 到 16777215 之间"},
      {"the activation line", "activate\n", "命令格式错误：长度 1633907817 不在 1 到 16777215 之间"},
      {"cut header", std::string("\0\0", 2), "连接已断开"},
      {"cut body", header(10) + "{}", "连接已断开"},
  };
  for (const auto& c : cases) {
    MemoryStream in(c.bytes);
    auto read = cmd::readFrameBody(in, 0);
    ASSERT_FALSE(read.ok()) << c.name;
    EXPECT_EQ(read.error().message, c.error) << c.name;
  }
}

// Unknown keys such as "extra" are ignored. An absent "ids" decodes to an empty vector and an
// absent "all" to false.
TEST(CommandRequest, DecodesEachCommandsArguments) {
  auto r = cmd::decodeRequest(R"({"v":1,"command":"update","all":true})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->command, "update");
  EXPECT_TRUE(r->all);
  EXPECT_TRUE(r->ids.empty());

  r = cmd::decodeRequest(R"({"v":1,"command":"uninstall","ids":["a","b"],"extra":1})");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->ids, (std::vector<std::string>{"a", "b"}));

  r = cmd::decodeRequest(R"({"v":1,"command":"list","ids":null,"all":null})");
  ASSERT_TRUE(r.ok()) << "null stands for absent";

  // Request is built in field order: command, ids, all, document. The import round trip through
  // toJson and decodeRequest must keep the document unchanged.
  cmd::Request import{"import", {}, false, Json{{"format", "tamsel-installed"}}};
  r = cmd::decodeRequest(dumpJsonCompact(import.toJson()));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->document, import.document);
}

// Each body trips one check, so together the cases pin the reported reason. The string "1" for v
// is treated the same as a missing version. Update with neither ids nor all gets its own hint. A
// non-boolean all is reported before the conflict between all and ids. An import document given as
// an array is refused.
TEST(CommandRequest, RefusesWhatItCannotCarryOutWithTheReason) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"([1,2])", "命令格式错误：应为 JSON 对象"},
      {R"({"command":"list"})", "命令格式错误：缺少协议版本 v"},
      {R"({"v":"1","command":"list"})", "命令格式错误：缺少协议版本 v"},
      {R"({"v":2,"command":"list"})", "命令协议版本不受支持：2（此客户端为 1），请使用与客户端同一版本的命令行"},
      {R"({"v":1})", "命令格式错误：缺少 command"},
      {R"({"v":1,"command":"QuitApp"})", "未知命令：QuitApp"},
      {R"({"v":1,"command":"install","ids":"a"})", "命令格式错误：ids 应为文本数组"},
      {R"({"v":1,"command":"install","ids":["a",""]})", "命令格式错误：ids 应为非空文本"},
      {R"({"v":1,"command":"install","ids":[1]})", "命令格式错误：ids 应为非空文本"},
      {R"({"v":1,"command":"install"})", "请指定工具 ID"},
      {R"({"v":1,"command":"launch","ids":["a","b"]})", "launch 一次只能启动一个工具"},
      {R"({"v":1,"command":"update"})", "请指定工具 ID，或用 --all 更新全部"},
      {R"({"v":1,"command":"update","all":true,"ids":["a"]})", "--all 与工具 ID 不能同时使用"},
      {R"({"v":1,"command":"update","all":"yes","ids":["a"]})", "命令格式错误：all 应为 true 或 false"},
      {R"({"v":1,"command":"import","document":[]})", "命令格式错误：import 需要导出文件的内容"},
  };
  for (const auto& c : cases) {
    auto r = cmd::decodeRequest(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message, c.error) << c.body;
  }
  // Truncated JSON only needs the format-error prefix, because the parser's own wording follows
  // it. rfind(prefix, 0) == 0 is a starts-with test.
  auto bad = cmd::decodeRequest("{\"v\":1,");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message.rfind("命令格式错误：", 0), 0u) << bad.error().message;
}

// Outcome names must round-trip, and an unrecognised name falls back to Failed. The ranking used
// by worse is not the exit-code order: Failed (exit 1) beats Refused (exit 4), while NotFound
// beats Ok.
TEST(CommandOutcome, ExitCodesAreDistinctAndTheWorstItemWins) {
  EXPECT_EQ(cmd::exitCode(cmd::Outcome::Ok), 0);
  EXPECT_EQ(cmd::exitCode(cmd::Outcome::Failed), 1);
  EXPECT_EQ(cmd::exitCode(cmd::Outcome::NotFound), 3);
  EXPECT_EQ(cmd::exitCode(cmd::Outcome::Refused), 4);
  for (auto o : {cmd::Outcome::Ok, cmd::Outcome::NotFound, cmd::Outcome::Refused, cmd::Outcome::Failed}) {
    EXPECT_EQ(cmd::outcomeFromName(cmd::outcomeName(o)), o);
  }
  EXPECT_EQ(cmd::outcomeFromName("maybe"), cmd::Outcome::Failed);
  EXPECT_EQ(cmd::worse(cmd::Outcome::NotFound, cmd::Outcome::Ok), cmd::Outcome::NotFound);
  EXPECT_EQ(cmd::worse(cmd::Outcome::Refused, cmd::Outcome::Failed), cmd::Outcome::Failed);
}

// Only entries with Installed true are exported, so b is dropped. The version is InstalledVersion,
// which is why a exports "1.0" and not "2.0". When InstalledVersion is empty, Version is used
// instead, giving c "3.1". program appears only when ProgramPath is non-empty, and hold only when
// Held is true.
TEST(InstalledSet, ExportsInstalledToolsWithTheirVersionHoldAndProgram) {
  const Json tools = Json::parse(R"([
    {"ID":"a","Version":"2.0","Installed":true,"InstalledVersion":"1.0","ProgramPath":"","Held":false},
    {"ID":"b","Version":"1.0","Installed":false},
    {"ID":"c","Version":"3.1","Installed":true,"InstalledVersion":"","ProgramPath":"/opt/c/c.exe"},
    {"ID":"d","Version":"1.0","Installed":true,"InstalledVersion":"1.0","Held":true}
  ])");
  const Json doc = cmd::exportInstalledSet(tools);
  EXPECT_EQ(doc, Json::parse(R"({"format":"tamsel-installed","version":1,"tools":[
    {"id":"a","version":"1.0"},
    {"id":"c","version":"3.1","program":"/opt/c/c.exe"},
    {"id":"d","version":"1.0","hold":true}]})"));

  // Decoding keeps an absent hold as an empty optional rather than false. This lets an import tell
  // "not held" apart from "unspecified".
  auto back = cmd::decodeInstalledSet(doc);
  ASSERT_TRUE(back.ok()) << back.error().message;
  ASSERT_EQ(back->size(), 3u);
  EXPECT_EQ((*back)[1].program, "/opt/c/c.exe");
  EXPECT_FALSE((*back)[0].hold.has_value());
  EXPECT_EQ((*back)[2].hold, true);
}

// The format tag is checked first, then the version, then tools. A missing version is printed as
// null in the message. Entry positions in messages count from one, so the second entry, which
// lacks an id, is named as item 2.
TEST(InstalledSet, RefusesOtherFilesAndOtherFormatVersions) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {R"({"tools":[]})", "不是已安装工具的导出文件"},
      {R"({"format":"tamsel-installed","version":2,"tools":[]})", "导出文件的格式版本不受支持：2（此客户端支持 1）"},
      {R"({"format":"tamsel-installed","tools":[]})", "导出文件的格式版本不受支持：null（此客户端支持 1）"},
      {R"({"format":"tamsel-installed","version":1})", "导出文件缺少工具列表 tools"},
      {R"({"format":"tamsel-installed","version":1,"tools":[{"id":"a"},{"version":"1"}]})", "导出文件第 2 项缺少工具 ID"},
  };
  for (const auto& c : cases) {
    auto r = cmd::decodeInstalledSet(Json::parse(c.doc));
    ASSERT_FALSE(r.ok()) << c.doc;
    EXPECT_EQ(r.error().message, c.error) << c.doc;
  }
}

// The server answers a connection it cannot read with a refusal, and asks no operation.
TEST(CommandServer, RefusesAMalformedRequestWithoutCallingAnything) {
  // calls counts every host operation, including GetTools. It must stay zero when the request
  // cannot be decoded.
  int calls = 0;
  EventHub hub;
  CommandServer server(CommandHost{[&](std::string_view, const Json&) -> Result<std::string> {
                                     ++calls;
                                     return std::string("[]");
                                   },
                                   [](const std::string&) { return false; }, &hub});
  // The first input is a well-formed frame with unsupported version 7. The second, "garbage",
  // reads as a length far above the limit. The third is a correctly sized frame whose body is not
  // JSON.
  for (const std::string& bytes : {cmd::encodeFrame(Json{{"v", 7}, {"command", "list"}}), std::string("garbage"),
                                   header(3) + "{x}"}) {
    MemoryStream s(bytes);
    server.serve(s);
    // serve writes its answer into s.output. The answer is read back through a fresh stream, so it
    // must itself be a complete frame.
    auto answer = [&] {
      MemoryStream back(s.output);
      return cmd::readFrameBody(back, 0);
    }();
    ASSERT_TRUE(answer.ok());
    const Json frame = Json::parse(*answer);
    EXPECT_EQ(frame["kind"], "result");
    EXPECT_EQ(frame["outcome"], "refused");
    EXPECT_FALSE(frame["message"].get<std::string>().empty());
  }
  EXPECT_EQ(calls, 0);
}

// Unknown ids are "not found" before anything is installed; the others' progress is forwarded and
// their end decides their item; items come in the order asked for.
TEST(CommandServer, InstallForwardsProgressAndReportsEachTool) {
  // GetTools lists a and b as not installed and c as installed with no update. Each InstallTool
  // call publishes three events: a 50% progress event, an event for an unrelated tool, and a
  // terminal phase. The terminal phase is installed for a and error for b.
  EventHub hub;
  std::vector<std::string> installed;
  CommandServer server(CommandHost{
      [&](std::string_view op, const Json& args) -> Result<std::string> {
        if (op == "GetTools") {
          return std::string(R"([{"ID":"a","Installed":false},{"ID":"b","Installed":false},{"ID":"c","Installed":true,"HasUpdate":false}])");
        }
        if (op == "InstallTool") {
          const std::string id = args[0].get<std::string>();
          installed.push_back(id);
          hub.publish("tool:progress", Json{{"toolId", id}, {"phase", "downloading"}, {"percent", 50}, {"message", ""}});
          hub.publish("tool:progress", Json{{"toolId", "other"}, {"phase", "downloading"}});
          if (id == "a") hub.publish("tool:progress", Json{{"toolId", id}, {"phase", "installed"}, {"message", "安装完成"}});
          else hub.publish("tool:progress", Json{{"toolId", id}, {"phase", "error"}, {"message", "下载失败：404"}});
          return std::string("null");
        }
        return Error{"未知操作"};
      },
      [](const std::string&) { return true; }, &hub});
  std::vector<Json> progress;
  // The callback keeps only non-null frames.
  const Json result = server.answer(cmd::Request{"install", {"a", "zz", "b", "c"}, false, nullptr},
                                    [&](const Json& f) {
                                      if (!f.is_null()) progress.push_back(f);
                                      return true;
                                    });
  // zz is resolved as not found and c is skipped before any install runs. Only a and b reach
  // InstallTool.
  EXPECT_EQ(installed, (std::vector<std::string>{"a", "b"}));
  // The overall outcome is the worst item. worse(NotFound, Failed) is Failed, and the message
  // counts the two items that are not ok, zz and b.
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["items"], Json::parse(R"([
    {"id":"a","outcome":"ok","message":"安装完成"},
    {"id":"zz","outcome":"not-found","message":"工具不存在：zz"},
    {"id":"b","outcome":"failed","message":"下载失败：404"},
    {"id":"c","outcome":"ok","message":"已安装，跳过"}])")) << "in the order asked for";
  EXPECT_EQ(result["message"], "2 个工具未成功");
  // Four progress frames: the downloading and terminal events for each of a and b. Events for
  // "other" are filtered out because it was not requested.
  ASSERT_EQ(progress.size(), 4u) << "only the tools asked for";
  EXPECT_EQ(progress[0]["event"]["toolId"], "a");
  EXPECT_EQ(progress[0]["kind"], "progress");
  // a and b ended with terminal phases, so only "other" is still active, its last phase being
  // downloading.
  const Json active = hub.active();
  ASSERT_EQ(active.size(), 1u) << "both installs have ended: " << dumpJsonCompact(active);
  EXPECT_EQ(active[0]["toolId"], "other");
  EXPECT_FALSE(hub.any()) << "the connection's listener is gone";
}

// A setup tool's exported program goes through SetToolProgram; when that refuses it (the program
// is not on this machine), the tool's setup is run as for any missing tool.
TEST(CommandServer, ImportRecordsAnExportedProgramOrRunsTheSetup) {
  // here and moved are installer tools with an exported program; zip is an app tool. GetTools
  // returns before the push, so asked records only later operations.
  EventHub hub;
  std::vector<std::string> asked;
  CommandServer server(CommandHost{
      [&](std::string_view op, const Json& args) -> Result<std::string> {
        if (op == "GetTools") {
          return std::string(R"([{"ID":"here","Installed":false,"Launch":{"Kind":"installer"}},
            {"ID":"moved","Installed":false,"Launch":{"Kind":"installer"}},
            {"ID":"zip","Installed":false,"Launch":{"Kind":"app"}}])");
        }
        asked.push_back(std::string(op) + " " + dumpJsonCompact(args));
        // SetToolProgram accepts only "here". For moved it returns an error naming the path, which
        // makes the server fall back to InstallTool.
        if (op == "SetToolProgram") {
          if (args[0] == "here") return std::string("null");
          return Error{"文件不存在：" + args[1].get<std::string>()};
        }
        if (op == "InstallTool") {
          hub.publish("tool:progress", Json{{"toolId", args[0]}, {"phase", "installed"}, {"message", "安装完成"}});
          return std::string("null");
        }
        return Error{"未知操作"};
      },
      [](const std::string&) { return false; }, &hub});
  const Json doc = Json::parse(R"({"format":"tamsel-installed","version":1,"tools":[
    {"id":"here","version":"1","program":"/opt/here/here.exe"},
    {"id":"moved","version":"1","program":"/opt/gone/moved.exe"},
    {"id":"zip","version":"1","program":"/opt/zip/zip.exe"}]})");
  // The callback ignores every frame and always returns true.
  const Json result = server.answer(cmd::Request{"import", {}, false, doc}, [](const Json&) { return true; });
  EXPECT_EQ(asked, (std::vector<std::string>{R"(SetToolProgram ["here","/opt/here/here.exe"])",
                                             R"(SetToolProgram ["moved","/opt/gone/moved.exe"])",
                                             R"(InstallTool ["moved"])", R"(InstallTool ["zip"])"}))
      << "a tool that is not a setup is installed, whatever path the file names";
  EXPECT_EQ(result["outcome"], "ok");
  EXPECT_EQ(result["items"][0], Json::parse(R"({"id":"here","outcome":"ok","message":"已记录程序位置：/opt/here/here.exe"})"));
  // installed counts all three tools: here through its recorded program, and moved and zip through
  // InstallTool.
  EXPECT_EQ(result["data"], Json::parse(R"({"installed":3,"skipped":0,"held":0,"failed":0,"missing":[]})"));
}

}  // namespace
}  // namespace tamsel::app
