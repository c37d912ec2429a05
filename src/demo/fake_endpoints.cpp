#include "demo/fake_endpoints.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <iterator>
#include <set>

#include "demo/test_server.h"

namespace dh {

namespace {

constexpr std::size_t kLogBound = 100000;

// Labels start with a letter of the first set and go on with the second; the sets do not meet,
// so a label can only show up inside another name at that name's start, where the dot stops it.
constexpr std::string_view kFirstChars = "abcdefghijklm";
constexpr std::string_view kOtherChars = "nopqrstuvwxyz0123456789";
constexpr std::array<const char*, 2> kSuffixes = {".com", ".net"};

std::uint64_t Fnv(std::string_view salt, std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::string_view part : {salt, std::string_view("\x1f", 1), text})
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char digits[2];
      const auto end = std::to_chars(std::begin(digits), std::end(digits), c, 16).ptr;
      out += "\\u00";
      if (end - digits < 2) out += '0';
      out.append(digits, end);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::uint64_t Capacity(int length) {
  std::uint64_t n = kFirstChars.size() * kSuffixes.size();
  for (int i = 1; i < length; ++i) n *= kOtherChars.size();
  return n;
}

std::string NameAt(std::uint64_t index, int length) {
  const char* suffix = kSuffixes[index % kSuffixes.size()];
  index /= kSuffixes.size();
  std::string label(static_cast<std::size_t>(length), ' ');
  for (int i = length - 1; i >= 1; --i) {
    label[static_cast<std::size_t>(i)] = kOtherChars[index % kOtherChars.size()];
    index /= kOtherChars.size();
  }
  label[0] = kFirstChars[index % kFirstChars.size()];
  return label + suffix;
}

// A small generator of our own, so the listing is the same on every platform.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t operator()() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// Filing pages. Kinds 0-2 are filed with a title; the others must not count as filed.
enum PageKind {
  kChineseTitle,
  kTitleWithBar,
  kTitleWithEntity,
  kNoEndMarker,
  kUntitledFirstResult,
  kNoMarkers,
};

PageKind KindOf(std::string_view name) {
  std::uint64_t h = Fnv("filing", name);
  switch (h % 10) {
    case 0:
      return kChineseTitle;
    case 1:
      return kTitleWithBar;
    case 2:
      return kTitleWithEntity;
    case 3:
      return kNoEndMarker;
    case 4:
      return kUntitledFirstResult;
    default:
      return kNoMarkers;
  }
}

std::string CompanyOf(std::string_view name) {
  static constexpr std::array<const char*, 6> kCities = {"北京", "上海", "深圳",
                                                         "杭州", "广州", "成都"};
  static constexpr std::array<const char*, 6> kWords = {"星河", "远航", "青木",
                                                        "云帆", "明德", "海纳"};
  static constexpr std::array<const char*, 4> kKinds = {"科技有限公司", "网络技术有限公司",
                                                        "文化传媒工作室", "信息咨询中心"};
  std::uint64_t h = Fnv("company", name);
  return std::string(kCities[h % kCities.size()]) + kWords[(h / 7) % kWords.size()] +
         kKinds[(h / 53) % kKinds.size()];
}

constexpr const char* kPageHead =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>ICP备案查询</title></head>\n"
    "<body><div class=\"search-box\"><input title=\"输入域名\" value=\"";

std::string ResultItem(std::string_view href, std::string_view title, bool withTitle) {
  std::string item = "<div class=\"ranking-item\"><a href=\"/icp/" + HtmlEscape(href) +
                     "\" class=\"ranking-wzBaxhs link-click\" target=\"_blank\"";
  if (withTitle) item += " title=\"" + std::string(title) + "\"";
  item += ">" + std::string(title) + "</a><span class=\"tag\">已备案</span>";
  return item;
}

constexpr const char* kFollow =
    "<a class=\"follow\" onclick=\"common.stopPropagation(event)\">关注</a></div>\n";

}  // namespace

struct FakeEndpoints::Reply {
  std::string key;
  std::string body;
  std::string contentType;
};

struct FakeEndpoints::Knobs {
  mutable std::mutex mutex;
  std::map<int, std::string> listingReplies;
  std::set<int> repeats;
  std::map<int, std::vector<std::pair<std::size_t, std::string>>> injections;
  std::map<std::string, std::string> availabilityReplies;
  std::map<std::string, std::string> filingReplies;
  std::array<std::map<std::string, Fault, std::less<>>, 3> faults;
  std::array<std::chrono::milliseconds, 3> latency{};
  std::array<double, 3> failureRate{};
  struct Status {
    int status;
    std::string retryAfter;
    int times;
  };
  std::array<std::map<std::string, Status, std::less<>>, 3> statuses;
  std::array<std::map<std::string, std::string, std::less<>>, 3> redirects;
  std::array<std::map<std::string, Status, std::less<>>, 3> statusesFrom;
  std::array<bool, 3> held{};
  std::array<std::set<std::string, std::less<>>, 3> heldKeys;
  bool stopping = false;
  std::condition_variable released;
  mutable std::mutex logMutex;
  std::array<std::vector<ReceivedRequest>, 3> log;
};

FakeEndpoints::FakeEndpoints(FakeEndpointsOptions options)
    : options_(options), knobs_(std::make_unique<Knobs>()) {
  knobs_->latency.fill(options.latency);
  knobs_->failureRate.fill(options.failureRate);
  server_ = std::make_unique<TestServer>(options.cert);
  // Handlers hold the plain pointer: the unique_ptr itself changes while the server stops.
  TestServer* server = server_.get();
  auto serve = [this, server](Endpoint endpoint,
                              Reply (FakeEndpoints::*make)(const httplib::Request&)) {
    return [this, server, endpoint, make](const httplib::Request& q, httplib::Response& r) {
      const auto e = static_cast<std::size_t>(endpoint);
      std::size_t now = ++inFlight_;
      std::size_t seen = maxInFlight_.load();
      while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
      }
      ++counts_[e];
      ReceivedRequest received{q.method,
                               q.target,
                               {q.headers.begin(), q.headers.end()},
                               q.body,
                               std::chrono::steady_clock::now(),
                               q.remote_addr};
      {
        std::lock_guard lock(knobs_->logMutex);
        if (knobs_->log[e].size() < kLogBound) knobs_->log[e].push_back(received);
      }
      Reply reply = (this->*make)(q);
      Fault fault = Fault::None;
      std::chrono::milliseconds latency{};
      int status = 200;
      std::string retryAfter;
      std::string location;
      {
        std::unique_lock lock(knobs_->mutex);
        knobs_->released.wait(lock, [&] {
          return (!knobs_->held[e] && knobs_->heldKeys[e].count(reply.key) == 0) ||
                 knobs_->stopping;
        });
        auto it = knobs_->faults[e].find(reply.key);
        if (it != knobs_->faults[e].end()) fault = it->second;
        latency = knobs_->latency[e];
        Knobs::Status* set = nullptr;
        for (auto* table : {&knobs_->statusesFrom[e], &knobs_->statuses[e]}) {
          const auto found = table->find(table == &knobs_->statuses[e] ? reply.key : received.from);
          if (!set && found != table->end() && found->second.times != 0) set = &found->second;
        }
        if (set) {
          status = set->status;
          retryAfter = set->retryAfter;
          if (set->times > 0) --set->times;
        }
        if (auto to = knobs_->redirects[e].find(reply.key); to != knobs_->redirects[e].end()) {
          status = 302;
          location = to->second;
        }
      }
      if (fault == Fault::None && Fails(endpoint, reply.key)) fault = Fault::Drop;
      bool stopping = latency.count() > 0 && server->WaitForStop(latency);
      if (!stopping) {
        switch (fault) {
          case Fault::None:
            r.status = status;
            if (!retryAfter.empty()) r.set_header("Retry-After", retryAfter);
            if (!location.empty()) r.set_header("Location", location);
            r.set_content(reply.body, reply.contentType.c_str());
            break;
          case Fault::Empty:
            r.set_content("", reply.contentType.c_str());
            break;
          case Fault::Stall:
            server->WaitForStop();
            break;
          case Fault::Drop:
            if (!TestServer::DropConnection(q)) {
              // Plain HTTP: httplib hides the socket, so cut the reply after its head instead.
              r.set_content_provider(
                  1, "text/plain",
                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            }
            break;
        }
      }
      --inFlight_;
    };
  };
  server_->Post(kListingPath, serve(Endpoint::Listing, &FakeEndpoints::Listing));
  server_->Get(kAvailabilityPath, serve(Endpoint::Availability, &FakeEndpoints::Availability));
  server_->Get("/search/.*", serve(Endpoint::Filing, &FakeEndpoints::Filing));
}

// Stops the server, joining every handler, before the members they use go.
FakeEndpoints::~FakeEndpoints() {
  {
    std::lock_guard lock(knobs_->mutex);
    knobs_->stopping = true;
  }
  knobs_->released.notify_all();
  server_.reset();
}

bool FakeEndpoints::valid() const {
  return server_ && server_->valid();
}
int FakeEndpoints::port() const {
  return server_->port();
}
std::string FakeEndpoints::host() const {
  return "127.0.0.1:" + std::to_string(port());
}
std::string FakeEndpoints::url(std::string_view path) const {
  return server_->url(path);
}
const std::string& FakeEndpoints::caFile() const {
  return server_->caFile();
}

int FakeEndpoints::ListingLength(std::string_view strlenValue) {
  std::size_t comma = strlenValue.find(',');
  std::string_view digits =
      comma == std::string_view::npos ? strlenValue : strlenValue.substr(comma + 1);
  int length = 0;
  bool any = false;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    any = true;
    length = std::min(length * 10 + (c - '0'), 1000);
  }
  if (!any || length < 1) return kDefaultLength;
  return std::min(length, kMaxLength);
}

