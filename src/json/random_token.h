#pragma once

#include <string>

namespace dh {

// Math.random() as the script engine writes it, from an engine made for this one call: a
// decimal fraction in [0, 1), or empty text when no engine can be had.
std::string RandomToken();

}  // namespace dh
