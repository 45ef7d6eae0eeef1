/*
 * Runs the command-line front end. isCommandLine decides whether the process is the command line;
 * if so, runCommandLine parses the arguments, connects to the running client (starting a
 * windowless one with --background unless --no-start is given), sends one request frame and reads
 * frames until the result arrives. Progress frames go to ProgressPrinter on standard error, and
 * the result is printed either as JSON or through printPlain's tables and summaries. Labels
 * chooses Chinese or English for the command line's own texts from the client's config.json; usage
 * errors are built in Chinese and translated afterwards by usageText. Import reads and checks its
 * file before any client is contacted, and export writes its file only after a successful outcome.
 */
#include "shell/cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QProcess>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/common/atomic_file.h"
#include "core/common/json.h"
#include "core/config/config.h"
#include "platform/console.h"
#include "platform/single_instance.h"

namespace tamsel::shell {
namespace {

namespace cmd = app::command;
using cmd::Outcome;

// A client started by the command line shows no window: the tray (where there is one) and a later
// start reach it.
constexpr const char* kBackgroundFlag = "--background";
// How long connectOrStart keeps polling, every 200 ms, for a client it has just started to accept
// a connection.
constexpr auto kStartWait = std::chrono::seconds(90);
constexpr int kAnswerTimeoutMs = -1;  // an install may take as long as its download

std::string utf8(const QString& s) { return s.toStdString(); }

// Each text is written as bytes with its own trailing newline, so UTF-8 text reaches the stream
// unchanged.
void printErr(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }
void printOut(const std::string& text) { std::fprintf(stdout, "%s\n", text.c_str()); }

// Commands whose positional arguments are tool IDs; parseCommandLine checks how many each one
// allows afterwards.
bool takesIds(std::string_view c) { return c == "install" || c == "uninstall" || c == "launch" || c == "update"; }
// Commands that take exactly one positional file path instead of IDs.
bool takesFile(std::string_view c) { return c == "export" || c == "import"; }

// Columns of one code point: wide East Asian forms take two.
int columns(char32_t c) {
  // Everything below U+1100, ASCII and Latin included, is one column, so "abc" measures 3.
  if (c < 0x1100) return 1;
  // Ranges counted as two columns. Because c is at least 0x1100 here, the first test covers 0x1100
  // to 0x115F. For example 名 (U+540D) falls in 0x2E80–0xA4CF, so "名称" measures 4.
  if ((c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) ||
      (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) ||
      (c >= 0x20000 && c <= 0x3fffd)) {
    return 2;
  }
  return 1;
}

int displayWidth(const std::string& s) {
  int w = 0;
  // Decodes the UTF-8 bytes to code points before measuring, so a character counts by its columns
  // and not by its bytes: "ID" is 2, and "版本" is 4 even though it is 6 bytes.
  for (char32_t c : QString::fromStdString(s).toUcs4()) w += columns(c);
  return w;
}

// The English forms of the command line's own texts; keys are the Chinese texts, {} where a value
// goes. The client's messages are never looked up here.
const std::map<std::string_view, std::string_view>& englishTexts() {
  // Built once on first use. The string_view keys and values point at literals, which live for the
  // whole program.
  static const std::map<std::string_view, std::string_view> en = {
      // phases
      {"下载中", "downloading"},
      {"重试中", "retrying"},
      {"校验中", "verifying"},
      {"下载完成", "downloaded"},
      {"解压中", "unpacking"},
      {"安装中", "installing"},
      {"安装完成", "installed"},
      {"失败", "failed"},
      {"已取消", "cancelled"},
      // tables
      {"名称", "NAME"},
      {"版本", "VERSION"},
      {"已装版本", "INSTALLED"},
      {"状态", "STATE"},
      {"阶段", "PHASE"},
      {"进度", "PROGRESS"},
      {"未安装", "not installed"},
      {"运行中", "running"},
      {"可更新", "update available"},
      {"已安装", "installed"},
      {"（暂停更新）", " (updates paused)"},
      // summaries
      {"没有进行中的安装", "No installs in progress"},
      {"工具内容已更新", "The tool catalog was updated"},
      {"工具内容已是最新", "The tool catalog is up to date"},
      {"没有可更新的工具", "No tools to update"},
      {"已导出 {} 个工具：{}", "Exported {} tools: {}"},
      {"导入完成：已安装 {} 个，跳过 {} 个，暂停自动更新 {} 个", "Import finished: {} installed, {} skipped, {} with automatic updates paused"},
      {"，工具清单中已没有 {} 个：{}", "; {} no longer in the catalog: {}"},
      {"，{} 个未成功", "; {} did not succeed"},
      {"{}：{}", "{}: {}"},
      // the command line's own messages
      {"客户端未运行（{}）", "The client is not running ({})"},
      {"客户端未运行，正在后台启动…", "The client is not running; starting it in the background…"},
      {"无法启动客户端", "Cannot start the client"},
      {"后台启动的客户端已结束（没有图形界面时无法运行；原因见数据目录的 logs/app.log）",
       "The client started in the background has ended (it cannot run without a graphical session; see logs/app.log in the data folder)"},
      {"客户端启动后没有应答（{}）", "The client was started but does not answer ({})"},
      {"无法向客户端发送命令", "Cannot send the command to the client"},
      {"客户端没有给出结果：{}", "The client gave no result: {}"},
      {"客户端的应答无法解读", "The client's answer cannot be read"},
      {"导出失败：{}", "Export failed: {}"},
      {"用 tamsel help 查看用法", "See tamsel help for how to use it"},
      // usage errors (the parser's own texts)
      {"参数错误：{}", "Wrong arguments: {}"},
      {"未知命令：{}", "Unknown command: {}"},
      {"--all 只用于 update", "--all is only for update"},
      {"{} 需要一个文件路径", "{} needs one file path"},
      {"{} 不接受参数：{}", "{} takes no arguments: {}"},
      {"工具 ID 不能为空", "A tool ID cannot be empty"},
      {"--all 与工具 ID 不能同时使用", "--all and tool IDs cannot be used together"},
      {"请指定工具 ID，或用 --all 更新全部", "Name the tool IDs, or use --all to update every tool"},
      {"请指定工具 ID", "Name the tool IDs"},
      {"launch 一次只能启动一个工具", "launch starts one tool at a time"},
  };
  return en;
}

// Maps the client's phase name to its Chinese label, then passes it through Labels. A phase not in
// the table is shown by its raw name: "done" becomes 下载完成 or "downloaded", while an unlisted
// "paused" stays "paused".
std::string phaseLabel(const std::string& phase, const Labels& label) {
  static const std::map<std::string, std::string> labels = {
      {"downloading", "下载中"}, {"retrying", "重试中"},   {"verifying", "校验中"}, {"done", "下载完成"},
      {"extracting", "解压中"},  {"installing", "安装中"}, {"installed", "安装完成"}, {"error", "失败"},
      {"canceled", "已取消"}};
  auto it = labels.find(phase);
  return it == labels.end() ? phase : label(it->second);
}

// A usage error as the parser wrote it, in the chosen language: the fixed texts, and the ones that
// carry a value after a fixed beginning.
std::string usageText(const std::string& message, const Labels& label) {
  // Chinese output needs no rework, because the parser's messages are already written in Chinese.
  if (!label.english()) return message;
  // These messages are a fixed beginning plus a value. The beginning is translated as a pattern
  // with {} and the value is kept, so 未知命令：foo becomes "Unknown command: foo".
  for (std::string_view prefix : {"参数错误：", "未知命令："}) {
    if (message.rfind(prefix, 0) == 0) {
      return label.format(std::string(prefix) + "{}", message.substr(prefix.size()));
    }
  }
  // These messages are a command, a fixed middle and an optional rest. "export 需要一个文件路径" has an
  // empty rest and becomes "export needs one file path"; "list 不接受参数：a b" keeps both parts and
  // becomes "list takes no arguments: a b".
  for (std::string_view infix : {" 需要一个文件路径", " 不接受参数："}) {
    if (const size_t at = message.find(infix); at != std::string::npos) {
      const std::string rest = message.substr(at + infix.size());
      if (rest.empty()) return label.format("{}" + std::string(infix), message.substr(0, at));
      return label.format("{}" + std::string(infix) + "{}", message.substr(0, at), rest);
    }
  }
  // Messages without a value are looked up whole; one with no entry in the table is printed as
  // written.
  return label(message);
}

// Progress on standard error: one rewritten line with a bar on a terminal, else a line for each
// new phase and each tenth of the way.
class ProgressPrinter {
 public:
  // Holds the Labels by reference, so the Labels passed in must outlive the printer; in
  // runCommandLine both live in the same scope.
  ProgressPrinter(bool terminal, const Labels& label) : terminal_(terminal), label_(label) {}
  // Closes an open terminal line so that later output does not continue after the bar.
  ~ProgressPrinter() { endLine(); }

