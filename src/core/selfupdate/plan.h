// Update plans: which client release this client may install, built from the catalog's release
// record. Pure functions (selfExePath asks the system once per call); safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::catalog {
struct Release;
}

namespace tamsel::selfupdate {

// One client release the client may install. Built fresh for each check and never stored.
struct updatePlan {
  std::string Version;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;  // 0 or less: not given
  std::string Notes;
  std::string Channel;
  bool Archive = false;  // URL names a zip archive that holds the executable
  std::string Signature;  // base64 Ed25519 signature of the package, when the release carries one

  // Channel trimmed and lower-cased; "stable" when blank.
  std::string normalizedChannel() const;
};

// "stable" for an absent plan, as for a plan without a channel.
std::string normalizedChannel(const std::optional<updatePlan>& plan);

// True when the plan's channel is the running client's channel.
bool appliesToThisClient(const updatePlan& plan);

// A plan copied unchanged from a usable release record; none for an absent or unusable one.
std::optional<updatePlan> planFromCatalog(const catalog::Release* release);

// True when the trimmed URL parses and its path (query and fragment ignored) ends in ".zip" in any
// letter case.
bool isArchiveURL(std::string_view url);

// The running executable's absolute path with links resolved (unresolved when resolving fails),
// empty when the system cannot tell.
std::string selfExePath();

}  // namespace tamsel::selfupdate
