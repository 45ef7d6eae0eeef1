// The Secret Service through libsecret's synchronous calls. Items carry the attribute "name" under
// the client's own schema, in the default collection (the login keyring).
#include <libsecret/secret.h>

#include "platform/credential_store.h"

namespace tamsel::platform {
namespace {

// Built once on first call and returned by address, so every lookup, store and clear shares one
// schema; the attribute list ends with a null-named entry.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tamsel.toolbox.Secret",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of error and frees it; a null error or message, as when a store fails without
// one, gets a fixed fallback text after the prefix.
Error takeError(GError* error, const char* what) {
  std::string text = std::string(what) + "：";
  text += error && error->message ? error->message : "未知错误";
  if (error) g_error_free(error);
  return Error{text};
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
    if (error) return takeError(error, "系统密码存储不可用");
    // No matching item and no error means nothing was stored under the name: an empty optional,
    // not an error.
    if (!secret) return std::optional<std::string>();
    std::string out(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(out));
  }

  Status write(std::string_view name, std::string_view secret) override {
    const std::string key(name);
    const std::string value(secret);
    const std::string label = "Tamsel 工具箱：" + key;
    GError* error = nullptr;
    // Stored in the default collection under a label of a fixed prefix plus the name; the name
    // attribute is what read and erase match on.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   nullptr, &error, "name", key.c_str(), nullptr);
    if (error || !ok) return takeError(error, "系统密码存储不可用");
    return {};
  }

  Status erase(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    (void)secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
    // The returned flag is ignored, so erasing an absent name succeeds; only a GError fails.
    if (error) return takeError(error, "系统密码存储不可用");
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> systemCredentialStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tamsel::platform
