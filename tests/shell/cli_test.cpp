// The command line's options and its table, without a client.
#include <gtest/gtest.h>

#include "shell/cli.h"

namespace tamsel::shell {
namespace {

QStringList words(std::initializer_list<const char*> w) {
  QStringList out;
  for (const char* s : w) out << QString::fromUtf8(s);
  return out;
}

TEST(CommandLineOptions, ParsesEachCommandsArguments) {
  auto o = parseCommandLine(words({"install", "a", "图片压缩", "--json"}));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->request.command, "install");
  EXPECT_EQ(o->request.ids, (std::vector<std::string>{"a", "图片压缩"}));
  EXPECT_TRUE(o->json);
  EXPECT_FALSE(o->noStart);

  o = parseCommandLine(words({"update", "--all", "--no-start"}));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_TRUE(o->request.all);
  EXPECT_TRUE(o->noStart);

  o = parseCommandLine(words({"export", "/tmp/set.json"}));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->file, "/tmp/set.json");
  EXPECT_TRUE(o->request.ids.empty()) << "the file is no tool id";

  for (auto args : {words({"help"}), words({"list", "--help"}), words({"-h"})}) {
    o = parseCommandLine(args);
    ASSERT_TRUE(o.ok());
    EXPECT_TRUE(o->help) << args.join(QLatin1Char(' ')).toStdString();
  }
  // A tool id that begins with a dash reaches the command after "--".
  o = parseCommandLine(words({"uninstall", "--", "-odd"}));
  ASSERT_TRUE(o.ok()) << o.error().message;
  EXPECT_EQ(o->request.ids, (std::vector<std::string>{"-odd"}));
}

TEST(CommandLineOptions, RefusesWrongUseWithTheReason) {
  struct Case {
    std::initializer_list<const char*> args;
    const char* error;
  };
  const Case cases[] = {
      {{"install"}, "请指定工具 ID"},
      {{"launch", "a", "b"}, "launch 一次只能启动一个工具"},
      {{"update"}, "请指定工具 ID，或用 --all 更新全部"},
      {{"update", "a", "--all"}, "--all 与工具 ID 不能同时使用"},
      {{"install", "a", "--all"}, "--all 只用于 update"},
      {{"list", "extra"}, "list 不接受参数：extra"},
      {{"export"}, "export 需要一个文件路径"},
      {{"import", "a.json", "b.json"}, "import 需要一个文件路径"},
      {{"list", "--colour"}, "参数错误：Unknown option 'colour'."},
      {{"remove", "a"}, "未知命令：remove"},
  };
  for (const auto& c : cases) {
    auto o = parseCommandLine(words(c.args));
    ASSERT_FALSE(o.ok()) << *c.args.begin();
    EXPECT_EQ(o.error().message, c.error);
  }
}

TEST(CommandLineOptions, OnlyACommandWordMakesTheProcessTheCommandLine) {
  auto is = [](std::vector<std::string> argv) {
    std::vector<char*> p;
    for (auto& a : argv) p.push_back(a.data());
    return isCommandLine(static_cast<int>(p.size()), p.data());
  };
  EXPECT_TRUE(is({"tamsel", "list"}));
  EXPECT_TRUE(is({"tamsel", "help"}));
  EXPECT_FALSE(is({"tamsel"}));
  EXPECT_FALSE(is({"tamsel", "--background"}));
  EXPECT_FALSE(is({"tamsel", "-platform", "xcb"}));
  EXPECT_FALSE(is({"tamsel", "LIST"}));
}

TEST(CommandLineTable, PadsColumnsCountingWideCharactersTwice) {
  EXPECT_EQ(formatTable({{"ID", "名称", "版本"}, {"pdf", "PDF 合并", "1.2.0"}, {"img-tool", "图片", "10"}}),
            "ID        名称      版本\n"
            "pdf       PDF 合并  1.2.0\n"
            "img-tool  图片      10\n");
}

}  // namespace
}  // namespace tamsel::shell
