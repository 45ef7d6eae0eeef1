// The catalog document's way to the client, between two checks and across restarts: what is kept
// of the last document read (the validators that let the next check ask "changed since?", the
// release record to hand on when the answer is "no", the document's expiry and fingerprint) and
// the newest serial ever accepted, all in catalog-channel.json beside the catalog; the catalog keys
// built into the client; where a document's signature is published. The rules a signed document
// must pass are in core/catalog/signed_document.h.
//
// Threads: plain values and functions. CatalogSync guards the one state it keeps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/model.h"
#include "core/common/error.h"
#include "core/common/timefmt.h"
#include "core/config/config.h"
#include "core/http/fetch_file.h"

namespace tamsel::app {

// The catalog public keys this client trusts (base64 of 32-byte Ed25519 keys), from the build
// setting TAMSEL_CATALOG_PUBLIC_KEYS: a list, so that a key can be rotated. Empty when the build
// carries none: catalogs are then taken without a signature.
std::vector<std::string> builtInCatalogKeys();

// Where a document's signature is published: its address with ".sig" after the path (a query or
// fragment stays behind it).
std::string signatureAddress(std::string_view documentAddress);

struct ChannelState {
  // The document last read from `url` and taken (applied or found equal): its validators, its
  // fingerprint and Version (its validators are only sent while the local catalog holds that
  // content), its release record and, when it was signed, its expiry, its signature with that
  // file's validators, and the key that verified it.
  std::string url;
  http::Validators validators;
  std::string fingerprint;
  int64_t version = 0;
  catalog::ReleasePtr release;
  catalog::Timestamp expires;
  std::string signature;
  http::Validators signatureValidators;
  std::string verifiedBy;
  // The newest serial of a signed document this client accepted, from any address.
  int64_t newestSerial = 0;

  bool remembersDocument() const { return !url.empty() && !fingerprint.empty() && !validators.empty(); }
};

// catalog-channel.json in the catalog's folder.
std::filesystem::path channelStatePath(const config::Config& cfg);
// The state in the file; an empty state when there is none. A file that cannot be read or decoded
// is an error (the caller goes on with an empty state: the next check asks for the whole document,
// and a serial accepted before is forgotten).
Result<ChannelState> loadChannelState(const std::filesystem::path& file);
std::string encodeChannelState(const ChannelState& state);
Status saveChannelState(const std::filesystem::path& file, const ChannelState& state);

}  // namespace tamsel::app
