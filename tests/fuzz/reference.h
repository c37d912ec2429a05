#pragma once
// Slow, obviously right versions of the text rules, the one reference that the fuzz targets and
// the unit tests compare against, and the small plumbing the fuzz targets share. Texts are
// code-page-936 bytes: a byte of 0x80 or above starts a two-byte character. Positions are 1-based,
// -1 means not found.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dh::fuzz {

// Reports a broken property with the two texts in hex and aborts, so that libFuzzer keeps the
// input and a replay fails.
void Expect(bool ok, const char* what, std::string_view got = {}, std::string_view want = {});

// Cuts the fuzzer's bytes: single bytes from the front, then zero-separated texts (a text can
// never hold a zero byte, so this is the natural seam).
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte();
  std::string Text();  // up to the next zero byte; empty when the input is used up
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Whether each byte offset starts a character, walking from the first byte.
std::vector<bool> CharacterStarts(std::string_view text);

// Wider than int so that the callers' position arithmetic cannot overflow.
int64_t RefFind(std::string_view text, std::string_view needle, int64_t from = 1,
                bool ignoreCase = false);
int64_t RefFindLast(std::string_view text, std::string_view needle, int64_t limit,
                    bool ignoreCase = false);
std::vector<std::string> RefSplit(std::string_view text, std::string_view separator);
std::string RefReplace(std::string_view text, std::string_view from, std::string_view to,
                       bool ignoreCase = false);
std::string RefTrim(std::string_view text);
std::string RefTextBefore(std::string_view source, std::string_view marker, int start = 0,
                          bool ignoreCase = false);
std::string RefTextBetween(std::string_view source, std::string_view left, std::string_view right,
                           int start = 0, bool ignoreCase = false);
std::string RefTextAfterLast(std::string_view text, std::string_view marker, int position = 0,
                             bool ignoreCase = false);

// True when every lead byte is followed by a byte of 0x40 or above, as in real GBK text, so no
// ASCII delimiter (";", " ", "=", ":", CR, LF) can hide inside a two-byte character.
bool IsWellFormed(std::string_view text);
// The text made well-formed by turning each lead byte that lacks a proper trail into "?".
std::string MakeWellFormed(std::string_view text);

// Names as the command line takes them, as UTF-8. Two bounds rather than one rule, so that rules
// may tighten between them without the fuzz targets changing:
// - RefIsDomainName is the loosest a name may be: valid UTF-8 of at most 253 bytes without
//   control characters or blanks (the ideographic space included), at least one dot and no empty
//   label. Nothing outside it may be accepted.
// - RefIsHostName is a plain host name that must always be accepted: labels of 1-63 bytes of
//   ASCII letters, digits, hyphens and common Chinese characters (U+4E00-U+9FA5), no hyphen at
//   either end of a label, and a last label that starts with a letter, so it is no IP address.
bool RefIsDomainName(std::string_view utf8);
bool RefIsHostName(std::string_view utf8);
// ASCII letters lowered, every other byte kept: names differ in case only as the same name.
std::string RefLowerAscii(std::string_view text);

}  // namespace dh::fuzz
