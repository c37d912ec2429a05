#pragma once
// A loopback RDAP service and its bootstrap, shaped as a gTLD registry answers: a domain object
// with status, events, the registrar entity and notices for a taken name, an error object with
// 404 for a free one. Which names are free agrees with the fake reseller's availability check.
// Knobs give the replies a registry may also send: 429 with Retry-After, a referral to another
// base, an HTML page, any status or body.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "demo/certificates.h"

namespace dh {

class TestServer;

class FakeRdap {
 public:
  static constexpr const char* kBase = "/rdap/";          // what the bootstrap names
  static constexpr const char* kReferral = "/referral/";  // where a referral leads
  static constexpr const char* kBootstrapPath = "/bootstrap/dns.json";
  static constexpr const char* kRegistrar = "Example Registrar, Inc.";

  explicit FakeRdap(CertKind cert = CertKind::Trusted);
  ~FakeRdap();
  FakeRdap(const FakeRdap&) = delete;
  FakeRdap& operator=(const FakeRdap&) = delete;

  bool valid() const;
  std::string url(std::string_view path) const;
  std::string bootstrapUrl() const { return url(kBootstrapPath); }
  const std::string& caFile() const;

  // The bootstrap served: by default com, net, org and xn--fiqs8s (.中国 is left out on purpose,
  // as is cn) at this service's https base.
  std::string DefaultBootstrap() const;
  void SetBootstrap(std::string body);
  // The next `times` bootstrap requests (every one below 0) answer with `status` and no body.
  void SetBootstrapStatus(int status, int times = -1);

  // The domain object a taken `asciiName` gets, with the expiry date of the name.
  static std::string DomainObject(std::string_view asciiName);
  static std::string Expiry(std::string_view asciiName);  // "2027-03-14T04:00:00Z"
  static bool IsFree(std::string_view asciiName);

  // Replies for `asciiName` from then on (headers as "Name: value" lines).
  void SetReply(std::string asciiName, int status, std::string body, std::string headers = "");
  // The next `times` replies for `asciiName` are `status` with this Retry-After, then the usual.
  void SetStatus(std::string asciiName, int status, std::string retryAfter, int times);
  // A 302 from the bootstrap's base to the referral base, which answers as usual.
  void SetReferral(std::string asciiName);

  std::size_t requests(std::string_view asciiName) const;
  std::size_t bootstrapRequests() const { return bootstrapRequests_.load(); }
  // The header lines of the latest request of `asciiName` or of the bootstrap (""), by name.
  std::string LastHeader(std::string_view asciiName, std::string_view header) const;

 private:
  struct Knobs;
  std::unique_ptr<Knobs> knobs_;
  std::unique_ptr<TestServer> server_;
  std::atomic<std::size_t> bootstrapRequests_{0};
};

}  // namespace dh
