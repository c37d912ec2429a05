#include "util/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace dh {
namespace {

constexpr size_t kNone = std::string_view::npos;

// "#引号" in code page 936: how a caller spells a double quote inside a marker.
constexpr std::string_view kQuoteWord = "#\xD2\xFD\xBA\xC5";

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

uint64_t EightBytes(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
bool AllHigh(const char* eightBytes) {
  return (EightBytes(eightBytes) & kHighBits) == kHighBits;
}
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char FoldAscii(char c) {
  return AsciiLower(c);
}

// Tells whether byte offsets start a character, for offsets asked in non-decreasing order.
// A byte below 0x80 always ends a character (a one-byte character or a trail byte), so only
// the run of high bytes between the last known character start and the offset needs counting;
// every byte is looked at no more than once over the whole scan.
class CharStarts {
 public:
  explicit CharStarts(std::string_view text) : text_(text) {}

  bool IsStart(size_t pos) {
    if (pos <= known_) return pos == known_;
    size_t i = pos;
    // Text of two-byte characters is mostly high bytes: step back eight at a time.
    while (i - known_ >= 8 && AllHigh(text_.data() + i - 8)) i -= 8;
    while (i > known_ && IsHighByte(text_[i - 1])) --i;
    const bool start = ((pos - i) & 1) == 0;
    known_ = start ? pos : pos + 1;
    return start;
  }

 private:
  std::string_view text_;
  size_t known_ = 0;
};

// Finds `needle` at character starts of `text`, left to right.
class Matcher {
 public:
  Matcher(std::string_view text, std::string_view needle, bool ignoreCase)
      : text_(text), needle_(needle), starts_(text) {
    if (ignoreCase) {
      // Only letters that are characters of their own fold; a letter that is the trail byte of
      // a two-byte character stays exact.
      for (size_t i = 0; i < needle.size(); i += IsHighByte(needle[i]) ? 2 : 1) {
        if (IsAsciiLetter(needle[i])) {
          fold_ = true;
          break;
        }
      }
    }
    if (fold_ && IsAsciiLetter(needle[0])) {
      first_[0] = FoldAscii(needle[0]);
      first_[1] = static_cast<char>(first_[0] - 32);
    } else {
      first_[0] = first_[1] = needle.empty() ? '\0' : needle[0];
    }
  }

  // First occurrence starting a character at or after `pos` and ending within the first
  // `limit` bytes; kNone when there is none. `pos` must not go backwards between calls.
  size_t Next(size_t pos, size_t limit) {
    const size_t m = needle_.size();
    while (pos < limit && limit - pos >= m) {
      const size_t c = fold_ ? FoldedCandidate(pos, limit) : ExactCandidate(pos, limit);
      if (c == kNone) return kNone;
      if (starts_.IsStart(c)) return c;
      pos = c + 1;
    }
    return kNone;
  }

  // Whether `pos` starts a character (same ordering rule as Next).
  bool IsStart(size_t pos) { return starts_.IsStart(pos); }

 private:
  size_t ExactCandidate(size_t pos, size_t limit) const {
    const void* hit = memmem(text_.data() + pos, limit - pos, needle_.data(), needle_.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : kNone;
  }

  size_t FoldedCandidate(size_t pos, size_t limit) {
    const size_t last = limit - needle_.size();  // last offset where the needle still fits
    while (pos <= last) {
      size_t c = std::min(NextByte(0, pos), NextByte(1, pos));
      if (c == kNone || c > last) return kNone;
      if (FoldedEqual(c)) return c;
      pos = c + 1;
    }
    return kNone;
  }

  // Cached memchr per case of the first byte, so a rare case is not searched again and again.
  size_t NextByte(int which, size_t pos) {
    if (nextValid_[which] && (next_[which] == kNone || next_[which] >= pos)) return next_[which];
    const void* hit = std::memchr(text_.data() + pos, first_[which], text_.size() - pos);
    next_[which] = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text_.data()) : kNone;
    nextValid_[which] = true;
    return next_[which];
  }

  bool FoldedEqual(size_t at) const {
    const char* t = text_.data() + at;
    size_t i = 0;
    while (i < needle_.size()) {
      if (IsHighByte(needle_[i])) {
        // A two-byte character compares exactly, trail byte included.
        const size_t n = std::min<size_t>(2, needle_.size() - i);
        if (std::memcmp(t + i, needle_.data() + i, n) != 0) return false;
        i += n;
      } else {
        if (FoldAscii(t[i]) != FoldAscii(needle_[i])) return false;
        ++i;
      }
    }
    return true;
  }

  std::string_view text_;
  std::string_view needle_;
  CharStarts starts_;
  bool fold_ = false;
  char first_[2] = {};
  size_t next_[2] = {kNone, kNone};
  bool nextValid_[2] = {false, false};
};

int ToPosition(size_t offset) {
  return offset == kNone || offset >= static_cast<size_t>(INT_MAX) ? -1
                                                                   : static_cast<int>(offset) + 1;
}

// 0-based offset of the first occurrence at or after 0-based `from`.
size_t FindFrom(std::string_view text, std::string_view needle, int64_t from, bool ignoreCase) {
  if (from < 0) from = 0;
  if (static_cast<uint64_t>(from) >= text.size()) return kNone;
  const auto start = static_cast<size_t>(from);
  if (needle.empty()) return start;
  Matcher matcher(text, needle, ignoreCase);
  return matcher.Next(start, text.size());
}

// 0-based offset of the last occurrence lying wholly within the first `limit` bytes.
size_t FindLast(std::string_view text, std::string_view needle, int64_t limit, bool ignoreCase) {
  if (limit <= 0) return kNone;
  const size_t end = std::min<uint64_t>(static_cast<uint64_t>(limit), text.size());
  if (end == 0) return kNone;
  if (needle.empty()) return 0;
  Matcher matcher(text, needle, ignoreCase);
  size_t last = kNone;
  for (size_t c = matcher.Next(0, end); c != kNone; c = matcher.Next(c + 1, end)) last = c;
  return last;
}

}  // namespace

int FindText(std::string_view text, std::string_view needle, int from, bool ignoreCase) {
  return ToPosition(FindFrom(text, needle, static_cast<int64_t>(from) - 1, ignoreCase));
}

int FindLastText(std::string_view text, std::string_view needle, int limit, bool ignoreCase) {
  return ToPosition(FindLast(text, needle, limit, ignoreCase));
}

std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to,
                        bool ignoreCase) {
  if (from.empty()) return std::string(text);
  Matcher matcher(text, from, ignoreCase);
  std::string out;
  size_t copied = 0;
  for (size_t c = matcher.Next(0, text.size()); c != kNone; c = matcher.Next(copied, text.size())) {
    if (copied == 0) out.reserve(text.size());
    out.append(text.substr(copied, c - copied)).append(to);
    copied = c + from.size();
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  Matcher matcher(text, separator, false);
  size_t begin = 0;
  for (size_t c = matcher.Next(0, text.size()); c != kNone; c = matcher.Next(begin, text.size())) {
    pieces.emplace_back(text.substr(begin, c - begin));
    begin = c + separator.size();
  }
  if (begin < text.size()) pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::string TrimText(std::string_view text) {
  auto blankAt = [&](size_t i) -> size_t {  // length of the blank character at i, else 0
    if (text[i] == ' ') return 1;
    if (text[i] == '\xA1' && i + 1 < text.size() && text[i + 1] == '\xA1') return 2;
    return 0;
  };
  // One walk by characters, so that a byte pair across two characters is never taken for a
  // full-width blank.
  size_t first = kNone;
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t blank = blankAt(i);
    const size_t len =
        blank ? blank : std::min<size_t>(IsHighByte(text[i]) ? 2 : 1, text.size() - i);
    if (!blank) {
      if (first == kNone) first = i;
      end = i + len;
    }
    i += len;
  }
  if (first == kNone) return {};
  return std::string(text.substr(first, end - first));
}

int ReadInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const int64_t cap = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(cap, value * 10 + (text[i] - '0'));
  }
  return static_cast<int>(negative ? -value : value);
}

