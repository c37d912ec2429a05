#include "web/connection_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Each field with its length in front, so no text inside a field can imitate another key.
void AddField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

}  // namespace

EasyHandle NewEasyHandle() {
  // libcurl starts itself on the first handle when no WebLibrary has.
  return EasyHandle(curl_easy_init());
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
    return AsciiLowered(value);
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

PooledHandle::PooledHandle(ConnectionPool* pool, std::string key, EasyHandle handle)
    : pool_(pool), key_(std::move(key)), handle_(std::move(handle)) {}

PooledHandle::~PooledHandle() {
  GiveBack();
}

PooledHandle::PooledHandle(PooledHandle&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      key_(std::move(other.key_)),
      handle_(std::move(other.handle_)) {}

PooledHandle& PooledHandle::operator=(PooledHandle&& other) noexcept {
  if (this != &other) {
    GiveBack();
    pool_ = std::exchange(other.pool_, nullptr);
    key_ = std::move(other.key_);
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void PooledHandle::GiveBack() noexcept {
  if (handle_ && pool_ && !key_.empty()) {
    try {
      pool_->Return(std::move(key_), std::move(handle_));
    } catch (...) {
      // No room to keep it: the handle and its connection close below.
    }
  }
  handle_.reset();
  pool_ = nullptr;
}

ConnectionPool::ConnectionPool(std::chrono::milliseconds maxIdle, HandleSource newHandle)
    : maxIdle_(maxIdle), newHandle_(std::move(newHandle)) {}

ConnectionPool::~ConnectionPool() {
  if (reaper_.joinable()) {
    reaper_.request_stop();
    reaper_.join();
  }
  CloseIdle();
}

bool ConnectionPool::StartReaper(std::string* error) {
  if (reaper_.joinable()) return true;
  try {
    reaper_ = std::jthread([this](std::stop_token stop) { Reap(std::move(stop)); });
  } catch (const std::system_error& e) {
    if (error) *error = std::string("cannot start the connection reaper: ") + e.what();
    return false;
  }
  return true;
}

PooledHandle ConnectionPool::CheckOut(const std::string& key) {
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
      return PooledHandle(this, key, std::move(handle));
    }
  }
  EasyHandle handle = newHandle_ ? newHandle_() : nullptr;
  if (!handle) return {};
  return PooledHandle(this, key, std::move(handle));
}

void ConnectionPool::Return(std::string key, EasyHandle handle) {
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
  // The reaper sleeps without a deadline while the pool is empty; a later handle's deadline is
  // never earlier than those it already waits for.
  if (count_ == 1) wake_.notify_one();
}

std::size_t ConnectionPool::Idle() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t ConnectionPool::Idle(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = idle_.find(key);
  return it == idle_.end() ? 0 : it->second.size();
}

void ConnectionPool::CloseIdle() {
  std::map<std::string, std::deque<Entry>> closing;  // closed after the lock is released
  std::lock_guard lock(mutex_);
  closing.swap(idle_);
  count_ = 0;
}

// Closes the handles that sat idle too long, so their connections do not outlive `maxIdle_`
// even when no request comes to find them stale.
void ConnectionPool::Reap(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    std::vector<EasyHandle> closing;
    auto next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      auto& list = it->second;
      while (!list.empty() && now - list.front().since >= maxIdle_) {
        closing.push_back(std::move(list.front().handle));
        list.pop_front();
        --count_;
      }
      if (list.empty()) {
        it = idle_.erase(it);
      } else {
        next = std::min(next, list.front().since + maxIdle_);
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
      wake_.wait(lock, stop, [this] { return count_ > 0; });
    } else {
      wake_.wait_until(lock, stop, next, [] { return false; });
    }
  }
}

}  // namespace dh
