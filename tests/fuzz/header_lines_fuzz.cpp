// Header-line tidying and cutting, and Base64.
// Input: a header text up to the first zero byte; the bytes after it are Base64-encoded.

#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "web/header_lines.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

// Only ASCII a to z are raised, by 32 to the matching capital; an empty text or any other first
// byte comes back unchanged.
std::string UpperFirst(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// Lines without a colon go; in the name, the first character and each one after a hyphen are
// capitalised piece by piece; the rest of the line stays as it was.
std::string RefNormalize(std::string_view text) {
  std::vector<std::string> kept;
  for (const std::string& line : RefSplit(text, "\r\n")) {
    const int64_t colon = RefFind(line, ":");
    // RefFind's result is read as a 1-based position, with 0 for no colon, so colon - 1 is the
    // name's length and a line starting with a colon is still kept with an empty name.
    if (colon < 1) continue;
    const std::string name = line.substr(0, static_cast<size_t>(colon - 1));
    std::string rebuilt;
    const std::vector<std::string> pieces = RefSplit(name, "-");
    for (size_t i = 0; i < pieces.size(); ++i) rebuilt += (i ? "-" : "") + UpperFirst(pieces[i]);
    // For example, the name "x-y-" splits to "x" and "y", rebuilds as "X-Y", and then gets back
    // its trailing "-".
    rebuilt += name.substr(rebuilt.size());  // the final hyphen the split dropped
    kept.push_back(rebuilt + line.substr(name.size()));
  }
  std::string out;
  // Every kept line holds a colon and so is never empty, which means an empty out can only mean no
  // line has been added yet.
  for (const std::string& line : kept) out += (out.empty() ? "" : "\r\n") + line;
  return out;
}

void CheckNameAndValue(std::string_view line) {
  const std::string name = HeaderName(line);
  const std::string value = HeaderValue(line);
  const int64_t colon = RefFind(line, ":");
  // With no colon, both parts must be empty; otherwise the name is the trimmed text before the
  // first colon and the value is the trimmed text after it.
  if (colon < 1) {
    Expect(name.empty() && value.empty(), "no colon, no name or value", name + value, "");
    return;
  }
  const std::string wantName = RefTrim(line.substr(0, static_cast<size_t>(colon - 1)));
  const std::string wantValue = RefTrim(line.substr(static_cast<size_t>(colon)));
  Expect(name == wantName, "HeaderName", name, wantName);
  Expect(value == wantValue, "HeaderValue", value, wantValue);
}

std::string RefBase64Decode(std::string_view text, bool& ok) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A length that is not a multiple of 4 fails at once, and the loop never runs.
  ok = text.size() % 4 == 0;
  std::string out;
  for (size_t i = 0; ok && i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    unsigned group = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // "=" counts as padding only in the last group, at slot 2 or 3, and at slot 2 only when slot
      // 3 is "=" as well; for example, "QQ==" has two padding characters.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        ++padding;
        group <<= 6;
        continue;
      }
      const size_t v = kAlphabet.find(c);
      // A character outside the alphabet, or a real character after padding, clears ok; v & 63
      // keeps a failed lookup from spreading past six bits.
      ok = ok && v != std::string_view::npos && padding == 0;
      group = group << 6 | static_cast<unsigned>(v & 63);
    }
    const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8),
                           static_cast<char>(group)};
    // For example, "QQ==" builds the group 0x410000, and 3 - 2 leaves the one byte 0x41, "A".
    out.append(bytes, 3 - padding);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // the reference is quadratic; longer texts add nothing
  FuzzInput input(data, size);
  const std::string text = input.Text();

  const std::string out = NormalizeHeaderLines(text);
  const std::string want = RefNormalize(text);
  Expect(out == want, "NormalizeHeaderLines", out, want);
  for (const std::string& line : RefSplit(out, "\r\n")) {
    Expect(!line.empty() && RefFind(line, ":") > 0, "normalised line with a colon", line, out);
  }
  // Checks that output lines that already have a colon and capitalised name pieces pass through a
  // second pass unchanged.
  const std::string again = NormalizeHeaderLines(out);
  Expect(again == out, "normalising twice changes nothing", again, out);
  const std::string capitalized = CapitalizeFirst(text);
  Expect(capitalized == UpperFirst(text), "CapitalizeFirst", capitalized, UpperFirst(text));

  // The whole text is also checked as one line, so CRLF pairs fall inside the name or value.
  CheckNameAndValue(text);
  for (const std::string& line : RefSplit(text, "\r\n")) CheckNameAndValue(line);

  const std::string_view bytes = input.Rest();
  const std::string encoded = Base64Encode(bytes);
  bool ok = false;
  const std::string decoded = RefBase64Decode(encoded, ok);
  // Four input bytes must give 8 encoded characters; an empty input gives an empty encoding, which
  // decodes with ok still true.
  Expect(ok && encoded.size() == (bytes.size() + 2) / 3 * 4 && decoded == bytes,
         "Base64Encode decodes back", decoded, bytes);
  return 0;
}
