/*
 * Turns a catalog release into an update plan and classifies it. planFromCatalog copies a usable
 * release and marks it as an archive when isArchiveURL finds a ".zip" path. appliesToThisClient
 * compares the plan's normalized channel with the build's appChannel.
 */
#include "core/selfupdate/plan.h"

#include <curl/curl.h>

#include "core/catalog/model.h"
#include "core/common/text.h"
#include "core/selfupdate/version.h"
#include "platform/paths.h"

namespace tamsel::selfupdate {

std::string updatePlan::normalizedChannel() const {
  std::string channel = toLowerAscii(trimSpace(Channel));
  return channel.empty() ? std::string("stable") : channel;
}

std::string normalizedChannel(const std::optional<updatePlan>& plan) {
  return plan ? plan->normalizedChannel() : std::string("stable");
}

bool appliesToThisClient(const updatePlan& plan) {
  // appChannel is trimmed and lower-cased but gets no "stable" default.
  return plan.normalizedChannel() == toLowerAscii(trimSpace(appChannel));
}

std::optional<updatePlan> planFromCatalog(const catalog::Release* release) {
  if (!release || !release->Usable()) return std::nullopt;
  updatePlan plan;
  plan.Version = release->Version;
  plan.URL = release->URL;
  plan.SHA256 = release->SHA256;
  plan.Size = release->Size;
  plan.Notes = release->Notes;
  plan.Channel = release->Channel;
  plan.Archive = isArchiveURL(release->URL);
  plan.Signature = release->Signature;
  return plan;
}

bool isArchiveURL(std::string_view url) {
  std::string trimmed(trimSpace(url));
  CURLU* u = curl_url();
  if (!u) return false;
  bool archive = false;
  // Without a scheme curl would guess one; a release address always names its scheme.
  if (curl_url_set(u, CURLUPART_URL, trimmed.c_str(), 0) == CURLUE_OK) {
    char* path = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) {
      archive = endsWith(toLowerAscii(path), ".zip");
    }
    curl_free(path);
  }
  curl_url_cleanup(u);
  return archive;
}

std::string selfExePath() { return platform::executablePath(); }

}  // namespace tamsel::selfupdate
