#include "demo/fake_rdap.h"

#include <cstdint>

#include "demo/fake_endpoints.h"
#include "demo/test_server.h"

namespace dh {
namespace {

struct Canned {
  int status = 200;
  std::string body;
  std::string headers;
};

struct Burst {
  int status = 0;
  std::string retryAfter;
  int times = 0;
};

std::string Lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

constexpr char kNotFound[] =
    R"({"rdapConformance":["rdap_level_0"],"errorCode":404,"title":"Not Found",)"
    R"("description":["The domain you are looking for was not found."]})";

void AddHeaders(httplib::Response& response, const std::string& lines) {
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      response.set_header(line.substr(0, colon), line.substr(value));
    }
    start = end + 2;
  }
}

}  // namespace

struct FakeRdap::Knobs {
  std::mutex mutex;
  std::string bootstrap;
  Burst bootstrapBurst;
  std::map<std::string, Canned, std::less<>> replies;
  std::map<std::string, Burst, std::less<>> bursts;
  std::map<std::string, bool, std::less<>> referrals;
  std::map<std::string, std::size_t, std::less<>> counts;
  std::map<std::string, httplib::Headers, std::less<>> lastHeaders;
};

FakeRdap::FakeRdap(CertKind cert) : knobs_(std::make_unique<Knobs>()) {
  server_ = std::make_unique<TestServer>(cert);
  knobs_->bootstrap = DefaultBootstrap();
  Knobs* knobs = knobs_.get();
  server_->Get(kBootstrapPath, [this, knobs](const httplib::Request& q, httplib::Response& r) {
    ++bootstrapRequests_;
    std::lock_guard lock(knobs->mutex);
    knobs->lastHeaders[""] = q.headers;
    if (knobs->bootstrapBurst.times != 0) {
      if (knobs->bootstrapBurst.times > 0) --knobs->bootstrapBurst.times;
      r.status = knobs->bootstrapBurst.status;
      return;
    }
    r.set_content(knobs->bootstrap, "application/json");
  });
  server_->Get("/(rdap|referral)/domain/(.+)", [this, knobs](const httplib::Request& q,
                                                             httplib::Response& r) {
    const bool atBase = q.path.starts_with(kBase);
    const std::string name = Lower(q.path.substr(q.path.find("/domain/") + 8));
    std::lock_guard lock(knobs->mutex);
    ++knobs->counts[name];
    knobs->lastHeaders[name] = q.headers;
    if (atBase && knobs->referrals.count(name) != 0) {
      r.status = 302;
      r.set_header("Location", url(std::string(kReferral) + "domain/" + name));
      return;
    }
    if (auto burst = knobs->bursts.find(name);
        burst != knobs->bursts.end() && burst->second.times) {
      --burst->second.times;
      r.status = burst->second.status;
      if (!burst->second.retryAfter.empty()) r.set_header("Retry-After", burst->second.retryAfter);
      r.set_content(R"({"errorCode":)" + std::to_string(r.status) + R"(,"title":"Too Many"})",
                    "application/rdap+json");
      return;
    }
    if (auto canned = knobs->replies.find(name); canned != knobs->replies.end()) {
      r.status = canned->second.status;
      AddHeaders(r, canned->second.headers);
      r.set_content(canned->second.body, r.has_header("Content-Type")
                                             ? r.get_header_value("Content-Type").c_str()
                                             : "application/rdap+json");
      return;
    }
    if (IsFree(name)) {
      r.status = 404;
      r.set_content(kNotFound, "application/rdap+json");
    } else {
      r.set_content(DomainObject(name), "application/rdap+json");
    }
  });
}

FakeRdap::~FakeRdap() = default;

bool FakeRdap::valid() const {
  return server_ && server_->valid();
}

std::string FakeRdap::url(std::string_view path) const {
  return server_->url(path);
}

const std::string& FakeRdap::caFile() const {
  return server_->caFile();
}

std::string FakeRdap::DefaultBootstrap() const {
  return R"({"version":"1.0","publication":"2026-12-01T00:00:00Z","description":)"
         R"("RDAP bootstrap file for Domain Name System registrations","services":[)"
         R"([["com","net"],[")" +
         url(kBase) + R"("]],[["org","xn--fiqs8s"],[")" + url(kBase) + R"("]]]})";
}

