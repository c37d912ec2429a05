#pragma once
// Name files as Windows editors save them: Notepad's "Unicode" (UTF-16 with a byte-order mark)
// is decoded as it arrives, before the input is split into lines; a line that is not valid
// UTF-8 is taken as GB18030 (the superset of GBK) when all of it decodes as that.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "util/charset.h"

namespace dh {

// Input bytes as the line splitter takes them: UTF-16 told by its mark comes out as UTF-8 (with
// the mark as UTF-8's, which the splitter drops); anything else passes as it is.
class InputDecoder {
 public:
  std::string Feed(std::string_view bytes);
  // The input ended.
  std::string Finish();
  // "UTF-16LE" or "UTF-16BE" once a mark said so, else "".
  const char* Encoding() const { return encoding_; }

 private:
  bool known_ = false;
  std::string start_;  // the first byte, until the second tells whether it is a mark
  const char* encoding_ = "";
  std::unique_ptr<Utf16Decoder> utf16_;
};

enum class LineCoding { Utf8, Gb18030, Neither };

// One line as UTF-8: `line` itself when it is valid UTF-8, else its GB18030 decoding when all of
// it decodes; Neither leaves `utf8` empty.
LineCoding DecodeNameLine(std::string_view line, std::string& utf8);

// Why a line that is Neither is skipped.
inline constexpr char kUndecodableLine[] = "neither UTF-8 nor GB18030 (GBK) text";

// The one note for the first name that came in GB18030, e.g.
// "domain-hunter: names.txt:4: not UTF-8, read as GB18030 (GBK): 中文.cn\n".
std::string Gb18030Note(std::string_view source, std::size_t line, std::string_view utf8Name);

}  // namespace dh
