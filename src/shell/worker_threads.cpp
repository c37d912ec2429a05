#include "shell/worker_threads.h"

#include <system_error>
#include <utility>

namespace dh {

WorkerThreads::~WorkerThreads() {
  WaitAll();
}

bool WorkerThreads::Start(std::function<void()> routine) {
  std::unique_lock<std::mutex> lock(mutex_);
  JoinFinished(lock);
  const std::uint64_t id = nextId_++;
  try {
    // The lock is held until the thread is filed under its id, so its Finish always finds it.
    running_.emplace(id, std::thread([this, id, routine = std::move(routine)] {
                       routine();
                       Finish(id);
                     }));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WorkerThreads::Finish(std::uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = running_.find(id);
  if (found == running_.end()) return;
  finished_.push_back(std::move(found->second));
  running_.erase(found);
  ended_.notify_all();
}

void WorkerThreads::JoinFinished(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> done;
  done.swap(finished_);
  if (done.empty()) return;
  // A finished worker may still be leaving Finish, which needs the lock.
  lock.unlock();
  for (std::thread& thread : done) thread.join();
  lock.lock();
}

void WorkerThreads::WaitAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ended_.wait(lock, [this] { return running_.empty() || !finished_.empty(); });
    JoinFinished(lock);
    if (running_.empty() && finished_.empty()) return;
  }
}

int WorkerThreads::Running() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(running_.size());
}

}  // namespace dh
