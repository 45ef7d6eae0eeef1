// The Credential Manager: one generic credential per name, "Tamsel/<name>", kept for the user on
// this machine (CRED_PERSIST_LOCAL_MACHINE, not carried with a roaming profile). The system keeps
// it encrypted for the user.
#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/credential_store.h"
#include "platform/win32/utf16.h"

namespace tamsel::platform {
namespace {

std::wstring target(std::string_view name) { return win32::widen("Tamsel/" + std::string(name)); }

// GetLastError is read here, so this must be called before any other system call can change the
// code.
Error lastError(const char* what) {
  return Error{std::string(what) + "：错误码 " + std::to_string(static_cast<unsigned long>(GetLastError()))};
}

class CredentialManagerStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view name) override {
    PCREDENTIALW cred = nullptr;
    const std::wstring t = target(name);
    if (!CredReadW(t.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
      // A missing credential is not an error and reads as an empty optional; any other failure is
      // reported.
      if (GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>();
      return lastError("系统凭据管理器不可用");
    }
    // The blob is taken as raw bytes of the stored length, so the secret given to write comes back
    // byte for byte, with no terminator assumed.
    std::string out(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    // The system's copy is wiped before it is freed, which leaves the secret only in the returned
    // string.
    SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    CredFree(cred);
    return std::optional<std::string>(std::move(out));
  }

  Status write(std::string_view name, std::string_view secret) override {
    std::wstring t = target(name);
    // CredWriteW is handed a private copy because it takes a non-const blob pointer. The copy is
    // wiped after the call, whether or not the write worked.
    std::string blob(secret);
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = t.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    std::wstring user = L"Tamsel";
    cred.UserName = user.data();
    const BOOL ok = CredWriteW(&cred, 0);
    SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return lastError("系统凭据管理器不可用");
    return {};
  }

  Status erase(std::string_view name) override {
    const std::wstring t = target(name);
    // Deleting a credential that does not exist counts as success.
    if (!CredDeleteW(t.c_str(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
      return lastError("系统凭据管理器不可用");
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> systemCredentialStore() { return std::make_unique<CredentialManagerStore>(); }

}  // namespace tamsel::platform
