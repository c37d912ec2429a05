#include "pipeline/rdap_bootstrap.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "util/file_bytes.h"
#include "web/web_request.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr char kBuiltInSource[] = "built-in table";

bool IsUrl(const std::string& text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

struct Fetched {
  Bytes body;
  int status = 0;
  WebFailure failure;
};

Fetched Fetch(const Settings& settings, const RunStop& stop, const std::string& url,
              std::string headers) {
  Fetched fetched;
  WebRequestOptions options{.headers = std::move(headers),
                            .status = &fetched.status,
                            .timeout = settings.Timings.requestTimeout,
                            .failure = &fetched.failure,
                            .abort = [&stop] { return stop.AbortDue(); }};
  if (!settings.Proxies.empty()) {
    options.proxy = settings.Proxies.front().url;
    options.proxyUser = settings.Proxies.front().user;
    options.proxyPassword = settings.Proxies.front().password;
  }
  fetched.body = WebRequest(url, std::move(options));
  return fetched;
}

std::shared_ptr<const RdapDirectory> DirectoryOf(std::string_view body) {
  const std::optional<std::vector<RdapService>> services = ReadRdapBootstrap(body);
  if (!services || services->empty()) return nullptr;
  return std::make_shared<const RdapDirectory>(*services);
}

// Written beside the cache and renamed over it, so a reader never sees half a file.
bool WriteCache(const std::string& path, const Bytes& body) {
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, error);
  if (error) fs::remove(temporary, error);
  return !error;
}

}  // namespace

std::string HttpDate(long long seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                parts.tm_min, parts.tm_sec);
  return text;
}

RdapBootstrap::RdapBootstrap(const Settings& settings)
    : settings_(settings), stop_(std::chrono::milliseconds(0)) {}

RdapBootstrap::~RdapBootstrap() {
  stop_.Stop();
  if (refresh_.joinable()) refresh_.join();
}

RdapBootstrapView RdapBootstrap::Current() {
  // Every worker of the first run waits here until the table is there.
  std::call_once(loaded_, [this] {
    if (!settings_.RdapBootstrap.empty()) {
      LoadGiven();
    } else {
      LoadCache();
    }
  });
  std::lock_guard<std::mutex> lock(mutex_);
  return view_;
}

void RdapBootstrap::WaitForRefresh() {
  std::thread refresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh = std::move(refresh_);
  }
  if (refresh.joinable()) refresh.join();
}

void RdapBootstrap::Publish(std::shared_ptr<const RdapDirectory> directory, std::string source) {
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = {.directory = std::move(directory), .source = std::move(source)};
}

void RdapBootstrap::LoadGiven() {
  const std::string& given = settings_.RdapBootstrap;
  Bytes body;
  std::string problem;
  if (IsUrl(given)) {
    Fetched fetched = Fetch(settings_, stop_, given, "Accept: application/json");
    if (fetched.failure.kind != WebFailureKind::None) {
      problem = fetched.failure.kind == WebFailureKind::HttpStatus
                    ? "HTTP " + std::to_string(fetched.failure.status)
                    : std::string(WebFailureText(fetched.failure.kind));
    }
    body = std::move(fetched.body);
  } else if (const int error = ReadFileBytes(given, body); error != 0) {
    problem = SystemReason(error);
  }
  std::shared_ptr<const RdapDirectory> directory = problem.empty() ? DirectoryOf(body) : nullptr;
  if (!directory && problem.empty()) problem = "not an RDAP bootstrap";
  std::lock_guard<std::mutex> lock(mutex_);
  view_ = {.directory = std::move(directory),
           .source = given,
           .error = problem.empty() ? "" : "RDAP bootstrap " + given + ": " + problem};
}

void RdapBootstrap::LoadCache() {
  const std::string& path = settings_.RdapCacheFile;
  Bytes body;
  std::shared_ptr<const RdapDirectory> cached;
  bool fresh = false;
  if (!path.empty() && ReadFileBytes(path, body) == 0) {
    cached = DirectoryOf(body);
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    fresh = !error && fs::file_time_type::clock::now() - written < kMostAge;
  }
  Publish(cached ? cached : std::make_shared<const RdapDirectory>(RdapDirectory::BuiltIn()),
          cached ? "IANA file cached in " + path : kBuiltInSource);
  if (fresh && cached) return;
  std::lock_guard<std::mutex> lock(mutex_);
  refresh_ = std::thread([this, haveCache = cached != nullptr] { Refresh(haveCache); });
}

void RdapBootstrap::Refresh(bool haveCache) {
  const std::string& path = settings_.RdapCacheFile;
  std::string headers = "Accept: application/json";
  std::error_code error;
  if (haveCache) {
    // Our own copy's time: IANA has changed nothing since it when it answers 304.
    const auto written = fs::last_write_time(path, error);
    if (!error) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(written).time_since_epoch());
      headers += "\r\nIf-Modified-Since: " + HttpDate(seconds.count());
    }
  }
  const Fetched fetched = Fetch(settings_, stop_, settings_.RdapIanaUrl, headers);
  if (fetched.failure.kind != WebFailureKind::None) return;  // what serves now goes on serving
  if (fetched.status == 304 && haveCache) {
    fs::last_write_time(path, fs::file_time_type::clock::now(), error);
    return;
  }
  std::shared_ptr<const RdapDirectory> directory = DirectoryOf(fetched.body);
  if (!directory) return;
  if (!path.empty() && WriteCache(path, fetched.body)) {
    Publish(std::move(directory), "IANA file cached in " + path);
  } else {
    Publish(std::move(directory), "IANA file " + settings_.RdapIanaUrl);
  }
}

}  // namespace dh
