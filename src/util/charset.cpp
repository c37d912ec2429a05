#include "util/charset.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "util/text.h"

namespace dh {
namespace {

static_assert(std::endian::native == std::endian::little, "UTF-16 buffers are little-endian");

constexpr int kUtf8 = 65001;
constexpr int kUtf16 = 1200;

std::atomic<int> programCodePage{936};

// Owns one iconv descriptor.
class IconvHandle {
 public:
  IconvHandle() = default;
  IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  IconvHandle(IconvHandle&& other) noexcept : cd_(std::exchange(other.cd_, Invalid())) {}
  IconvHandle& operator=(IconvHandle&& other) noexcept {
    if (this != &other) {
      Close();
      cd_ = std::exchange(other.cd_, Invalid());
    }
    return *this;
  }
  ~IconvHandle() { Close(); }

  bool valid() const { return cd_ != Invalid(); }
  iconv_t get() const { return cd_; }
  void Reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
  void Close() {
    if (valid()) iconv_close(cd_);
  }

  iconv_t cd_ = Invalid();
};

std::string IconvName(int codePage) {
  switch (codePage) {
    case kUtf8:
      return "UTF-8";
    case kUtf16:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 936:
      return "GBK";  // glibc's GBK maps like Windows 936, 0x80 (euro sign) included
    case 54936:
      return "GB18030";
    case 950:
      return "BIG5";
    case 20127:
      return "ASCII";
    default:
      if (codePage >= 28591 && codePage <= 28605) {
        return "ISO-8859-" + std::to_string(codePage - 28590);
      }
      return "CP" + std::to_string(codePage);
  }
}

// Code pages in which a byte below 0x80 is always that ASCII character.
bool IsAsciiTransparent(int codePage) {
  return codePage == kUtf8 || codePage == 936 || codePage == 54936 || codePage == 20127 ||
         (codePage >= 1250 && codePage <= 1258) || (codePage >= 28591 && codePage <= 28605);
}

// Length of the UTF-8 sequence at p: the whole character when well-formed, otherwise its
// longest well-formed beginning (at least one byte), which is replaced as one unit.
size_t Utf8Unit(const unsigned char* p, size_t n, bool& wellFormed) {
  const unsigned char b = p[0];
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b < 0x80) {
    wellFormed = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    wellFormed = false;
    return 1;
  }
  size_t i = 1;
  for (; i <= need && i < n; ++i) {
    const unsigned char c = p[i];
    const bool ok = i == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
  }
  wellFormed = i == need + 1;
  return i;
}

std::string EncodeWith(const char* to, std::string_view utf8) {
  IconvHandle cd(to, "UTF-8");
  if (!cd.valid()) return {};
  char buffer[16];
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  if (iconv(cd.get(), &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) return {};
  return std::string(buffer, static_cast<size_t>(out - buffer));
}

// One direction between two code pages, with what it writes in place of bad input.
struct Converter {
  int from = 0;
  int to = 0;
  IconvHandle cd;
  IconvHandle decoder;     // from -> UCS-4, to tell unmappable characters from malformed bytes
  std::string unmappable;  // "?" in the target
  std::string malformed;   // U+FFFD in the target where it exists, else "?"
  bool passAscii = false;

  Converter(int fromCodePage, int toCodePage)
      : from(fromCodePage),
        to(toCodePage),
        cd(IconvName(toCodePage).c_str(), IconvName(fromCodePage).c_str()) {
    if (!cd.valid()) return;
    const std::string target = IconvName(to);
    if (from != kUtf8) decoder = IconvHandle("UCS-4LE", IconvName(from).c_str());
    unmappable = EncodeWith(target.c_str(), "?");
    if (unmappable.empty()) unmappable = "?";
    malformed = EncodeWith(target.c_str(), "\xEF\xBF\xBD");
    if (malformed.empty()) malformed = unmappable;
    passAscii = IsAsciiTransparent(from) && IsAsciiTransparent(to);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
};

// Converters are cached per thread: iconv descriptors keep state and cannot be shared, and
// opening one per call would cost more than converting a short text.
Converter* ConverterFor(int from, int to) {
  thread_local std::vector<std::unique_ptr<Converter>> cache;
  for (auto& c : cache) {
    if (c->from == from && c->to == to) return c->cd.valid() ? c.get() : nullptr;
  }
  cache.push_back(std::make_unique<Converter>(from, to));
  return cache.back()->cd.valid() ? cache.back().get() : nullptr;
}

// The output buffer: `out` has spare room past `used`, grown on demand.
struct Output {
  std::string bytes;
  size_t used = 0;

  void Reserve(size_t extra) {
    if (bytes.size() - used < extra) bytes.resize(std::max(bytes.size() * 2, used + extra) + 64);
  }
  void Append(const char* p, size_t n) {
    Reserve(n);
    std::memcpy(bytes.data() + used, p, n);
    used += n;
  }
};

// How much bad input at `p` to skip and what to write for it.
size_t BadInput(Converter& c, const char* p, size_t n, const std::string*& replacement) {
  if (c.from == kUtf8) {
    bool wellFormed = false;
    const size_t len = Utf8Unit(reinterpret_cast<const unsigned char*>(p), n, wellFormed);
    replacement = wellFormed ? &c.unmappable : &c.malformed;
    return len;
  }
  if (c.decoder.valid()) {
    // Decoding one character tells a well-formed but unmappable one from malformed bytes.
    c.decoder.Reset();
    char* in = const_cast<char*>(p);
    size_t inLeft = n;
    char ucs4[4];
    char* out = ucs4;
    size_t outLeft = sizeof ucs4;
    iconv(c.decoder.get(), &in, &inLeft, &out, &outLeft);
    if (out != ucs4 && inLeft < n) {
      replacement = &c.unmappable;
      return n - inLeft;
    }
  }
  replacement = &c.malformed;
  return std::min<size_t>(n, c.from == kUtf16 ? 2 : 1);
}

// Converts a stretch, replacing bad input and carrying on after it.
void ConvertStretch(Converter& c, const char* in, size_t n, Output& out) {
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = n;
  while (inLeft > 0) {
    out.Reserve(16);
    char* outPtr = out.bytes.data() + out.used;
    size_t outLeft = out.bytes.size() - out.used;
    const size_t r = iconv(c.cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    out.used = static_cast<size_t>(outPtr - out.bytes.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.Reserve(out.bytes.size());
      continue;
    }
    if (errno != EILSEQ && errno != EINVAL) break;
    const std::string* replacement = nullptr;
    const size_t skip = BadInput(c, inPtr, inLeft, replacement);
    out.Append(replacement->data(), replacement->size());
    inPtr += skip;
    inLeft -= skip;
  }
}

// Converts `in` between code pages; false when the pair is not available.
bool Convert(int from, int to, std::string_view in, std::string& result) {
  if (from == 0) from = ProgramCodePage();
  if (to == 0) to = ProgramCodePage();
  Converter* c = ConverterFor(from, to);
  if (!c) return false;
  c->cd.Reset();
  Output out;
  // Converting from UTF-8 into an ASCII-transparent code page never needs more bytes than the
  // input has; other pairs start with room for two bytes per input byte and grow if needed.
  out.bytes.resize(c->from == kUtf8 && c->passAscii ? in.size() + 8 : in.size() * 2 + 16);
  // iconv is called once for the whole input: each call costs far more than a short stretch
  // of text, so only a leading run of ASCII is copied directly.
  const size_t ascii = c->passAscii ? AsciiPrefixLength(in) : 0;
  out.Append(in.data(), ascii);
  if (ascii < in.size()) ConvertStretch(*c, in.data() + ascii, in.size() - ascii, out);
  out.bytes.resize(out.used);
  result = std::move(out.bytes);
  return true;
}

// The UTF-16 buffer as the converter reads it: an odd last byte pairs with a zero byte, and
// reading stops at the first zero code unit.
std::string Utf16UpToZero(std::string_view utf16) {
  std::string units(utf16);
  if (units.size() % 2) units.push_back('\0');
  for (size_t i = 0; i < units.size(); i += 2) {
    if (units[i] == '\0' && units[i + 1] == '\0') {
      units.resize(i);
      break;
    }
  }
  return units;
}

}  // namespace

int ProgramCodePage() {
  return programCodePage.load(std::memory_order_relaxed);
}

void SetProgramCodePage(int codePage) {
  programCodePage.store(codePage, std::memory_order_relaxed);
}

Bytes TextToUtf16(std::string_view text, int codePage) {
  text = TextUpToZero(text);
  if (text.empty()) return {};
  Bytes utf16;
  if (!Convert(codePage, kUtf16, text, utf16)) return {};
  utf16.append(2, '\0');
  return utf16;
}

std::string Utf16ToText(std::string_view utf16, int codePage) {
  const std::string units = Utf16UpToZero(utf16);
  if (units.empty()) return {};
  std::string text;
  if (!Convert(kUtf16, codePage, units, text)) return {};
  return TextUpToZero(std::move(text));
}

std::string Utf8ToAnsi(std::string_view utf8) {
  // One direct step gives what UTF-16 in between would: the same characters, and one
  // replacement per malformed sequence or unmappable character.
  utf8 = TextUpToZero(utf8);
  std::string text;
  if (utf8.empty() || !Convert(kUtf8, 0, utf8, text)) return {};
  return TextUpToZero(std::move(text));
}

std::u16string AnsiToU16(std::string_view text) {
  text = TextUpToZero(text);
  std::string bytes;
  if (text.empty() || !Convert(0, kUtf16, text, bytes)) return {};
  std::u16string units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), units.size() * 2);
  return std::u16string(units.c_str());
}

std::string U16ToAnsi(std::u16string_view text) {
  return Utf16ToText(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2),
                     0);
}