const std::vector<std::string>& FakeEndpoints::Names(int length) const {
  length = std::clamp(length, 1, kMaxLength);
  std::lock_guard lock(namesMutex_);
  auto it = names_.find(length);
  if (it != names_.end()) return it->second;
  const std::uint64_t capacity = Capacity(length);
  const std::uint64_t count = std::min<std::uint64_t>(options_.listingSize, capacity);
  SplitMix random{options_.seed * 0x100000001b3ull + static_cast<std::uint64_t>(length)};
  std::vector<std::string> names;
  names.reserve(count);
  if (count * 2 >= capacity) {
    std::vector<std::uint64_t> all(capacity);
    for (std::uint64_t i = 0; i < capacity; ++i) all[i] = i;
    for (std::uint64_t i = capacity; i > 1; --i) std::swap(all[i - 1], all[random() % i]);
    for (std::uint64_t i = 0; i < count; ++i) names.push_back(NameAt(all[i], length));
  } else {
    std::set<std::uint64_t> seen;
    while (names.size() < count) {
      std::uint64_t index = random() % capacity;
      if (seen.insert(index).second) names.push_back(NameAt(index, length));
    }
  }
  return names_.emplace(length, std::move(names)).first->second;
}

std::vector<std::string> FakeEndpoints::ListingNames(int length) const {
  return Names(length);
}

