#pragma once
// What the command line writes, with every write checked: standard output, and the --failed
// list, which grows in FILE.part beside FILE and replaces FILE only at the end, so FILE can be the
// input the same run reads.

#include <mutex>
#include <string>
#include <string_view>

namespace dh {

// Writes to a descriptor it does not own, all of each piece or nothing more after a failure.
class CheckedWriter {
 public:
  explicit CheckedWriter(int descriptor) : descriptor_(descriptor) {}
  CheckedWriter(const CheckedWriter&) = delete;
  CheckedWriter& operator=(const CheckedWriter&) = delete;

  // False when this or an earlier write failed; any thread.
  bool Write(std::string_view bytes);
  // The errno of the first failed write, or 0.
  int error();

 private:
  const int descriptor_;
  std::mutex mutex_;
  int error_ = 0;
};

// An unnamed file in the folder of `besidePath`, gone with its descriptor: where the end of a list
// waits while the list's earlier lines are still being settled.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& besidePath);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Adds to the end; false once any write failed.
  bool Append(std::string_view bytes);
  int error() const { return error_; }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
  int error_ = 0;
};

class PartFile {
 public:
  // Creates `path`.part in `path`'s folder, emptying a stale one; check error().
  explicit PartFile(std::string path);
  ~PartFile();  // closes it; a part that was not committed stays, with what it holds
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::string& path() const { return path_; }
  std::string partPath() const { return path_ + ".part"; }

  // Adds to the part; false once any write failed. Any thread.
  bool Append(std::string_view bytes);
  // Adds all that `scratch` holds; false once any write failed.
  bool AppendAll(const ScratchFile& scratch);
  // Replaces the part's whole contents; false when that failed.
  bool Rewrite(std::string_view bytes);
  // The errno of the first failure to create or write the part, or 0.
  int error();

  // Renames the part over `path`: "" or the message naming both.
  std::string Commit();

 private:
  const std::string path_;
  std::mutex mutex_;
  int descriptor_ = -1;
  int error_ = 0;
};

}  // namespace dh
