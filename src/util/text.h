#pragma once
// Text rules shared by every module. Texts are std::string holding code-page-936 bytes: a byte of
// 0x80 or above starts a two-byte character, and searches match only where a character starts,
// characters being counted from the first byte of the text (a lead byte at the very end is a
// character of its own). Positions count bytes from 1; a search that finds nothing gives -1.
// With ignoreCase only ASCII letters that are characters of their own fold.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dh {

// The one byte class of program text: a byte of 0x80 or above leads a two-byte character (in
// UTF-8 it is part of a longer one); a byte below is ASCII or a trail byte.
constexpr bool IsHighByte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

// ASCII case for names that are ASCII by rule (header names, URL schemes and hosts, option
// names): byte by byte, only 'A'-'Z' fold; every other byte stays as it is.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string AsciiLowered(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// How many bytes at the start of `bytes` are below 0x80; bytes.size() when all are.
size_t AsciiPrefixLength(std::string_view bytes);

// Bytes as text: a text cannot hold a zero byte, so it ends before the first one. A view is cut
// without copying, a string moved in is cut in place.
template <typename Text>
requires std::same_as<Text, std::string> || std::same_as<Text, std::string_view> Text
TextUpToZero(Text bytes) {
  const size_t zero = bytes.find('\0');
  if (zero == Text::npos) return bytes;
  if constexpr (std::same_as<Text, std::string>) {
    bytes.resize(zero);  // a reply may be megabytes long
    return bytes;
  } else {
    return bytes.substr(0, zero);
  }
}

// First occurrence of `needle` starting at or after byte position `from` (1-based; below 1 reads
// as 1). An empty needle is found at `from` whenever the stretch searched is not empty.
int FindText(std::string_view text, std::string_view needle, int from = 1, bool ignoreCase = false);

// Last occurrence of `needle` lying wholly within the first `limit` bytes of `text`. An empty
// needle is found at position 1 whenever that stretch is not empty.
int FindLastText(std::string_view text, std::string_view needle, int limit,
                 bool ignoreCase = false);

inline bool ContainsText(std::string_view text, std::string_view needle, bool ignoreCase = false) {
  return FindText(text, needle, 1, ignoreCase) > 0;
}

// Every occurrence of `from` (character-aware, left to right, non-overlapping) replaced by `to`.
std::string ReplaceText(std::string_view text, std::string_view from, std::string_view to,
                        bool ignoreCase = false);

// Pieces between separators: empty pieces kept, an empty piece after a final separator dropped,
// an empty text gives no pieces.
std::vector<std::string> SplitText(std::string_view text, std::string_view separator);

// Removes the ASCII blank (0x20) and the full-width blank (0xA1 0xA1) at both ends, nothing else.
std::string TrimText(std::string_view text);

// An edit box read as an integer: leading blanks and a sign, digits up to the first non-digit,
// no digits give 0; saturates at the 32-bit limits instead of overflowing.
int ReadInteger(std::string_view text);

// Text before an occurrence of `marker`, always from the first byte on. start >= 0: the first
// occurrence at or after `start` (1 when 0). start -1: the last occurrence in the whole text.
// start -n for n >= 2: the last occurrence lying wholly within the first L - n bytes, so one
// among the last n bytes is not seen. Empty when not found.
std::string TextBefore(std::string_view source, std::string_view marker, int start = 0,
                       bool ignoreCase = false);

// Text between the first `left` (searched from `start`, 1 when below 2) and the first `right`
// after it. "#引号" in either marker stands for a double quote.
std::string TextBetween(std::string_view source, std::string_view left, std::string_view right,
                        int start = 0, bool ignoreCase = false);

// Text after an occurrence of `marker`: position >= 0 searches backwards within the first
// L - position bytes, position < 0 forwards from -position. Empty when not found.
std::string TextAfterLast(std::string_view text, std::string_view marker, int position = 0,
                          bool ignoreCase = false);

}  // namespace dh