  void show(const Json& e) {
    const std::string id = e.value("toolId", "");
    const std::string phase = e.value("phase", "");
    // The percent is clamped to 0..100 so the bar arithmetic below stays in range; a missing
    // percent counts as 0.
    const int64_t pct = std::clamp<int64_t>(e.value("percent", int64_t{0}), 0, 100);
    std::string label = phaseLabel(phase, label_);
    // The client's message replaces the phase label, except while downloading, when the phase
    // label is kept.
    if (const std::string m = e.value("message", ""); !m.empty() && phase != "downloading") label = m;
    if (terminal_) {
      // The bar has 20 cells: 45% gives 45*20/100 = 9 '#' and 11 '-'.
      const int filled = static_cast<int>(pct * 20 / 100);
      // \r returns to the start of the line and ESC[K clears it, so each event overwrites the
      // previous bar instead of adding a line.
      std::fprintf(stderr, "\r\033[K%s  [%s%s] %3d%%  %s", id.c_str(), std::string(filled, '#').c_str(),
                   std::string(20 - filled, '-').c_str(), static_cast<int>(pct), label.c_str());
      std::fflush(stderr);
      // Records that the cursor sits at the end of an unterminated line, so endLine must add the
      // newline.
      open_ = true;
      return;
    }
    // Each tool keeps its own last printed phase and tenth; the first lookup for a tool creates an
    // empty phase with tenth 0.
    auto& [lastPhase, lastTenth] = last_[id];
    // A line is printed only when the phase changes or the percent enters a new tenth: 12%, 15%
    // and 19% print once (tenth 1), and 20% prints again.
    if (phase == lastPhase && pct / 10 == lastTenth) return;
    lastPhase = phase;
    lastTenth = pct / 10;
    std::fprintf(stderr, "%s  %s %d%%\n", id.c_str(), label.c_str(), static_cast<int>(pct));
  }

