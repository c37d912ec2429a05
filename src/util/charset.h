#pragma once
// Code-page conversion through UTF-16 on glibc iconv. Code page numbers keep the platform's
// meaning: 65001 UTF-8, 936 GBK, 0 the program's ANSI code page (ProgramCodePage()).
// Bad input never fails a conversion: malformed or unmappable characters come out as "?".

#include <memory>
#include <string>
#include <string_view>

namespace dh {

using Bytes = std::string;  // a counted byte buffer; may hold zero bytes

// The process-wide code page of all program text; 936 unless start-up sets it otherwise.
int ProgramCodePage();
void SetProgramCodePage(int codePage);

// Bytes of `text` in `codePage` to a UTF-16LE buffer ending in one zero code unit; empty text
// gives an empty buffer.
Bytes TextToUtf16(std::string_view text, int codePage = 65001);

// A UTF-16LE buffer (terminated or not) to text in `codePage`, cut at the first zero byte.
std::string Utf16ToText(std::string_view utf16, int codePage = 0);

// A UTF-8 reply to program text.
std::string Utf8ToAnsi(std::string_view utf8);

// Convenience for the window and the script engine: program text <-> UTF-16 code units,
// through the two steps above.
std::u16string AnsiToU16(std::string_view text);
std::string U16ToAnsi(std::u16string_view text);

// Program text <-> UTF-8, for the command line's input and output and for files.
std::string AnsiToUtf8(std::string_view text);

// `bytes` in `charset` (an iconv name: "GB18030", "UTF-8") as UTF-8; false, `utf8` untouched,
// when anything in them is malformed, cut short or unmappable. Unlike the conversions above,
// nothing is replaced or dropped.
bool DecodeExactly(std::string_view bytes, const char* charset, std::string& utf8);

// UTF-16 that arrives in pieces, as UTF-8: a unit or pair cut between two pieces waits for the
// next; a lone surrogate comes out as U+FFFD, and so does a unit the input ends inside.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(bool bigEndian);
  ~Utf16Decoder();
  Utf16Decoder(const Utf16Decoder&) = delete;
  Utf16Decoder& operator=(const Utf16Decoder&) = delete;

  std::string Feed(std::string_view bytes);
  std::string Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dh