size_t AsciiPrefixLength(std::string_view bytes) {
  // Replies are long and mostly ASCII: eight bytes at a time.
  size_t i = 0;
  while (i + 8 <= bytes.size() && (EightBytes(bytes.data() + i) & kHighBits) == 0) i += 8;
  while (i < bytes.size() && !IsHighByte(bytes[i])) ++i;
  return i;
}

std::string TextBefore(std::string_view source, std::string_view marker, int start,
                       bool ignoreCase) {
  const auto length = static_cast<int64_t>(source.size());
  const size_t at =
      start >= 0
          ? FindFrom(source, marker, start == 0 ? 0 : static_cast<int64_t>(start) - 1, ignoreCase)
          : FindLast(source, marker, start == -1 ? length : length + start, ignoreCase);
  return at == kNone ? std::string() : std::string(source.substr(0, at));
}

std::string TextBetween(std::string_view source, std::string_view left, std::string_view right,
                        int start, bool ignoreCase) {
  const std::string leftMarker = ReplaceText(left, kQuoteWord, "\"");
  const std::string rightMarker = ReplaceText(right, kQuoteWord, "\"");
  const size_t at = FindFrom(source, leftMarker, start < 2 ? 0 : start - 1, ignoreCase);
  if (at == kNone) return {};
  const size_t from = at + leftMarker.size();
  const size_t end = FindFrom(source, rightMarker, static_cast<int64_t>(from), ignoreCase);
  if (end == kNone) return {};
  return std::string(source.substr(from, end - from));
}

std::string TextAfterLast(std::string_view text, std::string_view marker, int position,
                          bool ignoreCase) {
  const size_t at =
      position >= 0
          ? FindLast(text, marker, static_cast<int64_t>(text.size()) - position, ignoreCase)
          : FindFrom(text, marker, -static_cast<int64_t>(position) - 1, ignoreCase);
  return at == kNone ? std::string() : std::string(text.substr(at + marker.size()));
}

std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), AsciiLower);
  return lowered;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

}  // namespace dh