  void endLine() {
    if (open_) std::fputs("\n", stderr);
    open_ = false;
  }

 private:
  bool terminal_;
  const Labels& label_;
  bool open_ = false;
  // Keyed by tool ID: the last printed phase and percent/10.
  std::map<std::string, std::pair<std::string, int64_t>> last_;
};

// The started client's pid, 0 when it could not be started.
qint64 startBackgroundClient() {
  // Starts this same executable with --background, detached. All three standard streams go to the
  // null device, so the client's output does not reach this terminal.
  QProcess p;
  p.setProgram(QCoreApplication::applicationFilePath());
  p.setArguments({QString::fromLatin1(kBackgroundFlag)});
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  qint64 pid = 0;
  // A failed start returns 0, which the caller treats as "could not start".
  return p.startDetached(&pid) ? pid : 0;
}

std::unique_ptr<ByteStream> connectOrStart(bool mayStart, const Labels& label) {
  std::string why;
  // An already running client is used at once. why collects the reason the connection failed, for
  // the messages below.
  if (auto s = platform::connectToRunningInstance(&why)) return s;
  if (!mayStart) {
    printErr(label.format("客户端未运行（{}）", why));
    return nullptr;
  }
  printErr(label("客户端未运行，正在后台启动…"));
  const qint64 pid = startBackgroundClient();
  if (pid <= 0) {
    printErr(label("无法启动客户端"));
    return nullptr;
  }
  // Polls every 200 ms until kStartWait (90 s) has passed.
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Asked first: a client that ended because another had just started hands over to that one.
    const bool ended = !platform::processExists(pid);
    if (auto s = platform::connectToRunningInstance(&why)) return s;
    // Reached only when the started process had already ended before this connection attempt and
    // still no client answered.
    if (ended) {
      printErr(label("后台启动的客户端已结束（没有图形界面时无法运行；原因见数据目录的 logs/app.log）"));
      return nullptr;
    }
  }
  // The wait ran out; the last connection error is shown.
  printErr(label.format("客户端启动后没有应答（{}）", why));
  return nullptr;
}

// Returns a copy of the member, or a null Json when the key is absent, so callers can test its
// type without checking first that it exists.
Json field(const Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? Json() : *it;
}

void printPlain(const CliOptions& o, const Json& result, const Labels& label) {
  const std::string& c = o.request.command;
  const Json data = field(result, "data");
  // Items that are missing or are not an array are treated as none.
  const Json items = field(result, "items").is_array() ? field(result, "items") : Json::array();
  const Outcome outcome = cmd::outcomeFromName(result.value("outcome", ""));
  // Each command's table or summary is printed only for the data shape or outcome it expects;
  // anything else falls through to the per-item lines and the error message below.
  if (c == "list" && data.is_array()) {
    std::vector<std::vector<std::string>> rows = {{"ID", label("名称"), label("版本"), label("已装版本"), label("状态")}};
    for (const auto& t : data) {
      // States are checked in this order: not installed, then running, then update available, else
      // installed. A held tool gets the paused suffix added to whichever state applies.
      std::string state = label(!t.value("installed", false) ? "未安装"
                                : t.value("running", false)  ? "运行中"
                                : t.value("hasUpdate", false) ? "可更新"
                                                              : "已安装");
      if (t.value("hold", false)) state += label("（暂停更新）");
      rows.push_back({t.value("id", ""), t.value("name", ""), t.value("version", ""), t.value("installedVersion", ""),
                      state});
    }
    std::fputs(formatTable(rows).c_str(), stdout);
  } else if (c == "status" && data.is_array()) {
    // With no installs in progress only the sentence is printed, and the header row is dropped.
    if (data.empty()) printOut(label("没有进行中的安装"));
    std::vector<std::vector<std::string>> rows = {{"ID", label("阶段"), label("进度")}};
    for (const auto& p : data) {
      rows.push_back({p.value("toolId", ""), phaseLabel(p.value("phase", ""), label),
                      fmt::format("{}%", p.value("percent", int64_t{0}))});
    }
    if (!data.empty()) std::fputs(formatTable(rows).c_str(), stdout);
  } else if (c == "sync" && outcome == Outcome::Ok) {
    printOut(label(data.value("changed", false) ? "工具内容已更新" : "工具内容已是最新"));
  } else if (c == "update" && o.request.all && outcome == Outcome::Ok && items.empty()) {
    printOut(label("没有可更新的工具"));
  } else if (c == "export" && outcome == Outcome::Ok) {
    printOut(label.format("已导出 {} 个工具：{}", field(data, "tools").size(), o.file));
  }
  // Per-tool lines go to standard output on success and to standard error otherwise.
  for (const auto& i : items) {
    const std::string line = label.format("{}：{}", i.value("id", ""), i.value("message", ""));
    if (i.value("outcome", "") == "ok") printOut(line);
    else printErr(line);
  }
  if (c == "import" && data.is_object()) printOut(importSummaryLine(data, label));
  // The overall message is printed only when no item lines have already explained the failure.
  if (outcome != Outcome::Ok && items.empty()) printErr(result.value("message", ""));
}

}  // namespace

