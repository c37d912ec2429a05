// Names read from a file or standard input: a byte-order mark, UTF-8, code page 936 or UTF-16
// given by mistake, labels of every length. Each line on its own, then the whole input.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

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

  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view line = Trimmed(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    std::string programText;
    const bool accepted = ReadDomainName(line, programText).empty();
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
