#pragma once
// An output file that is never truncated while the run may still read it: the bytes grow in
// FILE.part beside FILE and the finished file is renamed over FILE, so a reader of the old FILE
// (the run's own input, say) keeps reading the old one. A run that never commits leaves FILE.part
// with what was written so far and FILE as it was.

#include <string>
#include <string_view>

namespace dh {

class PartFile {
 public:
  PartFile() = default;
  ~PartFile();  // closes FILE.part and leaves it, when Commit was never called
  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // Creates FILE.part afresh (a stale one from a killed run is replaced); FILE is not touched.
  // "" or the message: "out.txt.part: Permission denied", "out: Is a directory".
  std::string Open(const std::string& path);

  // Every byte reaches the system before it returns: "" or "FILE: No space left on device".
  // After one failure every later write gives the same message.
  std::string Write(std::string_view bytes);

  // Closes FILE.part and renames it over FILE: "" or the message; a failed rename names both
  // files and leaves FILE.part.
  std::string Commit();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  std::string partPath() const { return path_ + ".part"; }

 private:
  void Close();

  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace dh
