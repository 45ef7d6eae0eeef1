// JSON form of the catalog records, shared by the catalog file, the remote catalog and the page.
// Pure functions, safe from any thread.
//
// Writing puts every field under its own name in declaration order; absent lists, an absent
// Visible flag and an absent release become null. Reading matches keys without regard to ASCII case
// and ignores unknown keys; a missing or null value leaves its field as it was. Unlike config.json,
// a catalog is typed strictly: a value of the wrong type anywhere (a list given as text or object,
// a flag given as a string, a size given as text or a fraction, a list element of the wrong type)
// fails the whole document, so a malformed catalog can never replace a good one.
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
// The whole document: Version, UpdatedAt, Serial and Expires (only when set), Categories, Tools,
// Release.
Json toJson(const Snapshot& s);

// Decodes a catalog document (`missingVersion` is the Version a document without one gets: 1 for
// the local file, 0 for a fetched document). Fails with the parser's complaint on malformed JSON,
// with "JSON 文档不是对象" when the document is not an object, and with "字段 <path> 应为<type>"
// (path such as Tools[3].Pkg.Size) on a wrongly typed value; the caller adds its own prefix.
// Decodes straight from the parser's events, without a JSON tree; a key repeated in one object is
// read in document order (the later value wins, two spellings of one record fill the same record).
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
