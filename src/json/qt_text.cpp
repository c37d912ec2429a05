#include "json/qt_text.h"

#include "util/charset.h"
#include "util/text.h"

namespace dh {

// Plain ASCII, the bulk of what scripts and replies carry, skips the converter on both paths.

QString AnsiToQString(std::string_view text) {
  text = TextUpToZero(text);
  if (AsciiPrefixLength(text) == text.size()) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
  }
  const std::u16string wide = AnsiToU16(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string QStringToAnsi(QStringView text) {
  const qsizetype zero = text.indexOf(QChar(0));
  if (zero >= 0) text = text.left(zero);
  bool ascii = true;
  for (const QChar c : text) {
    if (c.unicode() >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return text.toLatin1().toStdString();
  return U16ToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                       static_cast<size_t>(text.size())));
}

}  // namespace dh
