#include "web/header_lines.h"

#include <curl/curl.h>

#include <ctime>
#include <vector>

#include "util/text.h"

namespace dh {
namespace {

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Capitalises the first character and every character right after a hyphen, stepping over
// two-byte characters whole so that a trail byte is never taken for a letter or a hyphen.
std::string CapitalizeWords(std::string_view name) {
  std::string out(name);
  bool wordStart = true;
  for (size_t i = 0; i < out.size();) {
    if (IsHighByte(out[i])) {
      wordStart = false;
      i += 2;
      continue;
    }
    if (wordStart) out[i] = UpperAscii(out[i]);
    wordStart = out[i] == '-';
    ++i;
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byteAt = [&](size_t k) {
    return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
  };
  for (; i < bytes.size(); i += 3) {
    const unsigned group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() % 3;
  if (rest == 1) out.replace(out.size() - 2, 2, "==");
  if (rest == 2) out.back() = '=';
  return out;
}

std::string NormalizeHeaderLines(std::string_view headerText) {
  std::string out;
  for (const std::string& line : SplitText(headerText, "\r\n")) {
    const int colon = FindText(line, ":");
    if (colon < 1) continue;
    const size_t nameLength = static_cast<size_t>(colon - 1);
    if (!out.empty()) out += "\r\n";
    out += CapitalizeWords(std::string_view(line).substr(0, nameLength));
    out.append(line, nameLength);
  }
  return out;
}

std::string CapitalizeFirst(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = UpperAscii(out[0]);
  return out;
}

std::string HeaderName(std::string_view line) {
  const int colon = FindText(line, ":");
  return colon < 1 ? std::string() : TrimText(line.substr(0, static_cast<size_t>(colon - 1)));
}

std::string HeaderValue(std::string_view line) {
  const int colon = FindText(line, ":");
  return colon < 1 ? std::string() : TrimText(line.substr(static_cast<size_t>(colon)));
}

std::optional<long long> HttpDateSeconds(std::string_view text) {
  // libcurl reads the dates of its own cookies and headers with this; a date it cannot read is -1.
  const std::string date(text);
  const time_t seconds = curl_getdate(date.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return static_cast<long long>(seconds);
}

}  // namespace dh
