#pragma once
// The form a name was given in, for the few names that travel as their A-label because code page
// 936 lacks a character of them (Korean, Thai): a list, a report and the output show them as the
// user wrote them, not as the wire needs them.

#include <string>
#include <string_view>

namespace dh {

// Remembers that `aLabel` (as the jobs carry it) came in as `utf8`. The first form wins: a
// name met again in the other form is a repeat.
void RememberGivenName(const std::string& aLabel, std::string_view utf8);
// The form `aLabel` came in, or `aLabel` itself when it came as it is.
std::string GivenName(std::string_view aLabel);

}  // namespace dh