std::string AnsiToUtf8(std::string_view text) {
  text = TextUpToZero(text);
  std::string utf8;
  if (text.empty() || !Convert(0, kUtf8, text, utf8)) return {};
  return TextUpToZero(std::move(utf8));
}

bool DecodeExactly(std::string_view bytes, const char* charset, std::string& utf8) {
  // Names are ASCII nearly always, and an iconv descriptor a line was most of the time ten
  // million of them took to read.
  if (std::string_view(charset) == "UTF-8" && std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {
    utf8.assign(bytes);
    return true;
  }
  IconvHandle cd("UTF-8", charset);
  if (!cd.valid()) return false;
  std::string out(bytes.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* at = out.data();
  size_t outLeft = out.size();
  // No //IGNORE, no //TRANSLIT: the first bad or cut-short character fails the whole text.
  if (iconv(cd.get(), &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
    return false;
  out.resize(out.size() - outLeft);
  utf8 = std::move(out);
  return true;
}

struct Utf16Decoder::State {
  IconvHandle cd;
  std::string held;  // the start of a unit or pair the last piece ended inside
};

Utf16Decoder::Utf16Decoder(bool bigEndian)
    : state_(std::make_unique<State>(State{{"UTF-8", bigEndian ? "UTF-16BE" : "UTF-16LE"}, {}})) {}

Utf16Decoder::~Utf16Decoder() = default;

std::string Utf16Decoder::Feed(std::string_view bytes) {
  std::string input = std::move(state_->held);
  state_->held.clear();
  input.append(bytes);
  std::string out;
  if (!state_->cd.valid()) return out;
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* at = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(state_->cd.get(), &in, &inLeft, &at, &outLeft);
    const int error = errno;
    out.append(buffer, static_cast<size_t>(at - buffer));
    if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
    if (error == EINVAL) {
      state_->held.assign(in, inLeft);  // cut between pieces: the rest comes with the next
      break;
    }
    // A lone surrogate: one unit given up for U+FFFD, and on.
    out += "\xEF\xBF\xBD";
    const size_t skip = std::min<size_t>(2, inLeft);
    in += skip;
    inLeft -= skip;
    state_->cd.Reset();
  }
  return out;
}

std::string Utf16Decoder::Finish() {
  if (state_->held.empty()) return "";
  state_->held.clear();
  return "\xEF\xBF\xBD";
}

}  // namespace dh
