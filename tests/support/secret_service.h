// A real Secret Service for tests: a private session bus (dbus-daemon) with gnome-keyring's secret
// component on it, its login keyring created and unlocked in a temporary home. The environment
// (session bus address, HOME and the XDG folders) points at them for the fixture's lifetime, so
// the user's own keyring and bus are never touched.
//
// GLib keeps one session-bus connection per process: a process should set this up before
// anything in it asks for the bus (each test case runs in a process of its own under CTest).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace tamsel::test {

class SecretService {
 public:
  // Throws std::runtime_error when the bus or the keyring cannot be started (scripts/bootstrap
  // installs dbus-daemon and gnome-keyring).
  SecretService();
  ~SecretService();
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // The folder holding the keyring files (their content is encrypted with the keyring password).
  std::filesystem::path keyringDir() const { return home_.path() / "data" / "keyrings"; }

 private:
  TempDir home_;
  std::unique_ptr<ScopedEnv> env_[6];
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  int keyringOut_ = -1;
};

}  // namespace tamsel::test
