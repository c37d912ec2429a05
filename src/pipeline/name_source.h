#pragma once
// The names a check asks, one at a time: the window's box as it was at the click, or the command
// line's input while it is still arriving. The source also hears how each name ended, so the
// command line can list what got no answer.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "shell/run_stop.h"
#include "shell/shared_state.h"

namespace dh {

enum class NameOutcome {
  Answered,  // the site answered, whatever it said
  Failed,    // the request failed or was refused
  NotAsked,  // the run stopped first, or the request was aborted
};

// How one name ended, as a report tells it.
struct NameResult {
  NameOutcome outcome = NameOutcome::NotAsked;
  bool hit = false;       // free (availability) or filed
  std::string reason;     // a failure's: "timed out", "HTTP 429 from host:443"
  int status = 0;         // a refusing reply's HTTP status
  std::string title;      // filing: the first result's title (program text)
  std::string route;      // the route the last try took, when there are several
  std::string registrar;  // availability by RDAP, a taken name: its registrar (program text)
  std::string expires;    // and the date its registration expires, as the registry gives it
};

class NameSource {
 public:
  virtual ~NameSource() = default;

  // Waits for the next name (program text) and its place in the source, counted from 0; false
  // once the source has ended or `stop` is set.
  virtual bool Next(const RunStop& stop, std::string& name, std::size_t& index) = 0;
  // How many names are known so far: the whole of the run's bar.
  virtual std::size_t Known() = 0;
  // How the name at `index` ended; any thread.
  virtual void Settle(std::size_t /*index*/, const NameResult& /*result*/) {}
};
using NameSourcePtr = std::shared_ptr<NameSource>;

// A list fixed when the run starts.
class FixedNames : public NameSource {
 public:
  explicit FixedNames(NameListPtr names) : names_(std::move(names)) {}
  bool Next(const RunStop& stop, std::string& name, std::size_t& index) override {
    if (stop.Stopped()) return false;
    index = next_.fetch_add(1);
    if (index >= names_->size()) return false;
    name = (*names_)[index];
    return true;
  }
  std::size_t Known() override { return names_->size(); }

 private:
  const NameListPtr names_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace dh
