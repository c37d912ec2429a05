#pragma once
// The worker threads a toolkit starts. Nobody waits for one worker, but the owner can wait for
// all of them, and a finished thread is joined soon after it ends, so runs that start thousands
// of workers do not pile up thread objects.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dh {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();  // waits for every worker
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs `routine` on a new thread; false when the thread could not be created.
  bool Start(std::function<void()> routine);

  // Returns once every worker has ended, also those started meanwhile.
  void WaitAll();

  // The number of workers that have not ended yet.
  int Running();

 private:
  void Finish(std::uint64_t id);
  void JoinFinished(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable ended_;
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::thread> finished_;
};

}  // namespace dh
