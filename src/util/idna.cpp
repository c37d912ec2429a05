#include "util/idna.h"

#include <idn2.h>

#include <memory>

#include "util/text.h"

namespace dh {
namespace {

struct Idn2Free {
  void operator()(char* text) const { idn2_free(text); }
};

}  // namespace

AsciiName ToAsciiName(std::string_view utf8) {
  // libidn2 reads a zero-ended string: a zero inside would cut the name short unseen.
  if (utf8.find('\0') != std::string_view::npos) return {.refusal = "name holds a zero byte"};
  const std::string input(utf8);
  char* raw = nullptr;
  const int code = idn2_to_ascii_8z(input.c_str(), &raw, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  std::unique_ptr<char, Idn2Free> output(raw);
  if (code != IDN2_OK || !output) return {.refusal = idn2_strerror(code)};
  return {.name = AsciiLowered(output.get())};
}

std::string ToUnicodeName(const std::string& asciiName) {
  char* raw = nullptr;
  const int code = idn2_to_unicode_8z8z(asciiName.c_str(), &raw, 0);
  std::unique_ptr<char, Idn2Free> output(raw);
  return code == IDN2_OK && output ? std::string(output.get()) : std::string();
}

}  // namespace dh
