#pragma once
// Domain names on the wire: internationalised labels become A-labels ("xn--...") through
// libidn2, IDNA2008 non-transitional with NFC as curl asks it.

#include <string>
#include <string_view>

namespace dh {

struct AsciiName {
  std::string name;     // the A-label form, ASCII in lower case; empty when refused
  std::string refusal;  // libidn2's reason when refused
};

// `utf8` (a whole name) in its A-label form; an ASCII name comes back lowered.
AsciiName ToAsciiName(std::string_view utf8);

// An A-label name back in its Unicode form (UTF-8); empty when libidn2 refuses it.
std::string ToUnicodeName(const std::string& asciiName);

}  // namespace dh
