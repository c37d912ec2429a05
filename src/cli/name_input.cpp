#include "cli/name_input.h"

#include <algorithm>
#include <cctype>

#include "cli/given_names.h"
#include "cli/host_name_edges.h"
#include "util/charset.h"
#include "util/idna.h"
#include "util/text.h"

namespace dh {
namespace {

constexpr std::size_t kLongestName = 253;
constexpr std::size_t kLongestLabel = 63;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
constexpr std::size_t kBatch = 16;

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

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. A zero byte counts as
// invalid too: it is what a UTF-16 file looks like when read as UTF-8.
bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++at;
      continue;
    }
    int more = 0;
    unsigned int point = 0;
    unsigned int least = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3, point = lead & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (at + static_cast<std::size_t>(more) >= text.size()) return false;
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
    at += static_cast<std::size_t>(more) + 1;
  }
  return true;
}

bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool AllDigits(std::string_view label) {
  return !label.empty() &&
         std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why `label` cannot be one of a host name's labels, or "".
std::string LabelProblem(std::string_view label) {
  if (label.empty()) return "an empty label";
  if (label.size() > kLongestLabel) return "a label longer than 63 bytes";
  if (label.front() == '-' || label.back() == '-') return "a hyphen at a label's end";
  for (char c : label) {
    if (!IsHighByte(c) && !IsAsciiLetterOrDigit(static_cast<unsigned char>(c)) && c != '-') {
      return std::string("'") + c + "' is no letter, digit or hyphen";
    }
  }
  return "";
}

// The common name, ASCII letters, digits, hyphens and dots, read in one pass: "" when it is one
// (set in `programText`, lowered, which is also its A-label); else the full rules decide. A label
// with hyphens in its third and fourth places (an A-label's "xn--" among them) is libidn2's to
// judge.
bool ReadPlainName(std::string_view text, std::string& programText) {
  if (text.empty() || text.size() > kLongestName) return false;
  std::size_t labelStart = 0;
  bool allDigits = true;
  bool dot = false;
  // A top label without a letter, or text an address could be written in (0x7f.0.0.1), goes to
  // the full rules.
  bool topLetter = false;
  bool addressLike = true;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    const char c = at < text.size() ? text[at] : '.';
    if (c == '.') {
      const std::size_t length = at - labelStart;
      if (length == 0 || length > kLongestLabel || text[labelStart] == '-' || text[at - 1] == '-') {
        return false;
      }
      if (length >= 4 && text[labelStart + 2] == '-' && text[labelStart + 3] == '-') return false;
      dot = dot || at < text.size();
      labelStart = at + 1;
      if (at < text.size()) topLetter = false;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= '0' && byte <= '9') continue;
    allDigits = false;
    if (!IsAsciiLetterOrDigit(byte) && c != '-') return false;
    if (c != '-') topLetter = true;
    addressLike = addressLike && (std::isxdigit(byte) || c == 'x' || c == 'X');
  }
  if (!dot || allDigits || !topLetter || addressLike) return false;
  programText = AsciiLowered(text);
  return true;
}

}  // namespace

bool IsAsciiText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return !IsHighByte(c); });
}

std::string ReadDomainName(std::string_view utf8, std::string& programText,
                           std::string* asciiName) {
  if (ReadPlainName(utf8, programText)) {
    if (asciiName) *asciiName = programText;
    return "";
  }
  if (!IsValidUtf8(utf8)) return "not valid UTF-8: is the file GBK or UTF-16?";
  if (utf8.find("://") != std::string_view::npos) return "a URL, not a name";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "a blank or control character inside";
  }
  if (utf8.find(kIdeographicSpace) != std::string_view::npos) {
    return "a blank or control character inside";
  }
  if (utf8.size() > kLongestName) return "longer than 253 bytes";
  if (std::string edge = HostNameEdge(utf8); !edge.empty()) return edge;
  if (utf8.find('.') == std::string_view::npos) return "no dot";
  bool allDigits = true;
  std::string problem;
  for (std::size_t start = 0; start <= utf8.size();) {
    const std::size_t dot = std::min(utf8.find('.', start), utf8.size());
    const std::string_view label = utf8.substr(start, dot - start);
    allDigits = allDigits && AllDigits(label);
    if (problem.empty()) problem = LabelProblem(label);
    start = dot + 1;
  }
  // Numbers alone are an address, whatever else is wrong with them.
  if (allDigits) return "an IP address, not a name";
  if (!problem.empty()) return problem;
  std::string lowered = AsciiLowered(utf8);
  // The name as it goes on the wire: what libidn2 refuses no registry can be asked about.
  AsciiName ascii = ToAsciiName(lowered);
  if (ascii.name.empty()) return "refused as a domain name: " + ascii.refusal;
  if (IsAsciiText(lowered)) {
    // Code page 936 holds ASCII as it is.
    programText = std::move(lowered);
  } else {
    // The way there and back again is exact only for text that code page 936 can hold: the
    // converters put "?" for anything else. A name it lacks (Korean, Thai) goes on as its
    // A-label, which every job and every output can carry, unless the A-label is not the same
    // name: mapping dropped or changed characters (a stray byte-order mark, a C1 control).
    programText = Utf16ToText(TextToUtf16(lowered, 65001), 936);
    if (Utf16ToText(TextToUtf16(programText, 936), 65001) != lowered) {
      if (ToUnicodeName(ascii.name) != lowered) return "a character that code page 936 lacks";
      programText = ascii.name;
    }
  }
  if (asciiName) *asciiName = std::move(ascii.name);
  return "";
}

