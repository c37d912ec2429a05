#include "app/export.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/charset.h"
#include "util/text.h"

namespace dh {
namespace {

std::string CsvField(const std::string& utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string quoted = "\"";
  for (char c : utf8) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// Closes the descriptor on every path.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string ExportBytes(const std::string& boxText, ExportKind kind, bool csv) {
  std::string out = csv ? "\xEF\xBB\xBF" : "";
  for (const std::string& line : SplitText(boxText, "\r\n")) {
    if (!csv) {
      out += AnsiToUtf8(line) + "\n";
      continue;
    }
    if (kind == ExportKind::Names) {
      out += CsvField(AnsiToUtf8(line)) + "\r\n";
      continue;
    }
    const int bar = FindText(line, "|");
    const std::string name = bar > 0 ? line.substr(0, bar - 1) : line;
    const std::string title = bar > 0 ? line.substr(bar) : "";
    out += CsvField(AnsiToUtf8(name)) + "," + CsvField(AnsiToUtf8(title)) + "\r\n";
  }
  return out;
}

bool WantsCsv(const std::string& fileName) {
  if (fileName.size() < 4) return false;
  std::string tail = fileName.substr(fileName.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".csv";
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  const std::string temporary = path + ".part";
  {
    FileCloser file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
      error = std::string("cannot create ") + temporary + ": " + std::strerror(errno);
      return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
      const ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = std::string("cannot write ") + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd) != 0) {
      error = std::string("cannot write ") + temporary + ": " + std::strerror(errno);
      ::unlink(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::string("cannot save ") + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace dh
