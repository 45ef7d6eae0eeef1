// The command line's channel on Windows: the per-user named pipe carrying the real framing to the
// real command server, the pipe's security descriptor, malformed frames, several connections, the
// end at stop and the hand-over from a listener that is being replaced.
// What Wine cannot show: a connection from another user (Wine runs every process as one user).
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/command_protocol.h"
#include "app/command_server.h"
#include "app/event_hub.h"
#include "core/common/log.h"
#include "platform/single_instance.h"
#include "platform/win32/utf16.h"

// This build has no log file behind logf (core/common/log.cpp is POSIX); the server's log lines go
// nowhere, as they do in the client before its logger is installed.
namespace tamsel {
std::shared_ptr<Logger> currentLogger() { return nullptr; }
void logLine(std::string_view) {}
}  // namespace tamsel

namespace tamsel::platform {
namespace {
namespace cmd = app::command;
using namespace std::chrono_literals;

constexpr const char* kTools = R"([{"ID":"alpha","Name":"甲","Version":"1.0","Installed":false}])";

// The client's command server behind the listener, answering from a fixed tool list.
struct ServedListener {
  std::atomic<int> calls{0};
  app::EventHub hub;
  app::CommandServer server{app::CommandHost{[this](std::string_view op, const Json&) -> Result<std::string> {
                                               ++calls;
                                               if (op == "GetTools") return std::string(kTools);
                                               return Error{"未知操作"};
                                             },
                                             [](const std::string&) { return false; }, &hub}};
  ActivationListener listener;

  bool start(std::string* error) {
    listener.onCommand([this](ByteStream& s) { server.serve(s); });
    return listener.start([] {}, error);
  }
};

std::string header(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

// Sends `bytes` on a new connection and reads frames until the result.
Json exchange(const std::string& bytes) {
  std::string error;
  auto s = connectToRunningInstance(&error);
  EXPECT_TRUE(s) << error;
  if (!s) return nullptr;
  EXPECT_TRUE(s->writeAll(bytes));
  for (;;) {
    auto body = cmd::readFrameBody(*s, 10000);
    EXPECT_TRUE(body.ok()) << body.error().message;
    if (!body) return nullptr;
    Json frame = Json::parse(*body);
    if (frame.value("kind", "") == "result") return frame;
  }
}

std::wstring currentUserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buf[256];
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &size));
  CloseHandle(token);
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text));
  std::wstring out = text ? text : L"";
  LocalFree(text);
  return out;
}

TEST(CommandChannelWin32, RoundTripThroughThePerUserPipe) {
  ServedListener served;
  std::string error;
  ASSERT_TRUE(served.start(&error)) << error;

  const Json result = exchange(cmd::encodeFrame(cmd::Request{"list", {}, false, nullptr}.toJson()));
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["outcome"], "ok");
  EXPECT_EQ(result["v"], cmd::kProtocolVersion);
  ASSERT_EQ(result["data"].size(), 1u);
  EXPECT_EQ(result["data"][0]["id"], "alpha");
  EXPECT_EQ(result["data"][0]["name"], "甲") << "UTF-8 crosses the pipe unchanged";

  // The pipe is named for this user and only this user may open it.
  const std::wstring name = L"\\\\.\\pipe\\" + win32::widen(kCommandPipePrefix) + currentUserSid();
  HANDLE h = CreateFileW(name.c_str(), READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
            ERROR_SUCCESS);
  LPWSTR sddl = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &sddl, nullptr));
  const std::wstring text = sddl;
  LocalFree(sddl);
  LocalFree(sd);
  CloseHandle(h);
  // Windows maps the generic right onto the pipe's own rights (FA); Wine keeps it as given (GA).
  const std::string sid = win32::narrow(currentUserSid());
  EXPECT_TRUE(win32::narrow(text) == "D:P(A;;FA;;;" + sid + ")" || win32::narrow(text) == "D:P(A;;GA;;;" + sid + ")")
      << win32::narrow(text) << ": one entry, for this user, and no inherited ones";
}