std::vector<std::string> FakeEndpoints::EffectivePage(int page, int length, int depth) const {
  std::vector<std::string> names;
  bool repeat = false;
  std::vector<std::pair<std::size_t, std::string>> injections;
  {
    std::lock_guard lock(knobs_->mutex);
    repeat = page > 1 && depth < 1000 && knobs_->repeats.count(page - 1) > 0;
    auto it = knobs_->injections.find(page);
    if (it != knobs_->injections.end()) injections = it->second;
  }
  if (repeat) {
    names = EffectivePage(page - 1, length, depth + 1);
  } else if (page >= 1) {
    const auto& all = Names(length);
    std::size_t begin = static_cast<std::size_t>(page - 1) * kPageSize;
    for (std::size_t i = begin; i < all.size() && i < begin + kPageSize; ++i)
      names.push_back(all[i]);
  }
  for (auto& [position, name] : injections)
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(std::min(position, names.size())),
                 name);
  return names;
}

std::vector<std::string> FakeEndpoints::ListingPage(int page, int length) const {
  return EffectivePage(page, length, 0);
}

void FakeEndpoints::SetListingReply(int page, std::string body) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->listingReplies[page] = std::move(body);
}

void FakeEndpoints::RepeatPage(int page) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->repeats.insert(page);
}

