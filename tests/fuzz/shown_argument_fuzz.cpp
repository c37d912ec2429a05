// Arguments that hold a proxy password, written every way a user might: with or without a
// scheme, the password holding colons, slashes, "://" or "@", the whole given as an option's
// value, as a stray argument or run into an option's name. No message may show the password.
//
// Input: a byte for where the password's secret word goes, then zero-separated texts: what comes
// before the user (a scheme, or anything), the user, the password, the host and what follows it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"
#include "config/options.h"
#include "reference.h"

namespace {

constexpr std::string_view kSecret = "s3cretPW";

void ExpectHidden(const std::string& message, const std::string& argument, const char* what) {
  dh::fuzz::Expect(message.find(kSecret) == std::string::npos, what, message, argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  dh::fuzz::FuzzInput input(data, size);
  const uint8_t where = input.Byte();
  const std::string prefix = input.Text();
  const std::string user = input.Text();
  std::string password = input.Text();
  const std::string host = input.Text();
  const std::string rest = input.Text();
  password.insert(where % (password.size() + 1), kSecret);
  // The word stands for the password alone: elsewhere it would be no secret.
  const std::string before = prefix + user;
  const std::string after = host + rest;
  if (before.find(kSecret) != std::string::npos || after.find(kSecret) != std::string::npos) {
    return 0;
  }
  const std::string argument = before + ":" + password + "@" + after;

  ExpectHidden(dh::ShownArgument(argument), argument, "the shown argument hides the password");
  const std::vector<std::vector<std::string>> lines = {
      {"check", "--proxy", argument},
      {"check", "--proxy=" + argument},
      {"check", "names.txt", argument},
      {"--proxy" + argument},
      {argument},
  };
  for (const auto& line : lines) {
    const dh::ParsedCommandLine parsed = dh::ParseCommandLine(line, "");
    if (parsed.error.empty()) continue;
    ExpectHidden(dh::ErrorLine(parsed), argument, "no password in a usage error");
  }
  return 0;
}