Labels Labels::fromClientSettings() {
  // Read as the client reads it, without creating or rewriting anything: the client owns the file.
  std::ifstream in(config::BaseDir() / "config.json", std::ios::binary);
  if (!in) return Labels(false);
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parseJson(ss.str());
  // A missing, unreadable, non-JSON or non-object file leaves the output in Chinese.
  if (!parsed || !parsed->is_object()) return Labels(false);
  config::Config c;
  c.decodeJson(*parsed);
  // Only the exact value "en" selects English.
  return Labels(c.Language == "en");
}

// Looks up the Chinese text exactly as written. A text with no entry, such as a client message, is
// returned unchanged even in English mode.
std::string Labels::operator()(std::string_view zh) const {
  if (!english_) return std::string(zh);
  const auto& en = englishTexts();
  auto it = en.find(zh);
  return std::string(it == en.end() ? zh : it->second);
}

std::string importSummaryLine(const Json& summary, const Labels& label) {
  // A missing count reads as 0.
  auto count = [&](const char* key) { return summary.value(key, int64_t{0}); };
  std::string line = label.format("导入完成：已安装 {} 个，跳过 {} 个，暂停自动更新 {} 个", count("installed"),
                                  count("skipped"), count("held"));
  const Json missing = summary.value("missing", Json::array());
  if (missing.is_array() && !missing.empty()) {
    std::vector<std::string> ids;
    // IDs that are not strings are printed as compact JSON, so an unusual entry is still shown.
    for (const auto& id : missing) ids.push_back(id.is_string() ? id.get<std::string>() : dumpJsonCompact(id));
    // For example, missing ["a","b"] appends "; 2 no longer in the catalog: a, b" in English.
    line += label.format("，工具清单中已没有 {} 个：{}", ids.size(), fmt::join(ids, ", "));
  }
  // The failed count is added only when it is above 0.
  if (count("failed") > 0) line += label.format("，{} 个未成功", count("failed"));
  return line;
}

