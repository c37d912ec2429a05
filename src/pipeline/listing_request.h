#pragma once
// What the collector asks the expired-domain listing for one page; the benchmarks ask the same.

#include <string>

namespace dh {

// "https://HOST/ajax/yuming/guoqi.ashx?t=<fresh token>&type=en"
std::string ListingUrl(const std::string& host);
// The form body for 1-based `page`, with today's date and the greatest name length as typed.
std::string ListingBody(int page, const std::string& maxLength);

}  // namespace dh
