#include <cstdlib>

#include "platform/system_proxy.h"

namespace tamsel::platform {
namespace {

// Tools disagree on the case (curl takes only lower-case http_proxy); a desktop session may have
// either, so lower case wins when both are set.
std::string either(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  return {};
}

}  // namespace

SystemProxy systemProxy() {
  return SystemProxy{either("http_proxy", "HTTP_PROXY"), either("https_proxy", "HTTPS_PROXY"),
                     either("all_proxy", "ALL_PROXY"), either("no_proxy", "NO_PROXY")};
}

}  // namespace tamsel::platform