// Only argv[1] decides. "help" or a known command name makes this process the command line;
// anything else, including no arguments, makes it the client.
bool isCommandLine(int argc, char** argv) {
  if (argc < 2) return false;
  const std::string_view first = argv[1];
  if (first == "help") return true;
  const auto& names = cmd::commandNames();
  return std::find(names.begin(), names.end(), first) != names.end();
}

std::string commandLineHelp(bool english) {
  if (english) {
    return "Usage: tamsel <command> [arguments] [--json]\n"
           "\n"
           "Commands:\n"
           "  list               installed and available tools, with versions and update flags\n"
           "  install ID…        install tools\n"
           "  update ID…|--all   update the named tools, or every tool with an update\n"
           "  uninstall ID…      uninstall tools\n"
           "  launch ID          start a tool\n"
           "  sync               update the tool catalog now\n"
           "  status             installs in progress\n"
           "  export FILE        write the installed tools to a file\n"
           "  import FILE        install the tools of a file that are missing\n"
           "\n"
           "Options:\n"
           "  --json             machine-readable output\n"
           "  --all              (update) every tool with an update\n"
           "  --no-start         do not start the client when it is not running\n"
           "\n"
           "Exit codes: 0 success, 1 failed, 2 wrong use, 3 not found, 4 refused\n";
  }
  return "用法：tamsel <命令> [参数] [--json]\n"
         "\n"
         "命令：\n"
         "  list               已安装和可获取的工具，含版本与更新标记\n"
         "  install ID…        安装工具\n"
         "  update ID…|--all   更新指定工具，或全部可更新的工具\n"
         "  uninstall ID…      卸载工具\n"
         "  launch ID          启动工具\n"
         "  sync               立即更新工具内容\n"
         "  status             进行中的安装\n"
         "  export FILE        把已安装的工具写入文件\n"
         "  import FILE        按文件安装缺少的工具\n"
         "\n"
         "选项：\n"
         "  --json             机器可读的输出\n"
         "  --all              （update）全部可更新的工具\n"
         "  --no-start         客户端未运行时不自动启动\n"
         "\n"
         "退出码：0 成功，1 失败，2 用法错误，3 未找到，4 被拒绝\n";
}