TEST(CommandChannelWin32, MalformedFramesAreRefusedWithoutCallingAnything) {
  ServedListener served;
  std::string error;
  ASSERT_TRUE(served.start(&error)) << error;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"zero length", header(0)},
      {"length past the limit", header(cmd::kMaxFrame + 1)},
      {"not JSON", header(3) + "{x}"},
      {"another protocol version", cmd::encodeFrame(Json{{"v", 2}, {"command", "list"}})},
      {"unknown command", cmd::encodeFrame(Json{{"v", 1}, {"command", "format-disk"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json result = exchange(c.bytes);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["outcome"], "refused");
    EXPECT_FALSE(result["message"].get<std::string>().empty());
  }
  EXPECT_EQ(served.calls.load(), 0);
  // A connection that sends half a frame and goes away leaves the channel working.
  {
    auto s = connectToRunningInstance(&error);
    ASSERT_TRUE(s) << error;
    ASSERT_TRUE(s->writeAll(header(100) + "{\"v\""));
  }
  EXPECT_EQ(exchange(cmd::encodeFrame(Json{{"v", 1}, {"command", "list"}}))["outcome"], "ok");
}

// Connections are served side by side, stop ends one that waits for ever, and a listener started
// while an earlier one still holds the name takes it over once that one stops.
TEST(CommandChannelWin32, ConnectionsRunSideBySideEndAtStopAndTheNameIsHandedOver) {
  std::atomic<int> served{0};
  std::atomic<int> ended{0};
  auto handler = [&](ByteStream& stream) {
    char first = 1;
    if (!stream.readExact(&first, 1, 5000)) return;
    ++served;
    (void)stream.writeAll("hello");
    char more;
    (void)stream.readExact(&more, 1, -1);  // the other side never sends more
    ++ended;
  };
  auto old = std::make_unique<ActivationListener>();
  old->onCommand(handler);
  std::string error;
  ASSERT_TRUE(old->start([] {}, &error)) << error;

  auto a = connectToRunningInstance(&error);
  auto b = connectToRunningInstance(&error);
  ASSERT_TRUE(a && b) << error;
  ASSERT_TRUE(a->writeAll(std::string_view("\0", 1)));
  ASSERT_TRUE(b->writeAll(std::string_view("\0", 1)));
  char reply[5];
  ASSERT_TRUE(a->readExact(reply, 5, 5000));
  EXPECT_EQ(std::string_view(reply, 5), "hello");
  ASSERT_TRUE(b->readExact(reply, 5, 5000)) << "a second connection is served while the first waits";
  EXPECT_TRUE(a->open());
  EXPECT_FALSE(a->readExact(reply, 1, 200)) << "a read that times out says so";

  ActivationListener next;
  std::atomic<int> nextServed{0};
  next.onCommand([&](ByteStream& stream) {
    ++nextServed;
    (void)stream.writeAll("next!");
  });
  ASSERT_TRUE(next.start([] {}, &error)) << "a name still held is no reason to fail: " << error;

  old->stop();  // returns only once both handlers have
  EXPECT_EQ(served.load(), 2);
  EXPECT_EQ(ended.load(), 2);
  EXPECT_FALSE(a->readExact(reply, 1, 5000)) << "the client side sees the end";
  EXPECT_FALSE(a->open());
  old.reset();

  std::unique_ptr<ByteStream> c;
  for (int i = 0; i < 50 && nextServed.load() == 0; ++i) {
    c = connectToRunningInstance(&error);
    if (c && c->readExact(reply, 5, 2000) && std::string_view(reply, 5) == "next!") break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(nextServed.load(), 1) << "the next listener took the name over: " << error;

  next.stop();
  error.clear();
  EXPECT_EQ(connectToRunningInstance(&error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tamsel::platform
