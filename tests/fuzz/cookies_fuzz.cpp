// Gathering a reply's cookies and merging them into the caller's.
// Input: reply header text, then the caller's cookie string, separated by a zero byte.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "reference.h"
#include "web/cookies.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

std::string RefReplyCookies(std::string_view headers) {
  std::string out;
  for (const std::string& line : RefSplit(headers, "\r\n")) {
    if (RefTextBefore(line, ": ") != "Set-Cookie") continue;
    out += RefFind(line, ";") > 0 ? RefTrim(RefTextBetween(line, "Set-Cookie:", ";"))
                                  : RefTrim(RefReplace(line, "Set-Cookie:", "", true));
    out += "; ";
  }
  if (out.ends_with("; ")) out.resize(out.size() - 2);
  return out;
}

std::string RefCookieName(std::string_view item) {
  const int64_t equals = RefFind(item, "=");
  return RefTrim(equals < 1 ? item : item.substr(0, static_cast<size_t>(equals - 1)));
}

std::string CheckedName(const std::string& item) {
  const std::string name = CookieName(item);
  const std::string want = RefCookieName(item);
  Expect(name == want, "CookieName", name, want);
  return name;
}

// A cookie string as the merge reads it: trimmed, a final ";" completed to "; ", split.
std::vector<std::string> Items(std::string_view cookies) {
  std::string tidy = RefTrim(cookies);
  if (tidy.ends_with(";")) tidy += ' ';
  return RefSplit(tidy, "; ");
}

void Check(const std::string& headers, const std::string& cookies, bool wellFormed) {
  const std::string reply = ReplyCookies(headers);
  const std::string wantReply = RefReplyCookies(headers);
  Expect(reply == wantReply, "ReplyCookies", reply, wantReply);

  std::string stored = cookies;
  const std::string merged = MergeCookies(stored, reply);
  Expect(stored == merged, "MergeCookies stores its result", stored, merged);
  // A lead byte without its trail swallows the delimiter after it, which moves item borders
  // between the steps; the properties below are about real text.
  if (!wellFormed) return;

  const std::vector<std::string> newItems = Items(reply);
  const std::vector<std::string> oldItems = Items(cookies);
  std::set<std::string> known(newItems.begin(), newItems.end());
  known.insert(oldItems.begin(), oldItems.end());
  std::set<std::string> seen;
  for (const std::string& item : RefSplit(merged, "; ")) {
    Expect(!item.ends_with("=deleted"), "no deleted cookie after a merge", item, merged);
    Expect(seen.insert(item).second, "no item twice after a merge", item, merged);
    Expect(known.count(item) == 1, "every merged item was given", item, merged);
  }

  // The reply's live cookies all survive; of the caller's, the first of each name the reply did
  // not set.
  std::set<std::string> names;
  for (const std::string& item : newItems) {
    names.insert(CheckedName(item));
    if (!item.empty() && !item.ends_with("=deleted")) {
      Expect(seen.count(item) == 1, "reply cookie kept", item, merged);
    }
  }
  for (const std::string& item : oldItems) {
    if (!names.insert(CheckedName(item)).second) continue;
    if (!item.empty() && !item.ends_with("=deleted")) {
      Expect(seen.count(item) == 1, "caller's cookie kept", item, merged);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference is quadratic; longer texts add nothing
  FuzzInput input(data, size);
  const std::string headers = input.Text();
  const std::string cookies = input.Text();
  const bool wellFormed = IsWellFormed(headers) && IsWellFormed(cookies);
  Check(headers, cookies, wellFormed);
  if (!wellFormed) Check(MakeWellFormed(headers), MakeWellFormed(cookies), true);
  return 0;
}
