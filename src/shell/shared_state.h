#pragma once
// The values the jobs share across threads. Name lists are immutable once published: a new run
// publishes a new list, and a worker keeps the list of its own run alive by holding it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dh {

using NameList = std::vector<std::string>;
using NameListPtr = std::shared_ptr<const NameList>;

struct SharedState {
  std::atomic<NameListPtr> AvailabilityNames{std::make_shared<const NameList>()};
  std::atomic<NameListPtr> FilingNames{std::make_shared<const NameList>()};
  std::atomic<std::int32_t> RunningCheckers{0};
  std::atomic<std::int32_t> UnregisteredCount{0};
  // Not part of the window: counts requests whose reply came back empty, for run summaries.
  std::atomic<std::int64_t> EmptyReplies{0};
};

}  // namespace dh
