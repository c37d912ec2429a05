#include "cli/name_input.h"

#include "util/charset.h"

namespace dh {
namespace {

constexpr std::size_t kLongestName = 253;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
  for (;;) {
    if (!text.empty() && IsBlank(text.front())) {
      text.remove_prefix(1);
    } else if (!text.empty() && IsBlank(text.back())) {
      text.remove_suffix(1);
    } else if (text.starts_with(kIdeographicSpace)) {
      text.remove_prefix(kIdeographicSpace.size());
    } else if (text.ends_with(kIdeographicSpace)) {
      text.remove_suffix(kIdeographicSpace.size());
    } else {
      return text;
    }
  }
}

}  // namespace

bool ReadDomainName(std::string_view utf8, std::string& programText) {
  if (utf8.empty() || utf8.size() > kLongestName) return false;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;  // controls, the zero byte and the blank
  }
  // Code page 936 holds the ideographic space (0xA1 0xA1), but a name holds no blank.
  if (utf8.find(kIdeographicSpace) != std::string_view::npos) return false;
  // Empty labels would reach the endpoints as an empty name or suffix.
  if (utf8.front() == '.' || utf8.back() == '.' || utf8.find("..") != std::string_view::npos ||
      utf8.find('.') == std::string_view::npos) {
    return false;
  }
  // The way there and back again is exact only for valid UTF-8 that code page 936 can hold: the
  // converters put "?" for anything else, the C1 controls among them.
  programText = Utf16ToText(TextToUtf16(utf8, 65001), 936);
  return Utf16ToText(TextToUtf16(programText, 936), 65001) == utf8;
}

bool IsDomainName(std::string_view utf8) {
  std::string ignored;
  return ReadDomainName(utf8, ignored);
}

NameInput ReadNames(std::string_view bytes) {
  NameInput input;
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::string programText;
  std::size_t number = 0;
  while (!bytes.empty()) {
    const auto end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty()) continue;
    if (ReadDomainName(line, programText)) {
      input.names += programText;
      input.names += "\r\n";
      ++input.read;
    } else {
      if (input.firstSkips.size() < kSkipsTold) input.firstSkips.push_back(number);
      ++input.skipped;
    }
  }
  return input;
}

std::string SkippedLinesReport(const NameInput& input, std::string_view source) {
  std::string report;
  const std::string file(source);
  for (std::size_t line : input.firstSkips) {
    report +=
        "domain-hunter: " + file + ":" + std::to_string(line) + ": not a domain name, skipped\n";
  }
  if (input.skipped > input.firstSkips.size()) {
    report += "domain-hunter: " + file + ": " +
              std::to_string(input.skipped - input.firstSkips.size()) +
              " more lines that are no domain names skipped\n";
  }
  return report;
}

}  // namespace dh
