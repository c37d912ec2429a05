#include "cli/checked_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/file_bytes.h"

namespace dh {
bool CheckedWriter::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ != 0) return false;
  // Where it can (a regular file), a write that stops part-way is taken back to the last whole
  // line: a half line would run into whatever a resumed run appends.
  const off_t before = ::lseek(descriptor_, 0, SEEK_CUR);
  error_ = WriteDescriptorBytes(descriptor_, bytes);
  if (error_ != 0 && before >= 0 && ::lseek(descriptor_, 0, SEEK_CUR) > before &&
      ::ftruncate(descriptor_, before) == 0) {
    ::lseek(descriptor_, before, SEEK_SET);
  }
  return error_ == 0;
}

int CheckedWriter::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Copies what `from` holds to the end of `to`: 0 or the errno value.
int CopyAll(int from, int to) {
  off_t at = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &at, to, nullptr, std::size_t{1} << 30, 0);
    if (copied == 0) return 0;
    if (copied > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    break;
  }
  // Where the kernel cannot copy between the two, by hand.
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int error = WriteDescriptorBytes(
            to, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        error != 0) {
      return error;
    }
    at += got;
  }
}

}  // namespace

ScratchFile::ScratchFile(const std::string& besidePath) {
  const std::string folder = FolderOf(besidePath);
  descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (descriptor_ < 0) {
    // Systems without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/.domain-hunter-XXXXXX";
    descriptor_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor_ >= 0) ::unlink(pattern.c_str());
  }
  if (descriptor_ < 0) error_ = errno;
}

ScratchFile::~ScratchFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool ScratchFile::Append(std::string_view bytes) {
  if (error_ == 0) error_ = WriteDescriptorBytes(descriptor_, bytes);
  return error_ == 0;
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

bool PartFile::AppendAll(const ScratchFile& scratch) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ == 0)
    error_ = scratch.error() != 0 ? scratch.error() : CopyAll(scratch.descriptor(), descriptor_);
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
