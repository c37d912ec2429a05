#include "config/list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_bytes.h"

namespace dh {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  const int fd;
};

std::string Failed(int number, int* error) {
  if (error) *error = number;
  return SystemReason(number);
}

}  // namespace

std::string ReadListFile(const std::string& path, std::string& bytes, int* error, std::size_t cap) {
  bytes.clear();
  if (error) *error = 0;
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return Failed(errno, error);
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) return Failed(errno, error);
  if (S_ISDIR(status.st_mode)) return Failed(EISDIR, error);
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) return "not a regular file or pipe";
  const std::string tooLarge = "larger than " + std::to_string(cap >> 20) + " MiB";
  if (S_ISREG(status.st_mode) && static_cast<std::size_t>(status.st_size) > cap) return tooLarge;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
    if (got == 0) return "";
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed(errno, error);
    }
    if (bytes.size() + static_cast<std::size_t>(got) > cap) {
      bytes.clear();
      return tooLarge;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ListLines::Next(std::string_view& line, int& number) {
  if (rest_.empty()) return false;
  const std::size_t end = rest_.find('\n');
  line = rest_.substr(0, end);
  rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
  number = ++number_;
  if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (commentStarts_.find(line[i]) != std::string_view::npos &&
        (i == 0 || IsBlank(line[i - 1]))) {
      line = line.substr(0, i);
      break;
    }
  }
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return true;
}

}  // namespace dh
