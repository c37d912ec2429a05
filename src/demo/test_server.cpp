#include "demo/test_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <csignal>
#include <limits>
#include <map>

#if defined(__SANITIZE_THREAD__)
// The distribution's httplib is not built for the thread sanitizer: its inlined fast path over
// function-local statics hides the synchronisation, and its memcmp/memcpy calls are then reported
// as races. Only calls from instrumented code are checked.
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif

namespace dh {

void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

namespace {

// httplib listens with a backlog of 5; many clients connecting at once would then wait for SYN
// retransmits. Listening again on the bound socket raises the backlog.
template <class Base>
class Listener : public Base {
 public:
  using Base::Base;
  void RaiseBacklog() { ::listen(this->svr_sock_, 256); }
};

}  // namespace

// A client that keeps its connection open holds one of httplib's workers while the connection
// sits idle, and httplib's stop waits for the keep-alive time to run out. The TLS connections
// are known here, so stopping shuts the idle ones, which ends those waits at once.
class TestServer::LiveConnections {
 public:
  explicit LiveConnections(SSL_CTX* context) {
    SSL_CTX_set_ex_data(context, ContextIndex(), this);
    SSL_CTX_set_info_callback(context, OnInfo);
  }

  void SetBusy(const SSL* ssl, bool busy) {
    std::lock_guard lock(mutex_);
    auto it = all_.find(ssl);
    if (it == all_.end()) return;
    it->second.busy = busy;
    it->second.since = Clock::now();
  }

  // Shuts the connections that wait for a next request. A handler's reply is written after it
  // returns, so a connection counts as waiting only a while after its last handler.
  void ShutIdle() {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    for (const auto& [ssl, state] : all_) {
      if (state.fd >= 0 && !state.busy && now - state.since >= std::chrono::milliseconds(100)) {
        ::shutdown(state.fd, SHUT_RDWR);
      }
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct State {
    int fd = -1;  // open until the SSL is freed, and so the entry gone
    bool busy = false;
    Clock::time_point since = Clock::now();
  };

  static int ContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
  }
  // Its free callback runs inside SSL_free, before httplib closes the socket.
  static int ConnectionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, OnFree);
    return index;
  }

  static void OnInfo(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START)) return;
    auto* self =
        static_cast<LiveConnections*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
    if (!self || SSL_get_ex_data(ssl, ConnectionIndex())) return;
    SSL_set_ex_data(const_cast<SSL*>(ssl), ConnectionIndex(), self);
    std::lock_guard lock(self->mutex_);
    self->all_.emplace(ssl, State{.fd = SSL_get_fd(ssl)});
  }

  static void OnFree(void* parent, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    auto* self = static_cast<LiveConnections*>(data);
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    self->all_.erase(static_cast<const SSL*>(parent));
  }

  std::mutex mutex_;
  std::map<const SSL*, State> all_;
};

TestServer::TestServer(CertKind cert, std::size_t threads) : tls_(cert != CertKind::None) {
  IgnoreSigpipe();
  if (tls_) {
    ServerCredentials credentials = SharedTestCa().Issue(cert);
    if (!credentials.cert) return;
    // httplib takes its own references to both.
    auto ssl = std::make_unique<Listener<httplib::SSLServer>>(credentials.cert.get(),
                                                              credentials.key.get());
    if (!ssl->is_valid()) return;
    live_ = std::make_unique<LiveConnections>(ssl->ssl_context());
    server_ = std::move(ssl);
  } else {
    server_ = std::make_unique<Listener<httplib::Server>>();
  }
  server_->set_tcp_nodelay(true);  // replies go out in pieces; no waiting on delayed ACKs
  // Clients keep their connections: as many requests on one as they like (httplib's default
  // closes after five), idle for a while, as real servers allow.
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server_->set_keep_alive_timeout(5);
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  auto dispatch = [this](const httplib::Request& q, httplib::Response& r) { Dispatch(q, r); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  int port = server_->bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  if (tls_)
    static_cast<Listener<httplib::SSLServer>&>(*server_).RaiseBacklog();
  else
    static_cast<Listener<httplib::Server>&>(*server_).RaiseBacklog();
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    listenEnded_ = true;
  });
  // httplib's stop() does nothing before the accept loop runs, so wait for it here.
  while (!server_->is_running() && !listenEnded_)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  port_ = port;
}

TestServer::~TestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    // Connections between requests would keep httplib's workers, and so the join, waiting out
    // their keep-alive time.
    while (live_ && !listenEnded_) {
      live_->ShutIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread_.join();
  }
}

void TestServer::Handle(std::string method, std::string pattern, Handler handler) {
  auto route = std::make_shared<const Route>(
      Route{std::move(method), std::regex(pattern), std::move(handler)});
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(route));
}

std::string TestServer::url(std::string_view path) const {
  std::string result = (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  if (path.empty() || path.front() != '/') result += '/';
  result += path;
  return result;
}

bool TestServer::WaitForStop(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return stopped_.wait_for(lock, timeout, [this] { return stopping_.load(); });
}

void TestServer::WaitForStop() const {
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return stopping_.load(); });
}

bool TestServer::DropConnection(const httplib::Request& request) {
  if (!request.ssl) return false;
  int fd = SSL_get_fd(request.ssl);
  if (fd < 0) return false;
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::shutdown(fd, SHUT_RDWR);
  return true;
}

void TestServer::Dispatch(const httplib::Request& request, httplib::Response& response) {
  ++requests_;
  struct Busy {
    LiveConnections* live;
    const SSL* ssl;
    Busy(LiveConnections* l, const SSL* s) : live(l && s ? l : nullptr), ssl(s) {
      if (live) live->SetBusy(ssl, true);
    }
    ~Busy() {
      if (live) live->SetBusy(ssl, false);
    }
  } busy(live_.get(), request.ssl);
  std::shared_ptr<const Route> match;
  {
    std::lock_guard lock(mutex_);
    // The latest registration wins, so a test can replace a route.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      const std::string& m = (*it)->method;
      bool methodFits = m == request.method || (m == "GET" && request.method == "HEAD");
      if (methodFits && std::regex_match(request.path, (*it)->pattern)) {
        match = *it;
        break;
      }
    }
  }
  if (!match) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  match->handler(request, response);
}

}  // namespace dh
