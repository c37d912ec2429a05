// Names read from a file or standard input: a byte-order mark, UTF-8, GB18030 lines, UTF-16 with
// its mark, labels of every length. The whole input, then each line on its own.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "cli/host_name_edges.h"
#include "cli/name_input.h"
#include "reference.h"
#include "util/charset.h"

namespace {

using namespace dh;
using namespace dh::fuzz;

// A line as the reader takes it: without the CR of a CR LF, blanks and ideographic spaces trimmed.
std::string_view Trimmed(std::string_view line) {
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  if (line.ends_with('\r')) line.remove_suffix(1);
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view blank :
         {std::string_view(" "), std::string_view("\t"), kIdeographicSpace}) {
      if (line.starts_with(blank)) line.remove_prefix(blank.size()), cut = true;
      if (line.ends_with(blank)) line.remove_suffix(blank.size()), cut = true;
    }
  }
  return line;
}

// GB18030 text as the reader takes it: every character of two bytes has a high second byte
// (a high byte before an ASCII letter is Latin-1, not a rare GBK character).
bool ReadAsGb18030(std::string_view line, std::string& utf8) {
  std::string piece;
  for (std::size_t i = 0; i < line.size();) {
    if (static_cast<unsigned char>(line[i]) < 0x80) {
      ++i;
    } else if (i + 2 <= line.size() && DecodeExactly(line.substr(i, 2), "GB18030", piece)) {
      if (static_cast<unsigned char>(line[i + 1]) < 0x80) return false;
      i += 2;
    } else if (i + 4 <= line.size() && DecodeExactly(line.substr(i, 4), "GB18030", piece)) {
      i += 4;
    } else {
      return false;
    }
  }
  return DecodeExactly(line, "GB18030", utf8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const NameInput input = ReadNames(bytes);
  std::set<std::string> taken;
  size_t count = 0;
  for (std::string_view rest = input.names; !rest.empty(); ++count) {
    const size_t end = rest.find("\r\n");
    Expect(end != std::string_view::npos, "every name ends in CR LF", rest, input.names);
    const std::string name(rest.substr(0, end));
    rest.remove_prefix(end + 2);
    const std::string utf8 = AnsiToUtf8(name);
    Expect(RefIsDomainName(utf8), "a name taken is a domain name", utf8, bytes);
    taken.insert(RefLowerAscii(utf8));
  }
  Expect(count == input.read, "the count of names taken", input.names, bytes);
  Expect(input.firstSkips.size() <= kSkipsTold && input.firstSkips.size() <= input.skipped,
         "skips told at most kSkipsTold", input.names, bytes);

  // UTF-16 by its mark is the text it decodes to; one that does not decode whole is left there.
  std::string decoded;
  const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (utf16) {
    if (!DecodeExactly(bytes.substr(2), bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE", decoded))
      return 0;
    bytes = decoded;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string gb18030;
    std::string_view line = bytes.substr(0, end);
    // A line that is not UTF-8 but all GB18030 is read as that.
    std::string ignored;
    if (!DecodeExactly(line, "UTF-8", ignored) && ReadAsGb18030(line, gb18030)) line = gb18030;
    line = Trimmed(line);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::string programText;
    const bool accepted = ReadDomainName(line, programText).empty();
    Expect(!accepted || HostNameEdge(line).empty(), "no address form is a name", line);
    if (accepted) {
      Expect(RefIsDomainName(line), "accepted only a domain name", line);
      Expect(RefLowerAscii(AnsiToUtf8(programText)) == RefLowerAscii(line),
             "program text is the name", programText, line);
    }
    if (RefIsHostName(line)) {
      Expect(accepted, "a host name is accepted", line);
      Expect(taken.count(RefLowerAscii(line)) == 1, "a host name line is among the names", line,
             input.names);
    }
  }
  return 0;
}
