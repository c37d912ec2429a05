// Settings-file text through the option table. Every byte 0x01 of the input stands for a
// password-like word, so that the fuzzer can put one anywhere with a single byte: no message may
// show it unless it sits in the key of the line the message names (keys are repeated, and a
// user:password@ part always follows a colon, which ends a key).

#include <cstdint>
#include <string>
#include <string_view>

#include "config/command_line.h"
#include "config/settings_file.h"
#include "reference.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

constexpr std::string_view kSecret = "s3cretPW";
const std::string kPath = "/nonexistent-settings-folder/domain-hunter.ini";

std::string WithSecrets(std::string_view bytes) {
  std::string text;
  for (const char& c : bytes) text += c == '\x01' ? kSecret : std::string_view(&c, 1);
  return text;
}

// Line `number` (1-based, LF-separated as the reader counts) of `text`.
std::string_view Line(std::string_view text, long number) {
  for (; number > 1; --number) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  return text.substr(0, text.find('\n'));
}

// Whether the message about `text` may show the secret: only as part of the key of the line it
// names, the text before the first '=' or ':' there.
bool MayShowSecret(std::string_view message, std::string_view text) {
  if (!message.starts_with(kPath + ":")) return false;
  long number = 0;
  size_t i = kPath.size() + 1;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9' && number < 1000000; ++i) {
    number = number * 10 + (message[i] - '0');
  }
  if (number == 0 || i >= message.size() || message[i] != ':') return false;
  const std::string_view line = Line(text, number);
  const std::string_view key = line.substr(0, line.find_first_of("=:"));
  return key.find(kSecret) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text = WithSecrets(std::string_view(reinterpret_cast<const char*>(data), size));
  CommandLine line;
  const std::string message = ApplySettingsText(text, kPath, line);
  if (message.find(kSecret) != std::string::npos) {
    Expect(MayShowSecret(message, text), "no password in a message", message, text);
  }
  for (const ProxyRoute& route : line.settings.Proxies) {
    Expect(route.url.find('@') == std::string::npos, "a proxy URL without credentials", route.url);
  }
  return 0;
}
