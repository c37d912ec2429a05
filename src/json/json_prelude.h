#pragma once
// The script that every JsonDoc engine runs once before its document is loaded: the helper
// functions its queries call, and the two Object.prototype additions.

#include <string_view>

namespace dh {

std::string_view JsonPrelude();

}  // namespace dh