void FakeEndpoints::InjectName(int page, std::size_t position, std::string name) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->injections[page].emplace_back(position, std::move(name));
}

// The server has read the form body into the request's parameters, as it does the query.
FakeEndpoints::Reply FakeEndpoints::Listing(const httplib::Request& request) {
  const std::string pageText = request.get_param_value("pageIndex");
  int page = 0;
  for (char c : pageText) {
    if (c < '0' || c > '9') break;
    page = std::min(page * 10 + (c - '0'), 100000000);
  }
  Reply reply{std::to_string(page), {}, "application/json; charset=utf-8"};
  {
    std::lock_guard lock(knobs_->mutex);
    auto it = knobs_->listingReplies.find(page);
    if (it != knobs_->listingReplies.end()) {
      reply.body = it->second;
      return reply;
    }
  }
  int length = ListingLength(request.get_param_value("strlen"));
  std::string body =
      "{\"code\":200,\"msg\":\"ok\",\"page\":" + std::to_string(page) + ",\"data\":[";
  bool first = true;
  for (const std::string& name : ListingPage(page, length)) {
    if (!first) body += ',';
    first = false;
    body += "{\"Fulldomain\":\"" + JsonEscape(name) + "\",\"Deldate\":\"2024-01-01\"}";
  }
  body += "]}";
  reply.body = std::move(body);
  return reply;
}

bool FakeEndpoints::IsAvailable(std::string_view label, std::string_view suffix) {
  return Fnv("available", std::string(label) + "." + std::string(suffix)) % 3 == 0;
}

void FakeEndpoints::SetAvailabilityReply(std::string key, std::string body) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->availabilityReplies[std::move(key)] = std::move(body);
}

FakeEndpoints::Reply FakeEndpoints::Availability(const httplib::Request& request) {
  const std::string label = request.get_param_value("domain_names[]");
  const std::string suffix = request.get_param_value("tlds[]");
  Reply reply{label + "." + suffix, {}, "application/json; charset=utf-8"};
  {
    std::lock_guard lock(knobs_->mutex);
    auto it = knobs_->availabilityReplies.find(reply.key);
    if (it != knobs_->availabilityReplies.end()) {
      reply.body = it->second;
      return reply;
    }
  }
  if (IsAvailable(label, suffix)) {
    reply.body = "{\"result\":[{\"domain\":\"" + JsonEscape(reply.key) +
                 "\",\"status\":\"available\",\"price\":\"55.00\"}]}";
  } else {
    // Never echoes the name: a label holding the word would turn a refusal into a hit.
    reply.body = "{\"result\":[{\"status\":\"taken\",\"price\":\"\"}]}";
  }
  return reply;
}

std::string FakeEndpoints::ExpectedTitle(std::string_view name) {
  switch (KindOf(name)) {
    case kChineseTitle:
      return CompanyOf(name);
    case kTitleWithBar:
      return "首页 | " + CompanyOf(name);
    case kTitleWithEntity:
      return "Tom &amp; Jerry " + CompanyOf(name);
    default:
      return {};
  }
}

std::string FakeEndpoints::FilingPage(std::string_view name) {
  std::string page = kPageHead + HtmlEscape(name) + "\"></div>\n<div class=\"result-list\">\n";
  const std::string title = ExpectedTitle(name);
  const std::string other = "其他结果 " + CompanyOf(std::string(name) + "x");
  switch (KindOf(name)) {
    case kChineseTitle:
    case kTitleWithBar:
    case kTitleWithEntity:
      page += ResultItem(name, title, true) + kFollow + ResultItem("other", other, true) + kFollow;
      break;
    case kNoEndMarker:
      page += ResultItem(name, CompanyOf(name), true) + "</div>\n";
      break;
    case kUntitledFirstResult:
      page += ResultItem(name, CompanyOf(name), false) + kFollow +
              ResultItem("other", other, true) + kFollow;
      break;
    case kNoMarkers:
      page += "<div class=\"empty\" title=\"暂无数据\">暂无备案信息</div>\n";
      break;
  }
  page += "</div></body></html>\n";
  return page;
}

