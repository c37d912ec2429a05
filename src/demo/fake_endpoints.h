#pragma once
// Loopback HTTPS fakes of the expired-domain listing, the availability check and the filing
// search, all on one port, with knobs for the faults the program must survive.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "demo/certificates.h"

namespace httplib {
struct Request;
}

namespace dh {

class TestServer;

enum class Endpoint { Listing, Availability, Filing };

enum class Fault {
  None,
  Drop,   // the connection is cut before any reply byte
  Empty,  // status 200 with an empty body
  Stall,  // no reply until the fakes stop
};

struct ReceivedRequest {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, not wire order
  std::string body;
  std::chrono::steady_clock::time_point arrived;  // when the fake began to handle it
  std::string from;  // the client's address: which loopback address a proxy left from
};

struct FakeEndpointsOptions {
  std::size_t listingSize = 100000;  // names per listing, fewer when the length allows fewer
  std::uint64_t seed = 1;
  std::chrono::milliseconds latency{0};  // before every reply
  double failureRate = 0;                // share of keys (pages, names) whose requests are dropped
  CertKind cert = CertKind::Trusted;
};

class FakeEndpoints {
 public:
  static constexpr std::size_t kPageSize = 100;
  static constexpr int kDefaultLength = 4;  // when the request's strlen carries no usable length
  static constexpr int kMaxLength = 12;
  static constexpr const char* kListingPath = "/ajax/yuming/guoqi.ashx";
  static constexpr const char* kAvailabilityPath = "/shop/domain-search.php";
  static constexpr const char* kFilingPath = "/search/";

  explicit FakeEndpoints(FakeEndpointsOptions options = {});
  ~FakeEndpoints();
  FakeEndpoints(const FakeEndpoints&) = delete;
  FakeEndpoints& operator=(const FakeEndpoints&) = delete;

  bool valid() const;
  int port() const;
  std::string host() const;  // "127.0.0.1:PORT", for the host settings
  std::string url(std::string_view path) const;
  const std::string& caFile() const;

  // Listing. Every label of one length has exactly that many characters; across all lengths no
  // name is a part of another. Pages count from 1; a page past the end has an empty "data".
  static int ListingLength(std::string_view strlenValue);            // "1,4" -> 4
  std::vector<std::string> ListingNames(int length) const;           // the whole listing, in order
  std::vector<std::string> ListingPage(int page, int length) const;  // as it will be sent
  void SetListingReply(int page, std::string body);  // sent verbatim instead of the JSON
  void RepeatPage(int page);                         // page + 1 brings page's names again
  void InjectName(int page, std::size_t position, std::string name);

  // Availability: the key of a name is label + "." + suffix as the request carries them.
  static bool IsAvailable(std::string_view label, std::string_view suffix);
  void SetAvailabilityReply(std::string key, std::string body);

  // Filing: the title the client should cut from the page for `name` (UTF-8), empty when the
  // page must not count as filed.
  static std::string ExpectedTitle(std::string_view name);
  static std::string FilingPage(std::string_view name);
  void SetFilingReply(std::string name, std::string body);

  // Keys: the page number in decimal for the listing, label.suffix, the name for filing.
  void SetFault(Endpoint endpoint, std::string key, Fault fault);
  void SetLatency(Endpoint endpoint, std::chrono::milliseconds latency);
  // While an endpoint is held its requests come in and are counted, but no reply leaves until it
  // is released or the fakes stop.
  void Hold(Endpoint endpoint, bool held);
  void SetFailureRate(Endpoint endpoint, double rate);
  // The next `times` replies for `key` (every one when `times` is below 0) come with `status`,
  // and with a Retry-After header when `retryAfter` is not empty; the body stays what it would
  // have been.
  void SetStatus(Endpoint endpoint, std::string key, int status, std::string retryAfter = "",
                 int times = -1);
  // Replies for `key` are a 302 to `location` instead, from then on.
  void SetRedirect(Endpoint endpoint, std::string key, std::string location);
  // The same for every request that comes from `address` (a proxy that leaves from its own
  // loopback address), whatever its key; it goes before a key's own status.
  void SetStatusFrom(Endpoint endpoint, std::string address, int status,
                     std::string retryAfter = "", int times = -1);
  // Requests for `key` get no reply until ReleaseKey(endpoint, key) or the fakes stop.
  void HoldKey(Endpoint endpoint, std::string key);
  void ReleaseKey(Endpoint endpoint, std::string key);
  bool Fails(Endpoint endpoint, std::string_view key) const;  // by the failure rate

  std::size_t requests(Endpoint endpoint) const;
  std::size_t inFlight() const { return inFlight_.load(); }
  std::size_t maxInFlight() const { return maxInFlight_.load(); }
  void ResetCounters();
  // The first requests of each endpoint (up to a bound), oldest first.
  std::vector<ReceivedRequest> received(Endpoint endpoint) const;

 private:
  struct Knobs;
  struct Reply;
  Reply Listing(const httplib::Request& request);
  Reply Availability(const httplib::Request& request);
  Reply Filing(const httplib::Request& request);
  std::vector<std::string> EffectivePage(int page, int length, int depth) const;
  const std::vector<std::string>& Names(int length) const;

  FakeEndpointsOptions options_;
  std::unique_ptr<Knobs> knobs_;
  std::unique_ptr<TestServer> server_;
  std::atomic<std::size_t> counts_[3] = {};
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::size_t> maxInFlight_{0};
  mutable std::mutex namesMutex_;
  mutable std::map<int, std::vector<std::string>> names_;
};

}  // namespace dh
