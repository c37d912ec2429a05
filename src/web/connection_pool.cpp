#include "web/connection_pool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "web/web_request.h"
#include "web/web_request_testing.h"

namespace dh {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> gCreationFails{false};
std::atomic<std::int64_t> gMaxIdleMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(kConnectionMaxIdle).count()};

Clock::duration MaxIdle() {
  return std::chrono::milliseconds(gMaxIdleMs.load());
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Each field with its length in front, so no text inside a field can imitate another key.
void AddField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

class Pool {
 public:
  PooledHandle CheckOut(const std::string& key) {
    if (gCreationFails.load()) return {};
    if (!key.empty()) {
      std::lock_guard lock(mutex_);
      auto it = idle_.find(key);
      if (it != idle_.end()) {
        // The newest first: its connection is the least likely to have been dropped, and the
        // older ones age out when fewer requests run than before.
        EasyHandle handle = std::move(it->second.back().handle);
        it->second.pop_back();
        if (it->second.empty()) idle_.erase(it);
        --count_;
        return PooledHandle(key, std::move(handle));
      }
    }
    EasyHandle handle = NewEasyHandle();
    if (!handle) return {};
    return PooledHandle(key, std::move(handle));
  }

  void Return(std::string key, EasyHandle handle) {
    if (key.empty()) return;          // the handle and its connection close here
    std::vector<EasyHandle> closing;  // closed after the lock is released
    std::lock_guard lock(mutex_);
    auto& list = idle_[std::move(key)];
    list.push_back({std::move(handle), Clock::now()});
    if (list.size() > kMaxIdlePerKey) {
      closing.push_back(std::move(list.front().handle));
      list.pop_front();
    } else if (++count_ > kMaxIdle) {
      auto oldest = std::min_element(idle_.begin(), idle_.end(), [](auto& a, auto& b) {
        return a.second.front().since < b.second.front().since;
      });
      closing.push_back(std::move(oldest->second.front().handle));
      oldest->second.pop_front();
      if (oldest->second.empty()) idle_.erase(oldest);
      --count_;
    }
    if (!reaper_) {
      reaper_ = true;
      // Detached: the pool lives as long as the process.
      std::thread([this] { Reap(); }).detach();
    } else if (count_ == 1) {
      wake_.notify_one();  // the reaper sleeps without a deadline while the pool is empty
    }
  }

  std::size_t Idle() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  void CloseAll() {
    std::map<std::string, std::deque<Entry>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    count_ = 0;
  }

 private:
  struct Entry {
    EasyHandle handle;
    Clock::time_point since;
  };

  // Closes the handles that sat idle too long, so their connections do not outlive the 20 s
  // even when no request comes to find them stale.
  void Reap() {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::vector<EasyHandle> closing;
      auto next = Clock::time_point::max();
      const auto now = Clock::now();
      const auto maxIdle = MaxIdle();
      for (auto it = idle_.begin(); it != idle_.end();) {
        auto& list = it->second;
        while (!list.empty() && now - list.front().since >= maxIdle) {
          closing.push_back(std::move(list.front().handle));
          list.pop_front();
          --count_;
        }
        if (list.empty()) {
          it = idle_.erase(it);
        } else {
          next = std::min(next, list.front().since + maxIdle);
          ++it;
        }
      }
      if (!closing.empty()) {
        lock.unlock();
        closing.clear();
        lock.lock();
        continue;
      }
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::deque<Entry>> idle_;  // oldest first
  std::size_t count_ = 0;
  bool reaper_ = false;
};

Pool& ThePool() {
  // Never destroyed: handles on worker threads may still be in a request while the process
  // ends, and must find the pool to return to.
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

EasyHandle NewEasyHandle() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (!initialised || gCreationFails.load()) return nullptr;
  return EasyHandle(curl_easy_init());
}

void SetRequestObjectCreationFails(bool fails) {
  gCreationFails.store(fails);
}

std::string ConnectionKey(std::string_view url, const WebRequestOptions& o,
                          const WebSettings& settings) {
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return {};
  }
  auto part = [&parsed](CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(parsed.get(), which, &text, flags) == CURLUE_OK && text) value = text;
    curl_free(text);
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value;
  };
  const std::string scheme = part(CURLUPART_SCHEME, 0);
  const std::string host = part(CURLUPART_HOST, 0);
  // Only over TLS can a request tell a connection that died idle from a reply cut short (see
  // OnOpenSocket), so plain HTTP connections are never kept.
  if (scheme != "https" || host.empty()) return {};
  std::string key;
  AddField(key, scheme);
  AddField(key, host);
  AddField(key, part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
  AddField(key, o.proxy);
  if (!o.proxy.empty() && !o.proxyUser.empty()) {
    AddField(key, std::to_string(o.credentialsFor));
    AddField(key, o.proxyUser);
    AddField(key, o.proxyPassword);
  }
  AddField(key, settings.insecure ? "insecure" : "verify");
  if (!settings.insecure) AddField(key, settings.caFile);
  return key;
}

PooledHandle::PooledHandle(std::string key, EasyHandle handle)
    : key_(std::move(key)), handle_(std::move(handle)) {}

PooledHandle::~PooledHandle() {
  if (handle_) ThePool().Return(std::move(key_), std::move(handle_));
}

PooledHandle& PooledHandle::operator=(PooledHandle&& other) noexcept {
  if (this != &other) {
    if (handle_) ThePool().Return(std::move(key_), std::move(handle_));
    key_ = std::move(other.key_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

PooledHandle CheckOutHandle(const std::string& key) {
  return ThePool().CheckOut(key);
}

void SetConnectionMaxIdle(std::chrono::milliseconds idle) {
  gMaxIdleMs.store(idle.count());
}

std::size_t IdleConnectionHandles() {
  return ThePool().Idle();
}

void CloseIdleConnections() {
  ThePool().CloseAll();
}

}  // namespace dh
