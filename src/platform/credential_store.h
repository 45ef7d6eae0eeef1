// The system's store of the user's secrets (the proxy password): the Secret Service on Linux
// desktops (libsecret), the Credential Manager on Windows. Secrets are kept under a name of the
// client's choosing and never written to the client's own files.
//
// A desktop may have no running store (no Secret Service on the session bus, a locked keyring
// without anyone to unlock it): every call then fails, and the caller decides where the secret may
// live instead.
//
// Threads: any thread; calls may block while the system store answers (or asks the user to unlock).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace tamsel::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret kept under `name`; nothing when none is; an error when the store cannot be reached.
  virtual Result<std::optional<std::string>> read(std::string_view name) = 0;
  virtual Status write(std::string_view name, std::string_view secret) = 0;
  // Removing a secret that is not there succeeds.
  virtual Status erase(std::string_view name) = 0;
};

// The store of this system for this user.
std::unique_ptr<CredentialStore> systemCredentialStore();

}  // namespace tamsel::platform