Result<CliOptions> parseCommandLine(const QStringList& args) {
  QCommandLineParser parser;
  // Words after a single dash parse as long options, so -json is read as --json.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption json(QStringLiteral("json"));
  const QCommandLineOption all(QStringLiteral("all"));
  const QCommandLineOption noStart(QStringLiteral("no-start"));
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions({json, all, noStart, help});
  // Only one positional is declared, but any further positionals are still collected and checked
  // per command below.
  parser.addPositionalArgument(QStringLiteral("command"), QString());
  // QCommandLineParser expects a program name first, so a placeholder is put in front of the
  // arguments, which arrive without one.
  if (!parser.parse(QStringList{QStringLiteral("tamsel")} + args)) {
    // Usage errors are built in Chinese here and translated later by usageText, whose patterns
    // must match these texts exactly.
    return Error{"参数错误：" + utf8(parser.errorText())};
  }
  CliOptions o;
  QStringList pos = parser.positionalArguments();
  // Help takes priority over everything else: -h, no command at all, or the word help returns with
  // only help set.
  if (parser.isSet(help) || pos.isEmpty() || pos.front() == QStringLiteral("help")) {
    o.help = true;
    return o;
  }
  o.json = parser.isSet(json);
  o.noStart = parser.isSet(noStart);
  // The first positional is the command; after this, pos holds only its arguments.
  const std::string c = utf8(pos.takeFirst());
  const auto& names = cmd::commandNames();
  if (std::find(names.begin(), names.end(), c) == names.end()) return Error{"未知命令：" + c};
  o.request.command = c;
  o.request.all = parser.isSet(all);
  // --all is checked before the argument shapes, so "list --all" reports the misuse of --all
  // rather than the arguments.
  if (o.request.all && c != "update") return Error{"--all 只用于 update"};
  if (takesFile(c)) {
    // Exactly one path is required: "export" alone and "export a b" are both errors.
    if (pos.size() != 1) return Error{c + " 需要一个文件路径"};
    o.file = utf8(pos.front());
    return o;
  }
  if (!takesIds(c)) {
    if (!pos.isEmpty()) return Error{c + " 不接受参数：" + utf8(pos.join(QLatin1Char(' ')))};
    return o;
  }
  // An empty ID, such as an argument of "", is refused rather than sent.
  for (const auto& id : pos) {
    if (id.isEmpty()) return Error{"工具 ID 不能为空"};
    o.request.ids.push_back(utf8(id));
  }
  // update needs either --all or IDs, but not both; the other ID commands need at least one ID,
  // and launch needs exactly one.
  if (c == "update") {
    if (o.request.all && !o.request.ids.empty()) return Error{"--all 与工具 ID 不能同时使用"};
    if (!o.request.all && o.request.ids.empty()) return Error{"请指定工具 ID，或用 --all 更新全部"};
  } else if (o.request.ids.empty()) {
    return Error{"请指定工具 ID"};
  } else if (c == "launch" && o.request.ids.size() != 1) {
    return Error{"launch 一次只能启动一个工具"};
  }
  return o;
}

