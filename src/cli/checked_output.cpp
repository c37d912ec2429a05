#include "cli/checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/file_bytes.h"

namespace dh {
bool CheckedWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ == 0) error_ = WriteDescriptorBytes(descriptor_, bytes);
  return error_ == 0;
}

int CheckedWriter::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

PartFile::PartFile(std::string path) : path_(std::move(path)) {
  descriptor_ = ::open(partPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor_ < 0) error_ = errno;
}

PartFile::~PartFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool PartFile::Append(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ == 0) error_ = WriteDescriptorBytes(descriptor_, bytes);
  return error_ == 0;
}

bool PartFile::Rewrite(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ != 0) return false;
  if (::ftruncate(descriptor_, 0) != 0 || ::lseek(descriptor_, 0, SEEK_SET) < 0) {
    error_ = errno;
  } else {
    error_ = WriteDescriptorBytes(descriptor_, bytes);
  }
  return error_ == 0;
}

int PartFile::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string PartFile::Commit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A disk that fills can still fail the close; the list is then not complete.
  if (descriptor_ >= 0 && ::close(descriptor_) != 0 && error_ == 0) error_ = errno;
  descriptor_ = -1;
  if (error_ != 0) return path_ + ": " + SystemReason(error_);
  if (std::rename(partPath().c_str(), path_.c_str()) != 0) {
    return "cannot rename " + partPath() + " to " + path_ + ": " + SystemReason(errno);
  }
  return "";
}

}  // namespace dh
