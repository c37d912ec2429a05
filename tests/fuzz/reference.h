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

// Names as the command line takes them, as UTF-8. Two bounds rather than one rule, so that the
// rules for characters beyond ASCII may tighten between them; for an ASCII name the two are one
// and the same, the host-name rules themselves: at most 253 bytes, at least one dot, labels of 1
// to 63 bytes of letters, digits and hyphens with no hyphen at either end, and not an address
// (digits between dots). The stricter bound also asks a letter in the top label, no label with
// hyphens in its third and fourth places, and no form the system's address parser takes.
// - RefIsDomainName is the loosest a name may be: those rules, with any character beyond ASCII
//   but a control or the ideographic space allowed in a label. Nothing outside it may be accepted.
// - RefIsHostName must always be accepted: those rules, with common Chinese characters
//   (U+4E00-U+9FA5) as the only ones beyond ASCII.
bool RefIsDomainName(std::string_view utf8);
bool RefIsHostName(std::string_view utf8);
// ASCII letters lowered, every other byte kept: names differ in case only as the same name.
std::string RefLowerAscii(std::string_view text);

}  // namespace dh::fuzz
