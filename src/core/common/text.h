// Text helpers shared by every module. All texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tamsel {

// A text in double quotes with backslash escapes (the %q form of messages): printable characters
// stay as they are, \a \b \f \n \r \t \v \\ \" use their short escapes, other control characters
// and invalid bytes become \xNN, other non-printable code points \uNNNN or \UNNNNNNNN.
std::string quote(std::string_view text);

bool isValidUtf8(std::string_view text);

// Unicode white space trimmed from both ends (ASCII space, \t \n \v \f \r, U+0085, U+00A0 and the
// Unicode space separators).
std::string_view trimSpace(std::string_view text);

std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);
bool equalFoldAscii(std::string_view a, std::string_view b);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool containsFoldAscii(std::string_view haystack, std::string_view needle);

}  // namespace tamsel
