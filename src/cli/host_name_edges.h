#pragma once
// The edges of a host name that look like one and are none: the forms the system's address
// parser takes (0x7f.0.0.1, 127.1, 2130706433), IPv6 addresses bare or in brackets, and a top
// label without a letter (x.123), which no registry hands out.

#include <string>
#include <string_view>

namespace dh {

// Why `utf8` (a line with no blank or control character in it) is no host name for these
// reasons, else "". An address form without a dot (2130706433) is left to the dot's rule.
std::string HostNameEdge(std::string_view utf8);

}  // namespace dh
