// Retry-After values: delta seconds and HTTP dates, against any clock from 1970 to beyond 9999.
// Input: five bytes of the current time, then the header value.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline/polite_request.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using dh::fuzz::Expect;
  if (size > 4096) return 0;
  dh::fuzz::FuzzInput input(data, size);
  long long now = 0;
  for (int i = 0; i < 5; ++i) now = now << 8 | input.Byte();
  const std::string value(input.Rest());

  const std::optional<std::chrono::seconds> wait = dh::RetryAfter(value, now);
  const std::string shown = wait ? std::to_string(wait->count()) : "none";
  if (wait)
    Expect(wait->count() >= 0 && wait->count() <= 60, "a wait from 0 to 60 s", shown, value);

  // Delta seconds, blanks around them allowed: the number itself up to the 60 s cap.
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::string digits = value.substr(first, value.find_last_not_of(' ') - first + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  long long seconds = 0;
  for (char c : digits) seconds = std::min(seconds * 10 + (c - '0'), 61LL);
  Expect(wait && wait->count() == std::min(seconds, 60LL), "delta seconds up to the cap", shown,
         value);
  return 0;
}
