#include "cli/part_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace dh {
namespace {

std::string Reason(int error) {
  return std::generic_category().message(error);
}

}  // namespace

PartFile::~PartFile() {
  Close();
}

PartFile::PartFile(PartFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

void PartFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string PartFile::Open(const std::string& path) {
  Close();
  path_ = path;
  error_.clear();
  if (path.empty()) return error_ = "needs a file name";
  // A folder named as FILE would only fail at the rename, after the whole run.
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return error_ = path + ": " + Reason(EISDIR);
  const std::string part = partPath();
  fd_ = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return error_ = part + ": " + Reason(errno);
  // The renamed file keeps the permissions the user gave FILE.
  if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd_, existing.st_mode & 07777);
  return "";
}

std::string PartFile::Write(std::string_view bytes) {
  if (!error_.empty()) return error_;
  if (fd_ < 0) return error_ = path_ + ": " + Reason(EBADF);
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return error_ = path_ + ": " + Reason(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
  return "";
}

std::string PartFile::Commit() {
  if (!error_.empty()) return error_;
  if (fd_ < 0) return error_ = path_ + ": " + Reason(EBADF);
  // A network file system may report a lost write only at the close.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 && errno != EINTR) return error_ = path_ + ": " + Reason(errno);
  const std::string part = partPath();
  if (std::rename(part.c_str(), path_.c_str()) != 0) {
    return error_ = "cannot rename " + part + " over " + path_ + ": " + Reason(errno);
  }
  return "";
}

}  // namespace dh
