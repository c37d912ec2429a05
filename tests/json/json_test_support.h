#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>

#include "json/script_engine.h"

namespace dh::test {

// Runs `body` on a new thread with an explicit 8 MB stack (the usual default), so that a native
// recursion blow-up in the engine shows as a crash here rather than hiding in the main thread's
// growable stack.
inline void RunOnWorkerThread(std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u << 20);
  pthread_t thread;
  auto entry = [](void* argument) -> void* {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
  };
  if (pthread_create(&thread, &attributes, entry, &body) == 0) {
    pthread_join(thread, nullptr);
  } else {
    body();
  }
  pthread_attr_destroy(&attributes);
}

// Shortens the process-wide evaluation bound for one test.
class ShortTimeLimit {
 public:
  explicit ShortTimeLimit(std::chrono::milliseconds limit) : saved_(ScriptTimeLimit()) {
    SetScriptTimeLimit(limit);
  }
  ~ShortTimeLimit() { SetScriptTimeLimit(saved_); }
  ShortTimeLimit(const ShortTimeLimit&) = delete;
  ShortTimeLimit& operator=(const ShortTimeLimit&) = delete;

 private:
  std::chrono::milliseconds saved_;
};

}  // namespace dh::test
