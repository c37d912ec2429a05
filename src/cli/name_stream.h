#pragma once
// check's and filing's input on the command line: read on a thread of its own as the run needs
// names, each name handed to the ledger as soon as its line is complete. After a stop, what is
// left of the input is still read and listed as not asked: a regular file to its end, a pipe or
// terminal for a few seconds or to its end (an upstream job that got the same stop is ending),
// and the input is then closed, so its writer learns that nobody reads any more.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/name_input.h"

namespace dh {

class NameLedger;

// Input beyond this is refused, so memory stays bounded whatever the source.
inline constexpr std::uint64_t kLongestInput = std::uint64_t{1} << 30;
// After a stop, a pipe or terminal is read for this long at most: an upstream job stopped at the
// same moment has ended by then, and the whole end still comes within 3 s of the stop.
inline constexpr std::chrono::milliseconds kAfterStopReading{2500};

// Opens a FILE given for names: "" and the descriptor, or the message (without "domain-hunter: ")
// saying why it cannot be read. Devices other than terminals are refused: they never end; so is a
// file larger than `longest`.
std::string OpenNameFile(const std::string& path, int& descriptor,
                         std::uint64_t longest = kLongestInput);
// The same checks for standard input, which may be a device (/dev/null) but not a folder.
std::string CheckStandardInput(std::uint64_t longest = kLongestInput);

// Lines in the regular file open on `descriptor`, a last line without its break counted too;
// the descriptor's offset is left as it is.
std::size_t CountLines(int descriptor);

class NameStream {
 public:
  // Reads `descriptor` (closed at the end when `owned`; standard input is then put on
  // /dev/null) into `ledger`; `source` names it in messages ("(stdin)" or the file as given).
  // `tell` gets each line for standard error as it comes (skipped lines).
  NameStream(int descriptor, bool owned, std::string source, NameLedger& ledger,
             std::function<void(const std::string&)> tell, std::function<void()> onInputError,
             std::uint64_t longest = kLongestInput);
  ~NameStream();
  NameStream(const NameStream&) = delete;
  NameStream& operator=(const NameStream&) = delete;

  void Start();
  // Waits for the reader to end.
  void Join();

  // After Join.
  std::size_t skipped() const { return reader_.skipped(); }
  std::size_t repeated() const { return reader_.repeated(); }
  // "" or why the input could not be read to its end (without "domain-hunter: ").
  std::string InputError();

 private:
  void Read();
  void Take(std::string&& name);
  void Feed(std::string_view bytes);
  void Close();

  int descriptor_;
  const bool owned_;
  const std::string source_;
  NameLedger& ledger_;
  const std::function<void(const std::string&)> tell_;
  const std::function<void()> onInputError_;
  const std::uint64_t longest_;
  NameReader reader_;
  bool listing_ = false;  // the ledger takes no more names: the rest is listed
  std::vector<std::string> rest_;
  std::thread thread_;

  std::mutex mutex_;
  std::string inputError_;
};

}  // namespace dh
