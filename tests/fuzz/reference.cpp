#include "reference.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace dh::fuzz {
namespace {

// The reference keeps its own byte class rather than util's IsHighByte, so that a change there
// cannot pass by agreeing with itself.
bool IsLead(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}
bool IsTrail(char c) {
  return static_cast<unsigned char>(c) >= 0x40;
}
char Fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "#引号" in code page 936.
constexpr std::string_view kQuoteWord = "#\xD2\xFD\xBA\xC5";

void PrintHex(const char* label, std::string_view bytes) {
  std::fprintf(stderr, "  %s (%zu bytes):", label, bytes.size());
  for (size_t i = 0; i < bytes.size() && i < 256; ++i) {
    std::fprintf(stderr, " %02X", static_cast<unsigned char>(bytes[i]));
  }
  std::fprintf(stderr, "%s\n", bytes.size() > 256 ? " ..." : "");
}

// Compares the needle at byte offset `at`, character by character of the needle: a two-byte
// character must match exactly, a one-byte character folds when ignoring case.
bool MatchAt(std::string_view text, size_t at, std::string_view needle, bool ignoreCase) {
  if (at + needle.size() > text.size()) return false;
  for (size_t i = 0; i < needle.size();) {
    if (IsLead(needle[i])) {
      for (size_t k = i; k < i + 2 && k < needle.size(); ++k) {
        if (text[at + k] != needle[k]) return false;
      }
      i += 2;
    } else {
      const char a = text[at + i];
      const char b = needle[i];
      if (ignoreCase ? Fold(a) != Fold(b) : a != b) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

void Expect(bool ok, const char* what, std::string_view got, std::string_view want) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  PrintHex("got", got);
  PrintHex("want", want);
  std::abort();
}

uint8_t FuzzInput::Byte() {
  if (rest_.empty()) return 0;
  const auto b = static_cast<uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return b;
}

std::string FuzzInput::Text() {
  const size_t zero = rest_.find('\0');
  std::string text(rest_.substr(0, zero));
  rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
  return text;
}

std::vector<bool> CharacterStarts(std::string_view text) {
  std::vector<bool> starts(text.size(), false);
  for (size_t i = 0; i < text.size(); i += IsLead(text[i]) ? 2 : 1) starts[i] = true;
  return starts;
}

int64_t RefFind(std::string_view text, std::string_view needle, int64_t from, bool ignoreCase) {
  const int64_t size = static_cast<int64_t>(text.size());
  if (from < 1) from = 1;
  if (from > size) return -1;
  if (needle.empty()) return from;
  const std::vector<bool> starts = CharacterStarts(text);
  for (int64_t p = from - 1; p < size; ++p) {
    if (starts[p] && MatchAt(text, static_cast<size_t>(p), needle, ignoreCase)) return p + 1;
  }
  return -1;
}

int64_t RefFindLast(std::string_view text, std::string_view needle, int64_t limit,
                    bool ignoreCase) {
  const int64_t end = std::min<int64_t>(limit, static_cast<int64_t>(text.size()));
  if (end <= 0) return -1;
  if (needle.empty()) return 1;
  const std::string_view stretch = text.substr(0, static_cast<size_t>(end));
  const std::vector<bool> starts = CharacterStarts(text);
  int64_t last = -1;
  for (int64_t p = 0; p < end; ++p) {
    if (starts[p] && MatchAt(stretch, static_cast<size_t>(p), needle, ignoreCase)) last = p + 1;
  }
  return last;
}

std::vector<std::string> RefSplit(std::string_view text, std::string_view separator) {
  if (text.empty()) return {};
  if (separator.empty()) return {std::string(text)};
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (int64_t at = RefFind(text, separator); at > 0;
       at = RefFind(text, separator, static_cast<int64_t>(begin) + 1)) {
    pieces.emplace_back(text.substr(begin, static_cast<size_t>(at - 1) - begin));
    begin = static_cast<size_t>(at - 1) + separator.size();
  }
  if (begin < text.size()) pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string RefReplace(std::string_view text, std::string_view from, std::string_view to,
                       bool ignoreCase) {
  if (from.empty()) return std::string(text);
  std::string out;
  size_t copied = 0;
  for (int64_t at = RefFind(text, from, 1, ignoreCase); at > 0;
       at = RefFind(text, from, static_cast<int64_t>(copied) + 1, ignoreCase)) {
    out.append(text.substr(copied, static_cast<size_t>(at - 1) - copied)).append(to);
    copied = static_cast<size_t>(at - 1) + from.size();
  }
  out.append(text.substr(copied));
  return out;
}

std::string RefTrim(std::string_view text) {
  std::vector<std::string_view> chars;
  for (size_t i = 0; i < text.size();) {
    const size_t len = std::min<size_t>(IsLead(text[i]) ? 2 : 1, text.size() - i);
    chars.push_back(text.substr(i, len));
    i += len;
  }
  auto blank = [](std::string_view c) { return c == " " || c == "\xA1\xA1"; };
  size_t first = 0;
  size_t end = chars.size();
  while (first < end && blank(chars[first])) ++first;
  while (end > first && blank(chars[end - 1])) --end;
  std::string out;
  for (size_t k = first; k < end; ++k) out += chars[k];
  return out;
}

std::string RefTextBefore(std::string_view source, std::string_view marker, int start,
                          bool ignoreCase) {
  // -1 is the whole text; a start of -n below it leaves the last n bytes out.
  const int64_t length = static_cast<int64_t>(source.size());
  const int64_t at = start >= 0    ? RefFind(source, marker, start == 0 ? 1 : start, ignoreCase)
                     : start == -1 ? RefFindLast(source, marker, length, ignoreCase)
                                   : RefFindLast(source, marker, length + start, ignoreCase);
  return at < 1 ? std::string() : std::string(source.substr(0, static_cast<size_t>(at - 1)));
}

std::string RefTextBetween(std::string_view source, std::string_view left, std::string_view right,
                           int start, bool ignoreCase) {
  const std::string l = RefReplace(left, kQuoteWord, "\"");
  const std::string r = RefReplace(right, kQuoteWord, "\"");
  const int64_t at = RefFind(source, l, start < 2 ? 1 : start, ignoreCase);
  if (at < 1) return {};
  const int64_t s = at + static_cast<int64_t>(l.size());
  const int64_t e = RefFind(source, r, s, ignoreCase);
  if (e < 1) return {};
  return std::string(source.substr(static_cast<size_t>(s - 1), static_cast<size_t>(e - s)));
}

std::string RefTextAfterLast(std::string_view text, std::string_view marker, int position,
                             bool ignoreCase) {
  const int64_t at =
      position >= 0
          ? RefFindLast(text, marker, static_cast<int64_t>(text.size()) - position, ignoreCase)
          : RefFind(text, marker, -static_cast<int64_t>(position), ignoreCase);
  return at < 1 ? std::string()
                : std::string(text.substr(static_cast<size_t>(at - 1) + marker.size()));
}

bool IsWellFormed(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsLead(text[i])) continue;
    if (i + 1 >= text.size() || !IsTrail(text[i + 1])) return false;
    ++i;
  }
  return true;
}

std::string MakeWellFormed(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (!IsLead(out[i])) continue;
    if (i + 1 < out.size() && IsTrail(out[i + 1])) {
      ++i;
    } else {
      out[i] = '?';
    }
  }
  return out;
}

}  // namespace dh::fuzz

