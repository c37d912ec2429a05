#pragma once
// A file in the temp folder that lives as long as its owner.

#include <string>
#include <string_view>

namespace dh {

class TempFile {
 public:
  TempFile() = default;  // no file
  // Creates the file with `contents`; path() is empty when that failed.
  explicit TempFile(std::string_view contents, std::string_view nameHint = "dh");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dh
