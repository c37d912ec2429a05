#pragma once
// Header text: lines "Name: value" separated by "\r\n". Helpers that tidy it and cut it up, and the
// Base64 encoding used for the Proxy-Authorization value.

#include <optional>
#include <string>
#include <string_view>

namespace dh {

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Drops lines without a colon and capitalises the first letter of every hyphen-separated word of
// each name; values are left as they are.
std::string NormalizeHeaderLines(std::string_view headerText);

// The first byte in upper case when it is an ASCII letter a to z.
std::string CapitalizeFirst(std::string_view text);

// The trimmed bytes before / after the first colon; empty when the line has no colon.
std::string HeaderName(std::string_view line);
std::string HeaderValue(std::string_view line);

// Seconds since the epoch of an HTTP date in any of the three forms HTTP allows ("Sun, 06 Nov
// 1994 08:49:37 GMT", the obsolete "Sunday, 06-Nov-94 08:49:37 GMT", asctime's "Sun Nov  6
// 08:49:37 1994"); nothing when the text is no date.
std::optional<long long> HttpDateSeconds(std::string_view text);

}  // namespace dh