namespace dh::fuzz {
namespace {

// The code points of `utf8`, or nothing when it is not valid UTF-8 (overlong forms, surrogates
// and values beyond U+10FFFF are not).
std::optional<std::vector<char32_t>> CodePoints(std::string_view utf8) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    char32_t point = length == 1 ? c : c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(utf8[i + k]);
      if ((b & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (b & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// The labels between the dots, as UTF-8.
std::vector<std::string_view> Labels(std::string_view name) {
  std::vector<std::string_view> labels;
  for (size_t start = 0;;) {
    const size_t dot = name.find('.', start);
    labels.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

bool IsAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsCommonHan(char32_t c) {
  return c >= 0x4E00 && c <= 0x9FA5;
}

bool IsAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

// The rules every label keeps, whatever else it holds: 1 to 63 bytes, no hyphen at either end,
// and of the ASCII characters only letters, digits and hyphens.
bool LabelKeepsRules(std::string_view label, const std::vector<char32_t>& points) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
    return false;
  }
  return std::all_of(points.begin(), points.end(), [](char32_t c) {
    return c >= 0x80 || IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-';
  });
}

// A name of digits between dots is an IPv4 address (or what resolvers read as one), not a name.
bool IsAddress(const std::vector<std::string_view>& labels) {
  return std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
    return !label.empty() &&
           std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

// Shared by both bounds: the host-name rules with `allowed` deciding the non-ASCII characters.
template <typename Allowed>
bool KeepsHostRules(std::string_view utf8, Allowed allowed) {
  if (utf8.size() > 253) return false;
  const std::vector<std::string_view> labels = Labels(utf8);
  if (labels.size() < 2 || IsAddress(labels)) return false;
  for (std::string_view label : labels) {
    const auto points = CodePoints(label);
    if (!points || !LabelKeepsRules(label, *points)) return false;
    if (!std::all_of(points->begin(), points->end(),
                     [&](char32_t c) { return c < 0x80 || allowed(c); })) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool RefIsDomainName(std::string_view utf8) {
  // Any character beyond ASCII but a blank or a control; libidn2 will judge them one day.
  return !utf8.empty() &&
         KeepsHostRules(utf8, [](char32_t c) { return !(c >= 0x7F && c <= 0x9F) && c != 0x3000; });
}

bool RefIsHostName(std::string_view utf8) {
  if (!KeepsHostRules(utf8, IsCommonHan)) return false;
  const std::vector<std::string_view> labels = Labels(utf8);
  // The top label holds a letter (a character beyond ASCII counts as one): x.123 is no name.
  const std::string_view top = labels.back();
  if (std::none_of(top.begin(), top.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || (Fold(c) >= 'a' && Fold(c) <= 'z');
      })) {
    return false;
  }
  // Hyphens in a label's third and fourth places are IDNA's (xn--), not a host name's to take.
  for (std::string_view label : labels) {
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') return false;
  }
  // No text the system's address parser takes is a name (0x7f.1, 1.0x7f).
  in_addr address{};
  return inet_aton(std::string(utf8).c_str(), &address) == 0;
}

std::string RefLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Fold(c);
  return out;
}

}  // namespace dh::fuzz
