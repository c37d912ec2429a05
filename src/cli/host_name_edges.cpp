#include "cli/host_name_edges.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace dh {
namespace {

// A letter of any script: an ASCII one, or any byte of a non-ASCII character.
bool HoldsLetter(std::string_view label) {
  return std::any_of(label.begin(), label.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
  });
}

}  // namespace

std::string HostNameEdge(std::string_view utf8) {
  const std::string text(utf8);
  in_addr v4{};
  in6_addr v6{};
  std::string bare = text;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
    bare = bare.substr(1, bare.size() - 2);
  // What a resolver would take as an address is never looked up as a name.
  // What a resolver would take as an address is never looked up as a name; a form without a dot
  // is told as having none.
  const bool dotted = utf8.find('.') != std::string_view::npos;
  if ((dotted && ::inet_aton(text.c_str(), &v4) != 0) ||
      ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1)
    return "an IP address, not a name";
  const std::size_t dot = utf8.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < utf8.size() && !HoldsLetter(utf8.substr(dot + 1)))
    return "a top label without a letter";
  return "";
}

}  // namespace dh
