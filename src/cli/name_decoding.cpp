#include "cli/name_decoding.h"

namespace dh {
namespace {

// GBK pairs a lead byte with a trail of 0x40-0x7E or 0x80-0xFE. The names people write in GBK
// use the common characters, both of whose bytes are high; a high byte followed by an ASCII
// letter is far more often Latin-1 (`caf\xE9s.com`), which must not come out as a Chinese name.
bool JoinsAnAsciiTrail(std::string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x81) continue;
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (next >= 0x30 && next <= 0x39) {
      i += 3;  // a four-byte sequence: digits in its second and fourth bytes
      continue;
    }
    if (next < 0x80) return true;
    ++i;
  }
  return false;
}

}  // namespace

std::string InputDecoder::Feed(std::string_view bytes) {
  if (known_) return utf16_ ? utf16_->Feed(bytes) : std::string(bytes);
  start_.append(bytes);
  if (start_.size() < 2) return "";
  known_ = true;
  const bool little = start_.starts_with("\xFF\xFE");
  const bool big = start_.starts_with("\xFE\xFF");
  if (!little && !big) return std::move(start_);
  encoding_ = little ? "UTF-16LE" : "UTF-16BE";
  utf16_ = std::make_unique<Utf16Decoder>(big);
  std::string decoded = utf16_->Feed(start_);
  start_.clear();
  return decoded;
}

std::string InputDecoder::Finish() {
  if (!known_) {
    known_ = true;
    return std::move(start_);
  }
  return utf16_ ? utf16_->Finish() : "";
}

LineCoding DecodeNameLine(std::string_view line, std::string& utf8) {
  utf8.clear();
  std::string decoded;
  if (DecodeExactly(line, "UTF-8", decoded)) {
    utf8.assign(line);
    return LineCoding::Utf8;
  }
  if (!JoinsAnAsciiTrail(line) && DecodeExactly(line, "GB18030", decoded)) {
    utf8 = std::move(decoded);
    return LineCoding::Gb18030;
  }
  return LineCoding::Neither;
}

std::string Gb18030Note(std::string_view source, std::size_t line, std::string_view utf8Name) {
  return "domain-hunter: " + std::string(source) + ":" + std::to_string(line) +
         ": not UTF-8, read as GB18030 (GBK): " + std::string(utf8Name) + "\n";
}

}  // namespace dh