bool ShownAsIs(std::string_view programText) {
  return IsAsciiText(programText) && programText.find("xn--") == std::string_view::npos;
}

std::string NameAsUtf8(std::string_view programText) {
  if (ShownAsIs(programText)) return std::string(programText);
  return IsAsciiText(programText) ? GivenName(programText) : AnsiToUtf8(programText);
}

bool IsDomainName(std::string_view utf8) {
  std::string ignored;
  return ReadDomainName(utf8, ignored).empty();
}

void NameReader::Feed(std::string_view bytes) {
  Split(decoder_.Feed(bytes));
}

void NameReader::Split(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!started_) {
      // The mark may come split over two reads; a part of it followed by anything else is text.
      while (!bytes.empty() && partial_.size() < kByteOrderMark.size() &&
             bytes.front() == kByteOrderMark[partial_.size()]) {
        partial_ += bytes.front();
        bytes.remove_prefix(1);
      }
      if (partial_.size() == kByteOrderMark.size()) {
        partial_.clear();
        started_ = true;
      } else if (!bytes.empty()) {
        started_ = true;
      }
      continue;
    }
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (end != std::string_view::npos && partial_.empty() && !overlong_ &&
        piece.size() <= kLongestLine) {
      // A whole line at hand: read where it lies.
      bytes.remove_prefix(end + 1);
      Line(piece);
      continue;
    }
    if (!overlong_) {
      if (partial_.size() + piece.size() > kLongestLine) {
        overlong_ = true;
        partial_.clear();
      } else {
        partial_.append(piece);
      }
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
    Line(partial_);
    partial_.clear();
    overlong_ = false;
  }
  GiveOut();
}

void NameReader::Finish() {
  Split(decoder_.Finish());
  if (!started_ && !partial_.empty()) started_ = true;
  if (!partial_.empty() || overlong_) Line(partial_);
  GiveOut();
  partial_.clear();
  overlong_ = false;
}

void NameReader::Line(std::string_view line) {
  ++lineNumber_;
  std::string reason;
  std::string programText;
  std::string asciiName;
  std::string given;
  if (overlong_) {
    reason = "longer than 253 bytes";
  } else {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string utf8;
    const LineCoding coding = DecodeNameLine(line, utf8);
    line = TrimBlanks(utf8);
    if (coding == LineCoding::Neither) {
      reason = kUndecodableLine;
    } else if (line.empty()) {
      return;
    } else {
      reason = ReadDomainName(line, programText, &asciiName);
      if (!IsAsciiText(line) && IsAsciiText(programText)) given = AsciiLowered(line);
    }
    if (coding == LineCoding::Gb18030 && reason.empty() && !gb18030Told_) {
      gb18030Told_ = true;
      if (onGb18030_) onGb18030_(lineNumber_, std::string(line));
    }
  }
  if (!reason.empty()) {
    if (skipped_++ < kSkipsTold && onToldSkip_) onToldSkip_({lineNumber_, reason});
    return;
  }
  // Known by the wire form: a U-label name and its A-label are one name, asked once.
  const std::uint64_t fingerprint = seen_.Fingerprint(asciiName);
  seen_.Prefetch(fingerprint);
  pending_.push_back({std::move(programText), fingerprint, lineNumber_, std::move(given)});
  if (pending_.size() == kBatch) GiveOut();
}

void NameReader::GiveOut() {
  for (Pending& name : pending_) {
    if (!seen_.Insert(name.fingerprint)) {
      ++repeated_;
      continue;
    }
    ++read_;
    nameLine_ = name.line;
    if (!name.given.empty()) RememberGivenName(name.programText, name.given);
    onName_(std::move(name.programText));
  }
  pending_.clear();
}

NameInput ReadNames(std::string_view bytes) {
  NameInput input;
  NameReader reader(
      [&input](std::string name) {
        input.names += name;
        input.names += "\r\n";
      },
      [&input](const SkippedLine& skip) { input.firstSkips.push_back(skip); });
  reader.Feed(bytes);
  reader.Finish();
  input.read = reader.read();
  input.skipped = reader.skipped();
  input.repeated = reader.repeated();
  return input;
}

std::string SkippedLineReport(const SkippedLine& skip, std::string_view source) {
  return "domain-hunter: " + std::string(source) + ":" + std::to_string(skip.line) +
         ": skipped: " + skip.reason + "\n";
}

std::string MoreSkippedReport(std::size_t skipped, std::string_view source) {
  if (skipped <= kSkipsTold) return "";
  const std::size_t more = skipped - kSkipsTold;
  return "domain-hunter: " + std::string(source) + ": " + std::to_string(more) + " more " +
         (more == 1 ? "line" : "lines") + " skipped\n";
}

std::string SkippedLinesReport(const NameInput& input, std::string_view source) {
  std::string report;
  for (const SkippedLine& skip : input.firstSkips) report += SkippedLineReport(skip, source);
  return report + MoreSkippedReport(input.skipped, source);
}

std::string LinesSkipped(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " line skipped" : " lines skipped");
}

}  // namespace dh
