#pragma once
// Names given to check and filing on the command line: UTF-8 text, one name per line. Lines that
// are no domain names are skipped with a word instead of being sent; the window, by contrast,
// takes whatever its boxes hold.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dh {

// A domain name as the command line takes it: valid UTF-8 of at most 253 bytes, no control
// characters and no blanks, at least one dot and no empty label, every character one that code
// page 936 holds (so Chinese names pass). Sets `programText` to the name in code page 936.
bool ReadDomainName(std::string_view utf8, std::string& programText);
bool IsDomainName(std::string_view utf8);

// How many skipped lines are told one by one before the rest are only counted.
inline constexpr std::size_t kSkipsTold = 5;

struct NameInput {
  std::string names;        // program text, each name followed by "\r\n" as an edit box holds it
  std::size_t read = 0;     // names taken
  std::size_t skipped = 0;  // lines that are no domain names
  std::vector<std::size_t> firstSkips;  // the line numbers of the first kSkipsTold of them
};

// Splits `bytes` into names: a leading byte-order mark is dropped, lines end in LF or CR LF (a
// final line break is optional), blank lines and the blanks around a name are ignored.
NameInput ReadNames(std::string_view bytes);

// What standard error gets about the skipped lines of `input` read from `source` (a file name
// as given, or "(stdin)"): one line per told skip, then one counting the rest.
std::string SkippedLinesReport(const NameInput& input, std::string_view source);

}  // namespace dh
