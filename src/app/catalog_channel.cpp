/*
 * Builds and keeps the catalog channel's record. It holds the trusted key list, the signature's
 * address, the location of catalog-channel.json and the JSON round trip of ChannelState.
 * encodeChannelState writes every field, writing a null release when there is no record and an
 * empty expiry text for a zero time. loadChannelState reads the same shape back: the release goes
 * through the catalog decoder and the expiry through Timestamp::parse, and the whole load fails if
 * either does not decode. A file that does not exist yields a default state.
 */
#include "app/catalog_channel.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/catalog/codec.h"
#include "core/catalog/signed_document.h"
#include "core/common/atomic_file.h"
#include "core/common/json.h"
#include "core/common/text.h"

#ifndef TAMSEL_CATALOG_PUBLIC_KEYS
#define TAMSEL_CATALOG_PUBLIC_KEYS ""
#endif

namespace tamsel::app {
namespace fs = std::filesystem;

std::vector<std::string> builtInCatalogKeys() {
#ifdef TAMSEL_TEST_SEAMS
  // Builds with tests only: the end-to-end tests run the client against catalogs signed with a
  // key of their own. Release builds are configured without tests and never read it.
  if (const char* keys = std::getenv("TAMSEL_TEST_CATALOG_KEYS")) return catalog::splitKeyList(keys);
#endif
  return catalog::splitKeyList(TAMSEL_CATALOG_PUBLIC_KEYS);
}

// Trims, then inserts ".sig" before the first '?' or '#'; for example "h/c.json?v=2" becomes
// "h/c.json.sig?v=2" and "h/c.json" becomes "h/c.json.sig".
std::string signatureAddress(std::string_view documentAddress) {
  std::string address(trimSpace(documentAddress));
  const size_t cut = address.find_first_of("?#");
  if (cut == std::string::npos) return address + ".sig";
  return address.substr(0, cut) + ".sig" + address.substr(cut);
}

// With no CatalogPath set, the catalog is DataDir/catalog.json, so a DataDir of "/d" gives
// "/d/catalog-channel.json"; otherwise the state file sits in CatalogPath's folder.
fs::path channelStatePath(const config::Config& cfg) {
  const fs::path catalogFile =
      cfg.CatalogPath.empty() ? fs::path(cfg.DataDir) / "catalog.json" : fs::path(cfg.CatalogPath);
  return catalogFile.parent_path() / "catalog-channel.json";
}

namespace {

Json validatorsJson(const http::Validators& v) { return Json{{"etag", v.etag}, {"lastModified", v.lastModified}}; }

// A missing object (null pointer) or missing keys leave the validators empty.
http::Validators readValidators(const Json* j) {
  http::Validators v;
  if (j) {
    JsonFields f(*j);
    f.read("etag", v.etag);
    f.read("lastModified", v.lastModified);
  }
  return v;
}

}  // namespace

// The keys written here are the ones loadChannelState reads, so a saved state decodes back to the
// same fields.
std::string encodeChannelState(const ChannelState& s) {
  Json j = Json::object();
  j["url"] = s.url;
  j["document"] = validatorsJson(s.validators);
  j["fingerprint"] = s.fingerprint;
  j["version"] = s.version;
  j["release"] = s.release ? catalog::toJson(*s.release) : Json(nullptr);
  j["expires"] = s.expires.isZero() ? std::string() : s.expires.text();
  j["signature"] = s.signature;
  j["signatureFile"] = validatorsJson(s.signatureValidators);
  j["verifiedBy"] = s.verifiedBy;
  j["newestSerial"] = s.newestSerial;
  return dumpJson(j);
}

Result<ChannelState> loadChannelState(const fs::path& file) {
  ChannelState s;
  std::error_code ec;
  // A status lookup error is absorbed by ec and counts as no file, so the caller gets an empty
  // state instead of an error.
  if (!fs::exists(fs::symlink_status(file, ec))) return s;
  auto text = readFile(file);
  if (!text) return text.error();
  auto parsed = parseJson(*text);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return Error{"JSON 文档不是对象"};
  const JsonFields f(*parsed);
  f.read("newestSerial", s.newestSerial);

  ChannelState doc;
  f.read("url", doc.url);
  doc.validators = readValidators(f.find("document"));
  f.read("fingerprint", doc.fingerprint);
  f.read("version", doc.version);
  if (const Json* release = f.find("release"); release && release->is_object()) {
    // The record is read by the catalog's own strict decoder; a record it refuses forgets the document.
    auto wrapped = catalog::parseCatalog(dumpJsonCompact(Json{{"Release", *release}}), 0);
    if (!wrapped) return wrapped.error();
    doc.release = wrapped->Release;
  }
  std::string expires;
  f.read("expires", expires);
  // encodeChannelState writes an empty text for a zero time, so an empty text leaves expires zero;
  // any other text must parse or the whole load fails.
  if (!expires.empty()) {
    auto ts = catalog::Timestamp::parse(expires);
    if (!ts) return Error{fmt::format("有效期无法读取：{}", expires)};
    doc.expires = *ts;
  }
  f.read("signature", doc.signature);
  doc.signatureValidators = readValidators(f.find("signatureFile"));
  f.read("verifiedBy", doc.verifiedBy);
  doc.newestSerial = s.newestSerial;
  return doc;
}

Status saveChannelState(const fs::path& file, const ChannelState& state) {
  return writeFileAtomic(file, encodeChannelState(state), 0644);
}

}  // namespace tamsel::app
