#pragma once
// check's and filing's input on the command line: read on a thread of its own as it arrives, each
// name handed to the run as soon as its line is complete. It also keeps how each name ended, so
// the --failed list can hold, in input order, every name that got no answer.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/name_input.h"
#include "pipeline/name_source.h"
#include "shell/run_stop.h"

namespace dh {

// Input beyond this is refused, so memory stays bounded whatever the source.
inline constexpr std::uint64_t kLongestInput = std::uint64_t{1} << 30;

// Opens a FILE given for names: "" and the descriptor, or the message (without "domain-hunter: ")
// saying why it cannot be read. Devices other than terminals are refused: they never end.
std::string OpenNameFile(const std::string& path, int& descriptor);
// The same check for standard input, which may be a device (/dev/null) but not a folder.
std::string CheckStandardInput();

class NameStream : public NameSource {
 public:
  // Reads `descriptor` (closed at the end when `owned`); `source` names it in messages ("(stdin)"
  // or the file as given). `tell` gets each line for standard error as it comes (skipped lines).
  // At `programStop` the reader takes what is already there (a regular file to its end) and
  // ends.
  NameStream(int descriptor, bool owned, std::string source, RunStop& programStop,
             std::function<void(const std::string&)> tell, std::function<void()> onInputError,
             std::uint64_t longest = kLongestInput);
  ~NameStream() override;
  NameStream(const NameStream&) = delete;
  NameStream& operator=(const NameStream&) = delete;

  void Start();
  // Waits for the reader to end.
  void Join();

  bool Next(const RunStop& stop, std::string& name, std::size_t& index) override;
  std::size_t Known() override;
  // How many names have been answered or have failed so far.
  std::size_t Settled() { return settled_.load(); }
  void Settle(std::size_t index, const NameResult& result) override;

  // After Join: the counts, and the names without an answer (program text), in input order.
  std::size_t read();
  std::size_t skipped();
  std::size_t repeated();
  std::size_t Count(NameOutcome outcome);
  std::vector<std::string> Unanswered();
  // Every name read (program text) with how it ended, in input order.
  std::vector<std::pair<std::string, NameResult>> Results();
  // "" or why the input could not be read to its end (without "domain-hunter: ").
  std::string InputError();

 private:
  void Read();

  const int descriptor_;
  const bool owned_;
  const std::string source_;
  RunStop& programStop_;
  const std::function<void(const std::string&)> tell_;
  const std::function<void()> onInputError_;
  const std::uint64_t longest_;
  NameReader reader_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> names_;
  std::vector<NameResult> results_;
  std::atomic<std::size_t> settled_{0};
  // Told of each settled name, for lists that grow as the run goes.
  std::function<void(const std::string&, const NameResult&)> onSettled_;

 public:
  void SetSettledObserver(std::function<void(const std::string&, const NameResult&)> observer) {
    onSettled_ = std::move(observer);
  }

 private:
  std::size_t next_ = 0;
  bool ended_ = false;
  std::string inputError_;
};

}  // namespace dh