void FakeEndpoints::SetFilingReply(std::string name, std::string body) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->filingReplies[std::move(name)] = std::move(body);
}

// The path comes percent-decoded from the server, so an encoded name is the same key.
FakeEndpoints::Reply FakeEndpoints::Filing(const httplib::Request& request) {
  const std::string_view path = request.path;
  Reply reply{std::string(path.substr(std::min(path.size(), std::string_view(kFilingPath).size()))),
              {},
              "text/html; charset=utf-8"};
  {
    std::lock_guard lock(knobs_->mutex);
    auto it = knobs_->filingReplies.find(reply.key);
    if (it != knobs_->filingReplies.end()) {
      reply.body = it->second;
      return reply;
    }
  }
  reply.body = FilingPage(reply.key);
  return reply;
}

void FakeEndpoints::SetFault(Endpoint endpoint, std::string key, Fault fault) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->faults[static_cast<std::size_t>(endpoint)][std::move(key)] = fault;
}

void FakeEndpoints::SetLatency(Endpoint endpoint, std::chrono::milliseconds latency) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->latency[static_cast<std::size_t>(endpoint)] = latency;
}

void FakeEndpoints::Hold(Endpoint endpoint, bool held) {
  {
    std::lock_guard lock(knobs_->mutex);
    knobs_->held[static_cast<std::size_t>(endpoint)] = held;
  }
  knobs_->released.notify_all();
}

void FakeEndpoints::SetFailureRate(Endpoint endpoint, double rate) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->failureRate[static_cast<std::size_t>(endpoint)] = rate;
}

void FakeEndpoints::SetStatus(Endpoint endpoint, std::string key, int status,
                              std::string retryAfter, int times) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->statuses[static_cast<std::size_t>(endpoint)][std::move(key)] = {
      status, std::move(retryAfter), times};
}

void FakeEndpoints::SetRedirect(Endpoint endpoint, std::string key, std::string location) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->redirects[static_cast<std::size_t>(endpoint)][std::move(key)] = std::move(location);
}

void FakeEndpoints::SetStatusFrom(Endpoint endpoint, std::string address, int status,
                                  std::string retryAfter, int times) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->statusesFrom[static_cast<std::size_t>(endpoint)][std::move(address)] = {
      status, std::move(retryAfter), times};
}

void FakeEndpoints::HoldKey(Endpoint endpoint, std::string key) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->heldKeys[static_cast<std::size_t>(endpoint)].insert(std::move(key));
}

void FakeEndpoints::ReleaseKey(Endpoint endpoint, std::string key) {
  {
    std::lock_guard lock(knobs_->mutex);
    auto& held = knobs_->heldKeys[static_cast<std::size_t>(endpoint)];
    if (auto it = held.find(key); it != held.end()) held.erase(it);
  }
  knobs_->released.notify_all();
}

bool FakeEndpoints::Fails(Endpoint endpoint, std::string_view key) const {
  double rate = 0;
  {
    std::lock_guard lock(knobs_->mutex);
    rate = knobs_->failureRate[static_cast<std::size_t>(endpoint)];
  }
  if (rate <= 0) return false;
  return static_cast<double>(Fnv("fails", key) % 10000) < rate * 10000;
}

std::size_t FakeEndpoints::requests(Endpoint endpoint) const {
  return counts_[static_cast<std::size_t>(endpoint)].load();
}

void FakeEndpoints::ResetCounters() {
  for (auto& count : counts_) count = 0;
  maxInFlight_ = inFlight_.load();
  std::lock_guard lock(knobs_->logMutex);
  for (auto& log : knobs_->log) log.clear();
}

std::vector<ReceivedRequest> FakeEndpoints::received(Endpoint endpoint) const {
  std::lock_guard lock(knobs_->logMutex);
  return knobs_->log[static_cast<std::size_t>(endpoint)];
}

}  // namespace dh
