#include "cli/report_file.h"

#include <cstdint>
#include <utility>

#include "util/csv.h"

namespace dh {
namespace {

struct NamedEntity {
  std::string_view name;
  char32_t code;
};

// What titles of Chinese and English pages use; the full HTML list is two thousand names.
constexpr NamedEntity kNamedEntities[] = {
    {"amp", U'&'},     {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},    {"apos", U'\''},
    {"nbsp", 0xA0},    {"copy", 0xA9},     {"reg", 0xAE},     {"trade", 0x2122}, {"middot", 0xB7},
    {"bull", 0x2022},  {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"lsquo", 0x2018},
    {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"laquo", 0xAB},   {"raquo", 0xBB},
    {"times", 0xD7},   {"divide", 0xF7},   {"yen", 0xA5},     {"euro", 0x20AC},  {"pound", 0xA3},
    {"cent", 0xA2},    {"sect", 0xA7},     {"deg", 0xB0},     {"plusmn", 0xB1},  {"ensp", 0x2002},
    {"emsp", 0x2003},  {"thinsp", 0x2009},
};

void AppendUtf8(std::string& out, char32_t code) {
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The entity at the start of `text` (which starts with '&'): its length and code, or 0.
size_t ReadEntity(std::string_view text, char32_t& code) {
  const size_t semicolon = text.find(';');
  // The longest name or number worth reading; anything longer is no entity.
  if (semicolon == std::string_view::npos || semicolon < 2 || semicolon > 12) return 0;
  const std::string_view body = text.substr(1, semicolon - 1);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const int base = hex ? 16 : 10;
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : digits) {
      const int digit = DigitValue(c, base);
      if (digit < 0) return 0;
      value = value * base + static_cast<std::uint64_t>(digit);
    }
    code = value > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(value);
    return semicolon + 1;
  }
  for (const NamedEntity& entity : kNamedEntities) {
    if (entity.name == body) {
      code = entity.code;
      return semicolon + 1;
    }
  }
  return 0;
}

std::string StatusText(int status) {
  return status > 0 ? std::to_string(status) : "";
}

}  // namespace

std::string_view ReportOutcomeText(ReportOutcome outcome) {
  switch (outcome) {
    case ReportOutcome::Free:
      return "free";
    case ReportOutcome::Taken:
      return "taken";
    case ReportOutcome::Filed:
      return "filed";
    case ReportOutcome::NotFiled:
      return "not filed";
    case ReportOutcome::Failed:
      return "failed";
    case ReportOutcome::NotAsked:
      break;
  }
  return "not asked";
}

std::string DecodeHtmlEntities(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t amp = utf8.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(utf8.substr(at, amp - at));
    char32_t code = 0;
    const size_t length = ReadEntity(utf8.substr(amp), code);
    if (length == 0) {
      out += '&';
      at = amp + 1;
    } else {
      AppendUtf8(out, code);
      at = amp + length;
    }
  }
  if (at < utf8.size()) out.append(utf8.substr(at));
  return out;
}

std::string ReportHeader(ReportLayout layout) {
  std::vector<std::string> fields = {"name", "outcome", "reason", "status"};
  if (layout.filing) {
    fields.push_back("title");
    fields.push_back("title_text");
  }
  if (layout.routes) fields.push_back("route");
  return CsvRow(fields);
}

std::string ReportLine(const ReportRow& row, ReportLayout layout) {
  std::vector<std::string> fields = {
      CsvField(row.name), CsvField(ReportOutcomeText(row.outcome), CsvSource::Program),
      CsvField(row.reason), CsvField(StatusText(row.status), CsvSource::Program)};
  if (layout.filing) {
    fields.push_back(CsvField(row.title));
    // Decoded before the formula check: "&#61;cmd" is as dangerous as "=cmd".
    fields.push_back(CsvField(DecodeHtmlEntities(row.title)));
  }
  if (layout.routes) fields.push_back(CsvField(row.route));
  return CsvRow(fields);
}

std::string ReportFile::Open(const std::string& path, ReportLayout layout) {
  std::lock_guard lock(mutex_);
  layout_ = layout;
  next_ = 0;
  waiting_.clear();
  finished_ = false;
  error_ = file_.Open(path);
  if (error_.empty()) error_ = file_.Write(std::string(kCsvByteOrderMark) + ReportHeader(layout));
  return error_;
}

std::string ReportFile::Add(size_t index, ReportRow row) {
  std::lock_guard lock(mutex_);
  if (!error_.empty() || finished_ || index < next_) return error_;
  waiting_.emplace(index, ReportLine(row, layout_));
  return WriteReady();
}

std::string ReportFile::WriteReady() {
  // The rows ready now go out in one write: one system call for a burst of late rows.
  std::string ready;
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;
       it = waiting_.erase(it)) {
    ready += it->second;
    ++next_;
  }
  if (!ready.empty()) error_ = file_.Write(ready);
  return error_;
}

std::vector<size_t> ReportFile::Missing(size_t total) const {
  std::lock_guard lock(mutex_);
  std::vector<size_t> missing;
  for (size_t index = next_; index < total; ++index) {
    if (!waiting_.contains(index)) missing.push_back(index);
  }
  return missing;
}

std::string ReportFile::Finish() {
  std::lock_guard lock(mutex_);
  if (!error_.empty() || finished_) return error_;
  finished_ = true;
  // Rows behind a gap the caller left are still the run's results: better out of place than lost.
  std::string rest;
  for (const auto& [index, line] : waiting_) rest += line;
  waiting_.clear();
  if (!rest.empty()) error_ = file_.Write(rest);
  if (error_.empty()) error_ = file_.Commit();
  return error_;
}

}  // namespace dh
