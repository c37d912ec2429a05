/*
 * Turns reply headers into a cookie string and merges it into the caller's cookie string.
 * ReplyCookies takes the first pair of each Set-Cookie line. MergeCookies puts those items ahead
 * of the caller's and keeps a caller item only when its CookieName is new. It then drops deleted
 * items and repeated identical items, and writes the result back.
 */
#include "web/cookies.h"

#include <unordered_set>

#include "util/text.h"

namespace dh {
namespace {

constexpr std::string_view kItemSeparator = "; ";

// Trimmed, with a final ";" completed to "; " so that splitting sees the separator.
std::string TidyCookieString(std::string_view text) {
  std::string out = TrimText(text);
  if (out.ends_with(";")) out += ' ';
  return out;
}

}  // namespace

std::string ReplyCookies(std::string_view responseHeaders) {
  std::string result;
  for (const std::string& line : SplitText(responseHeaders, "\r\n")) {
    // The name must be exactly "Set-Cookie" followed by ": ", in this case.
    if (TextBefore(line, ": ") != "Set-Cookie") continue;
    // With a ";" the pair runs from the colon to the first ";", so "Set-Cookie: a=1; Path=/" gives
    // "a=1".
    const std::string pair = ContainsText(line, ";")
                                 ? TrimText(TextBetween(line, "Set-Cookie:", ";"))
                                 : TrimText(ReplaceText(line, "Set-Cookie:", "", true));
    result += pair;
    result += kItemSeparator;
  }
  if (result.ends_with(kItemSeparator)) result.resize(result.size() - kItemSeparator.size());
  return result;
}

std::string MergeCookies(std::string& cookies, std::string responseCookies) {
  cookies = TidyCookieString(cookies);
  responseCookies = TidyCookieString(responseCookies);

  // The names seen so far, kept beside the growing list so that long strings stay linear.
  std::vector<std::string> items = SplitText(responseCookies, kItemSeparator);
  std::unordered_set<std::string> names;
  for (const std::string& item : items) names.insert(CookieName(item));
  for (const std::string& old : SplitText(cookies, kItemSeparator)) {
    // Reply "a=2" and cookies "a=1; b=3" give "a=2; b=3". Items repeated within the reply all stay
    // here, because only the caller's items are checked.
    if (names.insert(CookieName(old)).second) items.push_back(old);
  }

  std::string merged;
  for (const std::string& item : items) {
    if (item.ends_with("=deleted")) continue;
    merged += item;
    merged += kItemSeparator;
  }
  // Drops the last two bytes, as the joined text always ends in the separator.
  if (merged.size() >= kItemSeparator.size()) merged.resize(merged.size() - kItemSeparator.size());

  // This collapses identical reply items such as "a=1; a=1". Same-name items with different values
  // both stay.
  cookies = RemoveDuplicateItems(merged, kItemSeparator);
  return cookies;
}

std::string CookieName(std::string_view item) {
  const int equals = FindText(item, "=");
  // FindText counts from 1, so for "sid=x" equals is 4 and three bytes give "sid". A leading "="
  // gives an empty name.
  return TrimText(equals < 1 ? item : item.substr(0, static_cast<size_t>(equals - 1)));
}

bool HasCookieName(const std::vector<std::string>& items, std::string_view name) {
  for (const std::string& item : items) {
    if (CookieName(item) == name) return true;
  }
  return false;
}

std::string RemoveDuplicateItems(std::string_view source, std::string_view separator) {
  if (separator.empty()) return std::string(source);
  // The views point into `items`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  std::string out;
  const std::vector<std::string> items = SplitText(source, separator);
  for (const std::string& item : items) {
    if (!seen.insert(item).second) continue;
    out += item;
    out += separator;
  }
  if (!out.empty()) out.resize(out.size() - separator.size());
  return out;
}

}  // namespace dh
