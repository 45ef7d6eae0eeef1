// Entry-name rules of archive extraction: name repair, the shared top folder, confinement to the
// extraction folder. Pure functions on UTF-8 (or raw) byte strings, safe from any thread. Only the
// extractor and its tests use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace tamsel::archive {

// Decodes GB18030 bytes to UTF-8; nullopt when the bytes are not valid GB18030.
std::optional<std::string> decodeGb18030(std::string_view bytes);

// Valid UTF-8 is kept; otherwise the GB18030 reading when it succeeds and is not empty; otherwise
// the raw bytes. Older Chinese zip tools store names in the local code page without saying so.
std::string fixZipName(std::string_view raw);

// The first path segment shared by every non-empty name ("\" counts as "/", outer slashes are
// ignored), or "" when the names disagree or there are none.
std::string commonRoot(const std::vector<std::string>& names);

// Lexical clean with "/" separators: repeated slashes, "." and ".." resolved; ".." above a
// rooted path stays at the root. "" cleans to ".".
std::string cleanSlashPath(std::string_view path);

// The refusal of a name that would leave the extraction folder (also a hard link to a name that the
// package does not hold).
Error traversalError(std::string_view name);

// Joins `name` ("/" and "\" both separate) to `base` and cleans the result. Returns the part below
// base ("" for base itself, otherwise clean components joined by "/"), or the traversal error
// naming `name` when the result is not base or below it.
Result<std::string> safeJoin(std::string_view base, std::string_view name);

// True when a symbolic link at `linkRel` (a clean name below the extraction folder, "/"-separated)
// holding `target` can only ever lead to the extraction folder or below it. The target must be
// relative ("/" and "\" both separate), may climb with leading ".." no higher than the folder, and
// may not climb after a named component: that component may itself be a link, and the system
// resolves ".." from where such a link points, not lexically.
bool symlinkStaysInside(std::string_view linkRel, std::string_view target);

// Last element of a "/"-separated name, trailing slashes ignored.
std::string lastElement(std::string_view name);

// True when the text after the last "." of the last element is "exe" in any letter case.
bool hasExeExtension(std::string_view name);

}  // namespace tamsel::archive
