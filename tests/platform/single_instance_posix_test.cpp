/*
 * Tests the POSIX single-instance code against a private XDG_RUNTIME_DIR inside a temporary
 * folder. The fixture plays another client by taking the lock file itself with flock, and writes
 * raw bytes to the activation socket to see how the listener judges them. TearDown drops both our
 * own hold and the other client's descriptor, so each test starts with the lock free. The tests
 * cover the folder's mode and a symlink in its place, acquiring with and without a wait, the one
 * accepted activation message, socket ownership between two listeners, and command connections
 * that share the socket.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "activation_counter.h"
#include "support/temp_dir.h"

namespace tamsel::platform {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

using Counter = tamsel::test::ActivationCounter;

// Uses lstat, so a symlink's own mode is read rather than its target's; the mask keeps only the
// permission bits, so a directory with st_mode 040700 gives 0700.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

class SingleInstancePosixTest : public ::testing::Test {
 protected:
  void SetUp() override { ::chmod(runtime_.path().c_str(), 0700); }
  void TearDown() override {
    releaseSingleInstance();
    if (otherFd_ >= 0) ::close(otherFd_);
  }

  fs::path folder() const { return runtime_.path() / "tamsel"; }

  // Takes the lock the way another running client would hold it.
  void holdLockAsOtherClient() {
    // Calling instanceFolder first creates the folder, which the open below needs, since O_CREAT
    // makes only the file.
    ASSERT_EQ(instanceFolder(), folder().string());
    otherFd_ = ::open((folder() / "Tamselware.SingleInstance.v1.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(otherFd_, 0);
    // LOCK_NB makes a lock that is already held fail at once instead of hanging the test.
    ASSERT_EQ(::flock(otherFd_, LOCK_EX | LOCK_NB), 0);
  }
  void letGoAsOtherClient() {
    ::close(otherFd_);
    // Reset so TearDown does not close the descriptor a second time.
    otherFd_ = -1;
  }

  // Sends raw bytes to the activation socket and waits until the listener has hung up, so the
  // listener has finished judging the message when this returns.
  void sendRaw(std::string_view bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder() / kActivationWindowClass).string();
    // addr was zero-initialised, so the copied path is NUL-terminated as long as it is shorter
    // than sun_path.
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    // MSG_NOSIGNAL turns a listener that has already closed into a failed send instead of a
    // SIGPIPE that ends the test.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    ::shutdown(fd, SHUT_WR);
    char c;
    // Reads until the listener closes its side (0) or fails; only then has it acted on the bytes.
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
  }

  TempDir runtime_;
  // Declared after runtime_ because members are built in declaration order, so the path exists
  // when the variable is set.
  ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  int otherFd_ = -1;
};

TEST_F(SingleInstancePosixTest, FolderIsCreatedPrivateAndRepaired) {
  EXPECT_EQ(instanceFolder(), folder().string());
  EXPECT_EQ(modeOf(folder()), 0700u);

  ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
  EXPECT_EQ(instanceFolder(), folder().string());
  EXPECT_EQ(modeOf(folder()), 0700u) << "group/other bits must be dropped from an existing folder";
}

TEST_F(SingleInstancePosixTest, LinkInPlaceOfFolderIsNotUsed) {
  fs::create_directory(runtime_ / "elsewhere");
  fs::create_directory_symlink(runtime_ / "elsewhere", folder());
  // A symlink must not be taken as the instance folder, even when its target is a real directory.
  EXPECT_NE(instanceFolder(), folder().string());
}

TEST_F(SingleInstancePosixTest, FirstAcquiresSecondActivatesFirst) {
  Counter activations;
  ActivationListener listener;
  std::string error;
  ASSERT_TRUE(listener.start(activations.callback(), &error)) << error;
  EXPECT_EQ(modeOf(folder() / kActivationWindowClass) & 077, 0u);

  holdLockAsOtherClient();
  EXPECT_FALSE(acquireSingleInstance());
  EXPECT_TRUE(activations.waitFor(1)) << "a refused start must ask the running client to show itself";

  letGoAsOtherClient();
  EXPECT_TRUE(acquireSingleInstance());
  EXPECT_TRUE(acquireSingleInstance()) << "acquiring again while holding is not a conflict";
  releaseSingleInstance();
  releaseSingleInstance();  // twice is harmless

  // This only succeeds if both releases really dropped our flock, because LOCK_NB fails on a held
  // lock.
  holdLockAsOtherClient();  // our release really let go of the lock
  EXPECT_EQ(activations.count(), 1);
}

TEST_F(SingleInstancePosixTest, RestartedClientWaitsForTheOldOne) {
  Counter activations;
  ActivationListener listener;
  ASSERT_TRUE(listener.start(activations.callback()));

  holdLockAsOtherClient();
  std::thread oldClient([&] {
    // Lets go well within the 3000 ms that acquireSingleInstance is given to wait.
    std::this_thread::sleep_for(300ms);
    letGoAsOtherClient();
  });
  EXPECT_TRUE(acquireSingleInstance(3000ms));
  oldClient.join();
  EXPECT_EQ(activations.count(), 0) << "a restarted client must not bring the old window forward";
}

TEST_F(SingleInstancePosixTest, RestartedClientGivesUpWhenTheOldOneStays) {
  Counter activations;
  ActivationListener listener;
  ASSERT_TRUE(listener.start(activations.callback()));
  holdLockAsOtherClient();
  EXPECT_FALSE(acquireSingleInstance(300ms));
  EXPECT_TRUE(activations.waitFor(1));
}

TEST_F(SingleInstancePosixTest, ListenerAcceptsOnlyTheOneRequest) {
  Counter activations;
  ActivationListener listener;
  ASSERT_TRUE(listener.start(activations.callback()));
  struct Case {
    std::string_view bytes;
    int expected;
  };
  // Only the exact bytes "activate\n" count; a missing newline, a repeat, upper case or an empty
  // message each count zero.
  const Case cases[] = {
      {"show\n", 0}, {"activate", 0}, {"activate\nactivate\n", 0}, {"", 0}, {"ACTIVATE\n", 0}, {"activate\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes: \"" << c.bytes << "\"");
    int before = activations.count();
    sendRaw(c.bytes);
    EXPECT_EQ(activations.count() - before, c.expected);
  }
}

TEST_F(SingleInstancePosixTest, StoppingAnOldListenerKeepsTheNewOnesSocket) {
  Counter oldCount, newCount;
  ActivationListener oldListener, newListener;
  ASSERT_TRUE(oldListener.start(oldCount.callback()));
  ASSERT_TRUE(newListener.start(newCount.callback()));
  // The old listener stops after the new one has started, yet the socket still serves the new one
  // and is removed only when that one stops.
  oldListener.stop();
  activateExistingInstance();
  EXPECT_TRUE(newCount.waitFor(1));
  EXPECT_EQ(oldCount.count(), 0);
  newListener.stop();
  EXPECT_FALSE(fs::exists(folder() / kActivationWindowClass));
}

// Command connections share the socket with activation: each runs on its own thread, both ways,
// activation keeps working while one is open, and stop() ends one that waits for ever.
TEST_F(SingleInstancePosixTest, CommandConnectionsRunBesideActivationAndEndAtStop) {
  Counter activations;
  ActivationListener listener;
  std::atomic<int> served{0};
  std::atomic<int> ended{0};
  listener.onCommand([&](ByteStream& stream) {
    char first = 1;
    if (!stream.readExact(&first, 1, 1000) || first != 0) return;
    ++served;
    (void)stream.writeAll("hello");
    char more;
    (void)stream.readExact(&more, 1, -1);  // the other side never sends more
    ++ended;
  });
  ASSERT_TRUE(listener.start(activations.callback()));

  std::string error;
  auto a = connectToRunningInstance(&error);
  auto b = connectToRunningInstance(&error);
  ASSERT_TRUE(a && b) << error;
  // A single zero byte is the opening byte the handler above checks for.
  ASSERT_TRUE(a->writeAll(std::string_view("\0", 1)));
  ASSERT_TRUE(b->writeAll(std::string_view("\0", 1)));
  char reply[5];
  ASSERT_TRUE(a->readExact(reply, 5, 5000));
  EXPECT_EQ(std::string_view(reply, 5), "hello");
  ASSERT_TRUE(b->readExact(reply, 5, 5000)) << "a second connection is served while the first waits";

  activateExistingInstance();
  EXPECT_TRUE(activations.waitFor(1)) << "activation goes on beside open command connections";
  EXPECT_EQ(served.load(), 2);
  EXPECT_TRUE(a->open());

  // Both handlers are still blocked in their endless read here; ended can only be 2 if stop() ends
  // them before it returns.
  listener.stop();  // returns only once both handlers have
  EXPECT_EQ(ended.load(), 2);
  EXPECT_FALSE(a->readExact(reply, 1, 5000)) << "the client side sees the end";
  EXPECT_FALSE(a->open());

  error.clear();
  // Once the listener has stopped, connecting fails and the error text says why.
  EXPECT_EQ(connectToRunningInstance(&error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tamsel::platform
