#pragma once
// The files the program is told to read besides names (the settings file, a proxy list): read
// with a bound, and cut into lines by one set of rules.

#include <cstddef>
#include <string>
#include <string_view>

namespace dh {

// More than any settings file or proxy list needs.
inline constexpr std::size_t kListFileCap = 1u << 20;

// Reads all of `path` into `bytes`. A device other than a pipe, which could be read without
// end, is refused ("not a regular file or pipe"), and so is a file past `cap` bytes ("larger than
// 1 MiB"); otherwise the system's words. `error` gets the errno value where there is one, else 0.
// "" when read.
std::string ReadListFile(const std::string& path, std::string& bytes, int* error = nullptr,
                         std::size_t cap = kListFileCap);

// The lines of such a file, each without its line break, the first without a byte-order mark,
// blanks (space, tab) trimmed at both ends and a comment cut off: from a character of
// `commentStarts` that starts the line or follows a blank.
class ListLines {
 public:
  ListLines(std::string_view text, std::string_view commentStarts)
      : rest_(text), commentStarts_(commentStarts) {}

  // The next line and its 1-based number; false after the last.
  bool Next(std::string_view& line, int& number);

 private:
  std::string_view rest_;
  std::string_view commentStarts_;
  int number_ = 0;
};

}  // namespace dh
