// JSON form of the catalog records, shared by the catalog file, the remote catalog and the page.
// Pure functions, safe from any thread.
//
// Writing puts every field under its own name in declaration order; absent lists, an absent
// Visible flag and an absent release become null. Reading follows the client's JSON rules (keys
// matched without regard to ASCII case, unknown keys ignored, a missing, null or wrong-typed value
// leaves its field as it was); inside a list, an element of the wrong type reads as an empty
// record or text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/catalog/model.h"
#include "core/common/error.h"
#include "core/common/json.h"
#include "core/common/json_writer.h"

namespace tamsel::catalog {

Json toJson(const Category& c);
Json toJson(const PkgInfo& p);
Json toJson(const Launch& l);
Json toJson(const Tool& t);
Json toJson(const Release& r);
// The whole document: Version, UpdatedAt, Categories, Tools, Release.
Json toJson(const Snapshot& s);

Category categoryFromJson(const Json& j);
PkgInfo pkgFromJson(const Json& j);
Launch launchFromJson(const Json& j);
Tool toolFromJson(const Json& j);
Release releaseFromJson(const Json& j);
// `missingVersion` is the Version a document without one gets (1 for the local file, 0 for a
// fetched document).
Snapshot snapshotFromJson(const Json& j, int64_t missingVersion);

// Decodes a catalog document. Fails with the parser's complaint on malformed JSON and when the
// document is not a JSON object; the caller adds its own prefix. Decodes straight from the parser's
// events, without a JSON tree, by the same rules as snapshotFromJson; the one difference is a key
// repeated with identical spelling in one object, where the later value wins here (document
// order) while a tree keeps only one of them.
Result<Snapshot> parseCatalog(std::string_view text, int64_t missingVersion);

// The file form: two-space indent, no trailing line feed, "<", ">", "&" escaped. Written straight
// into text; equal to dumpJson(toJson(s)).
std::string serializeCatalog(const Snapshot& s);

// SHA-256 (64 lower-case hex digits) of the compact form of {Version, Categories, Tools}; the
// save time and the release do not count. Empty when hashing fails.
std::string catalogFingerprint(const Snapshot& s);

// Writes a tool's fields (ID … Visible) into an open object, for views that extend the record.
void writeToolFields(JsonTextWriter& w, const Tool& t);

}  // namespace tamsel::catalog