void FakeRdap::SetBootstrap(std::string body) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->bootstrap = std::move(body);
}

void FakeRdap::SetBootstrapStatus(int status, int times) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->bootstrapBurst = {.status = status, .times = times};
}

bool FakeRdap::IsFree(std::string_view asciiName) {
  const auto dot = asciiName.find('.');
  if (dot == std::string_view::npos) return false;
  return FakeEndpoints::IsAvailable(asciiName.substr(0, dot), asciiName.substr(dot + 1));
}

std::string FakeRdap::Expiry(std::string_view asciiName) {
  std::uint32_t hash = 2166136261u;
  for (char c : asciiName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  const unsigned month = 1 + hash % 12;
  const unsigned day = 1 + (hash / 12) % 28;
  char text[32];
  std::snprintf(text, sizeof text, "2027-%02u-%02uT04:00:00Z", month, day);
  return text;
}

std::string FakeRdap::DomainObject(std::string_view asciiName) {
  const std::string upper = Upper(asciiName);
  const std::string expiry = Expiry(asciiName);
  return R"({"objectClassName":"domain","handle":"1234567_DOMAIN_COM-VRSN","ldhName":")" + upper +
         R"(","links":[{"value":"https://rdap.example/domain/)" + upper +
         R"(","rel":"self","href":"https://rdap.example/domain/)" + upper +
         R"(","type":"application/rdap+json"}],)"
         R"("status":["client delete prohibited","client transfer prohibited"],)"
         R"("entities":[{"objectClassName":"entity","handle":"292","roles":["registrar"],)"
         R"("publicIds":[{"type":"IANA Registrar ID","identifier":"292"}],)"
         R"("vcardArray":["vcard",[["version",{},"text","4.0"],["fn",{},"text",")" +
         std::string(kRegistrar) +
         R"("]]],"entities":[{"objectClassName":"entity","roles":["abuse"],)"
         R"("vcardArray":["vcard",[["version",{},"text","4.0"],["fn",{},"text","Abuse"]]]}]}],)"
         R"("events":[{"eventAction":"registration","eventDate":"1997-09-15T04:00:00Z"},)"
         R"({"eventAction":"expiration","eventDate":")" +
         expiry +
         R"("},{"eventAction":"last update of RDAP database","eventDate":"2026-12-13T00:00:00Z"}],)"
         R"("secureDNS":{"delegationSigned":false},)"
         R"("nameservers":[{"objectClassName":"nameserver","ldhName":"NS1.EXAMPLE.NET"}],)"
         R"("rdapConformance":["rdap_level_0","icann_rdap_technical_implementation_guide_1",)"
         R"("icann_rdap_response_profile_1"],)"
         R"("notices":[{"title":"Terms of Use","description":["Service subject to Terms of Use."],)"
         R"("links":[{"href":"https://www.example/terms","type":"text/html"}]}]})";
}

void FakeRdap::SetReply(std::string asciiName, int status, std::string body, std::string headers) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->replies[Lower(asciiName)] = {status, std::move(body), std::move(headers)};
}

void FakeRdap::SetStatus(std::string asciiName, int status, std::string retryAfter, int times) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->bursts[Lower(asciiName)] = {status, std::move(retryAfter), times};
}

void FakeRdap::SetReferral(std::string asciiName) {
  std::lock_guard lock(knobs_->mutex);
  knobs_->referrals[Lower(asciiName)] = true;
}

std::size_t FakeRdap::requests(std::string_view asciiName) const {
  std::lock_guard lock(knobs_->mutex);
  const auto found = knobs_->counts.find(Lower(asciiName));
  return found == knobs_->counts.end() ? 0 : found->second;
}

std::string FakeRdap::LastHeader(std::string_view asciiName, std::string_view header) const {
  std::lock_guard lock(knobs_->mutex);
  const auto found = knobs_->lastHeaders.find(Lower(asciiName));
  if (found == knobs_->lastHeaders.end()) return "";
  const auto value = found->second.find(std::string(header));
  return value == found->second.end() ? "" : value->second;
}

}  // namespace dh