std::string formatTable(const std::vector<std::vector<std::string>>& rows) {
  // First pass: each column's width is the display width of its widest cell. Rows may differ in
  // length, and widths grows to fit the longest row.
  std::vector<int> widths;
  for (const auto& r : rows) {
    if (widths.size() < r.size()) widths.resize(r.size(), 0);
    for (size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], displayWidth(r[i]));
  }
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (size_t i = 0; i < r.size(); ++i) {
      line += r[i];
      // Pads every cell except the last to its column width plus two spaces. With column widths 2
      // and 4, "ID" gets 2 spaces and the next cell starts at column 4.
      if (i + 1 < r.size()) line.append(static_cast<size_t>(widths[i] - displayWidth(r[i]) + 2), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

int runCommandLine(int argc, char** argv) {
  // QCoreApplication is needed for arguments() and for applicationFilePath() in
  // startBackgroundClient.
  QCoreApplication qapp(argc, argv);
  QStringList args = QCoreApplication::arguments();
  // Drops the program name, because parseCommandLine expects only the arguments that follow it.
  args.removeFirst();
  // Read before parsing, so that even usage errors appear in the chosen language.
  const Labels label = Labels::fromClientSettings();
  auto parsed = parseCommandLine(args);
  if (!parsed) {
    printErr(usageText(parsed.error().message, label));
    printErr(label("用 tamsel help 查看用法"));
    return cmd::kExitUsage;
  }
  CliOptions& o = *parsed;
  if (o.help) {
    std::fputs(commandLineHelp(label.english()).c_str(), stdout);
    return cmd::kExitOk;
  }
  if (o.request.command == "import") {
    // A file this client cannot read is refused before any client is started or asked.
    auto doc = cmd::readInstalledSetFile(o.file);
    // A file that cannot be read exits as failed; a file that is read but does not decode as an
    // installed set exits as refused.
    if (!doc) {
      printErr(doc.error().message);
      return cmd::kExitFailed;
    }
    if (auto entries = cmd::decodeInstalledSet(*doc); !entries) {
      printErr(entries.error().message);
      return cmd::kExitRefused;
    }
    // The parsed document is sent inside the request itself.
    o.request.document = std::move(*doc);
  }

  // --no-start turns off starting a background client.
  auto stream = connectOrStart(!o.noStart, label);
  if (!stream) return cmd::kExitFailed;
  // The whole request is one frame; the answer comes back as a series of frames on the same
  // connection.
  if (!stream->writeAll(cmd::encodeFrame(o.request.toJson()))) {
    printErr(label("无法向客户端发送命令"));
    return cmd::kExitFailed;
  }
  // The bar is redrawn in place only when standard error is a terminal and output is not JSON;
  // otherwise progress prints as plain lines.
  ProgressPrinter progress(platform::standardErrorIsTerminal() && !o.json, label);
  Json result;
  // Reads until a result frame arrives. Progress frames are shown and frames of any other kind are
  // skipped; a read error or an undecodable frame ends the line and exits as failed.
  for (;;) {
    auto body = cmd::readFrameBody(*stream, kAnswerTimeoutMs);
    if (!body) {
      // Ends the bar line first so the error starts on a line of its own.
      progress.endLine();
      printErr(label.format("客户端没有给出结果：{}", body.error().message));
      return cmd::kExitFailed;
    }
    auto frame = parseJson(*body);
    if (!frame || !frame->is_object()) {
      progress.endLine();
      printErr(label("客户端的应答无法解读"));
      return cmd::kExitFailed;
    }
    const std::string kind = frame->value("kind", "");
    if (kind == "progress") {
      progress.show((*frame)["event"]);
      continue;
    }
    if (kind == "result") {
      result = std::move(*frame);
      break;
    }
  }
  progress.endLine();
  Outcome outcome = cmd::outcomeFromName(result.value("outcome", ""));

  // Export writes the file on this side, and only after the client reports success; a failed write
  // overrides that success and exits as failed.
  if (o.request.command == "export" && outcome == Outcome::Ok) {
    if (Status st = writeFileAtomic(o.file, cmd::installedSetText(result["data"])); !st) {
      printErr(label.format("导出失败：{}", st.error().message));
      return cmd::kExitFailed;
    }
  }
  // JSON mode prints exactly these four fields on standard output. Failing items and the message
  // are repeated as text on standard error, so standard output holds only the JSON.
  if (o.json) {
    Json out = Json::object();
    out["outcome"] = result["outcome"];
    out["message"] = result["message"];
    out["items"] = result["items"];
    out["data"] = result["data"];
    printOut(dumpJson(out));
    for (const auto& i : result["items"]) {
      if (i.value("outcome", "") != "ok") printErr(label.format("{}：{}", i.value("id", ""), i.value("message", "")));
    }
    if (outcome != Outcome::Ok && result["items"].empty()) printErr(result.value("message", ""));
  } else {
    printPlain(o, result, label);
  }
  std::fflush(stdout);
  // The exit status follows the client's outcome, in JSON mode as well.
  return cmd::exitCode(outcome);
}

// Checks every argument, not only the first, for the background flag.
bool isBackgroundStart(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == kBackgroundFlag) return true;
  }
  return false;
}

}  // namespace tamsel::shell
