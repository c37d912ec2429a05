#pragma once
// Cookie strings: items "name=value" separated by "; ". Only the pairs travel, never attributes.

#include <string>
#include <string_view>
#include <vector>

namespace dh {

// The pairs that the reply's Set-Cookie lines set, in header order (duplicates and deleted
// cookies kept).
std::string ReplyCookies(std::string_view responseHeaders);

// The reply's cookies first, then the caller's cookies whose names the reply did not set; items
// ending in "=deleted" are dropped. The result is also stored in `cookies`.
std::string MergeCookies(std::string& cookies, std::string responseCookies);

// The trimmed part of an item before its first "=" (the whole item when there is none).
std::string CookieName(std::string_view item);

bool HasCookieName(const std::vector<std::string>& items, std::string_view name);

// The items of `source` split at `separator`, each distinct item once, first occurrence first.
std::string RemoveDuplicateItems(std::string_view source, std::string_view separator);

}  // namespace dh
