// The rules a signed catalog document must pass, shared by the client and the maker's tool: a
// signature by one of the trusted keys over the document's exact bytes, a serial not older than
// the newest one accepted, and an expiry not yet passed. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/model.h"
#include "core/common/timefmt.h"

namespace tamsel::catalog {

// Why a signed document is refused; each has its own text for the page and the check's error.
enum class Refusal { Unsigned, BadSignature, Incomplete, RolledBack, Expired, BadKeys };
std::string_view refusalText(Refusal r);

// A refusal with the detail the log gets.
struct Refused {
  Refusal reason;
  std::string detail;
};

// Checks that `signature` is one of `keys`' over exactly `bytes`; `key` receives that key.
std::optional<Refused> verifyDocument(std::string_view bytes, std::string_view signature,
                                      const std::vector<std::string>& keys, std::string& key);
// The serial and expiry of a signed document against the newest serial accepted and the time now.
std::optional<Refused> checkFreshness(const Snapshot& doc, int64_t newestSerial, SystemTime now);
// An expiry kept from an earlier document (a "not modified" answer brings no new one).
std::optional<Refused> checkExpiry(const Timestamp& expires, SystemTime now);

// A key list as a build setting writes it: keys separated by commas, semicolons or white space.
std::vector<std::string> splitKeyList(std::string_view text);

}  // namespace tamsel::catalog
