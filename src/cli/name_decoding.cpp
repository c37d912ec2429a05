#include "cli/name_decoding.h"

namespace dh {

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
  if (DecodeExactly(line, "GB18030", decoded)) {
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
