// Charset conversion on arbitrary bytes: read as UTF-8 replies, as GBK text and as UTF-16.

#include <algorithm>
#include <cstdint>
#include <string>

#include "reference.h"
#include "util/charset.h"
#include "util/text.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

bool InRange(unsigned char c, unsigned lo, unsigned hi) {
  return c >= lo && c <= hi;
}

// Code page 936 as the converter writes it: single bytes below 0x81 (0x80 is the euro sign) and
// pairs of a lead 0x81-0xFE with a trail 0x40-0xFE other than 0x7F.
bool IsGbk(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x80) continue;
    if (c == 0xFF || i + 1 == text.size()) return false;
    const auto t = static_cast<unsigned char>(text[++i]);
    if (!InRange(t, 0x40, 0xFE) || t == 0x7F) return false;
  }
  return true;
}

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t need = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (InRange(c, 0xC2, 0xDF)) {
      need = 1;
    } else if (InRange(c, 0xE0, 0xEF)) {
      need = 2;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (InRange(c, 0xF0, 0xF4)) {
      need = 3;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (i + need >= text.size()) return false;
    for (size_t k = 1; k <= need; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? !InRange(b, lo, hi) : !InRange(b, 0x80, 0xBF)) return false;
    }
    i += need + 1;
  }
  return true;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD, for bad GBK input

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string_view text = raw.substr(0, raw.find('\0'));

  const std::string ansi = Utf8ToAnsi(raw);
  Expect(ansi.find('\0') == std::string::npos, "no zero byte in text", ansi, text);
  // Every UTF-8 sequence is at least as long as its GBK form or its one-byte replacement.
  Expect(ansi.size() <= text.size(), "GBK no longer than UTF-8", ansi, text);
  Expect(IsGbk(ansi), "converter writes GBK", ansi, text);
  if (std::ranges::none_of(text, IsHighByte)) Expect(ansi == text, "ASCII unchanged", ansi, text);
  const std::string viaUtf16 = Utf16ToText(TextToUtf16(raw, 65001), 936);
  Expect(ansi == viaUtf16, "Utf8ToAnsi is the two steps through UTF-16", ansi, viaUtf16);

  // Read as program text: back and forth through UTF-8 and UTF-16 when nothing was replaced.
  const std::string utf8 = AnsiToUtf8(raw);
  Expect(IsUtf8(utf8), "converter writes UTF-8", utf8, text);
  if (IsGbk(text) && utf8.find(kReplacement) == std::string::npos) {
    Expect(Utf8ToAnsi(utf8) == text, "GBK round trip through UTF-8", Utf8ToAnsi(utf8), text);
    Expect(U16ToAnsi(AnsiToU16(text)) == text, "GBK round trip through UTF-16",
           U16ToAnsi(AnsiToU16(text)), text);
  }

  // Read as UTF-16: an odd last byte and unpaired surrogates must not hurt.
  const std::string fromUtf16 = Utf16ToText(raw, 936);
  Expect(fromUtf16.find('\0') == std::string::npos, "no zero byte from UTF-16", fromUtf16, raw);
  Expect(fromUtf16.size() <= size + 1, "GBK no longer than UTF-16", fromUtf16, raw);
  return 0;
}
