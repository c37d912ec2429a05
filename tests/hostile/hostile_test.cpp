// The three jobs against endpoints that misbehave on purpose. Each row is one server behaviour;
// every row runs the collector, the availability check (sixteen workers at once) and the filing
// check side by side on in-memory toolkits, against one loopback server that answers most
// requests well and the hostile ones with the row's behaviour. Every row must end, keep what the
// well-formed replies brought, count each failed request, and keep memory bounded.

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demo/temp_file.h"
#include "demo/test_server.h"
#include "pipeline/jobs.h"
#include "shell/memory_toolkit.h"
#include "support/raw_tls_server.h"
#include "util/text.h"
#include "web/web_request.h"

namespace dh {
namespace {

using namespace std::chrono_literals;

// Every time-out shrinks tenfold (15 s becomes 1.5 s, the filing search's 5 s half a second), so
// a row that waits one out takes seconds, not minutes.
constexpr auto kRequestTimeout = 1500ms;
constexpr auto kFilingTimeout = 500ms;
// Only tells a hang from slowness: the slowest row needs about a tenth of it.
constexpr auto kWatchdog = 120s;
constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kBodyCap = WebSettings{}.maxBodyBytes;

// The sanitizers' own bookkeeping (shadow memory, the quarantine of freed blocks) grows with the
// memory in use; their builds get room for it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t MemoryBoundMiB(std::size_t plain) {
  return 3 * plain + 256;
}
#else
constexpr std::size_t MemoryBoundMiB(std::size_t plain) {
  return plain;
}
#endif

enum class Endpoint { Listing, Availability, Filing };

// Jobs, as bits, for what a row expects of each.
constexpr unsigned kCollector = 1, kAvailability = 2, kFiling = 4, kEveryJob = 7;

// ---- what the well-formed replies carry ----

std::vector<std::string> PageNames(int page, int count = 20) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pg%dn%02d.com", page, i);
    names.emplace_back(name);
  }
  return names;
}

std::string ListingJson(const std::vector<std::string>& names) {
  std::string body = "{\"code\":200,\"msg\":\"ok\",\"data\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    body += (i ? ",{\"Fulldomain\":\"" : "{\"Fulldomain\":\"") + names[i] + "\"}";
  }
  return body + "]}";
}

std::string FilingPage(std::string_view title) {
  return "<html><a href=\"/x\" class=\"ranking-wzBaxhs link-click\" title=\"" + std::string(title) +
         "\">x</a> onclick=\"common.stopPropagation(event)\"</html>";
}

// Availability: of twenty names every fifth is answered well, the other sixteen are hostile, so
// the first sixteen workers hold the good ones beside the hostile ones and sixteen hostile
// requests are in flight at once after them.
constexpr int kAvailabilityNames = 20;
std::string AvailabilityName(int i) {
  return (i % 5 == 0 ? "good" : "bad") + std::to_string(i) + ".com";
}

// Filing: one hostile name between two good ones; the collector's page 2 is hostile.
const std::vector<std::string> kFilingNames = {"goodf1.com", "badf1.com", "goodf2.com"};
constexpr char kPayloadTitle[] = "T badf1.com";

std::string ReplyHead(std::size_t length, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n" + std::string(extra) + "\r\n";
}

// ---- the request as the server sees it ----

struct Incoming {
  Endpoint endpoint = Endpoint::Listing;
  std::string target;
  bool hostile = false;
  int page = 0;      // the listing's page
  std::string name;  // availability: the label; filing: the name
};

// Redirects of hostile requests carry this mark so the hops stay hostile.
constexpr std::string_view kHostileMark = "hostile=1";

Incoming Classify(const RawConnection& c) {
  Incoming in;
  const std::string_view head = c.head();
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t from = line.find(' ') + 1;
  in.target = std::string(line.substr(from, line.rfind(' ') - from));
  const bool marked = in.target.find(kHostileMark) != std::string::npos;
  if (in.target.starts_with("/ajax/")) {
    in.endpoint = Endpoint::Listing;
    in.page = ReadInteger(TextBetween(std::string(c.body()), "pageIndex=", "&"));
    in.hostile = marked || in.page == 2;
  } else if (in.target.starts_with("/shop/")) {
    in.endpoint = Endpoint::Availability;
    in.name = TextBetween(in.target, "domain_names%5B%5D=", "&");
    in.hostile = marked || in.name.starts_with("bad");
  } else {
    in.endpoint = Endpoint::Filing;
    in.name = TextBefore(in.target.substr(8), "?", 0);  // after "/search/"
    if (in.name.empty()) in.name = in.target.substr(8);
    in.hostile = marked || in.name.starts_with("bad");
  }
  return in;
}

// What a hostile request would have got had the endpoint behaved: a fault that let it through
// shows up as names, a hit or a title that must not be there.
std::string Payload(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::Listing:
      return ListingJson(PageNames(2));
    case Endpoint::Availability:
      return "{\"status\":\"available\"}";
    case Endpoint::Filing:
      return FilingPage(kPayloadTitle);
  }
  return {};
}

std::string GoodReply(const Incoming& in) {
  switch (in.endpoint) {
    case Endpoint::Listing:
      if (in.page == 1 || in.page == 3) return ListingJson(PageNames(in.page));
      if (in.page == 2) return Payload(Endpoint::Listing);
      return ListingJson({});
    case Endpoint::Availability:
      return "{\"status\":\"available\"}";
    case Endpoint::Filing:
      return FilingPage("T " + in.name);
  }
  return {};
}

void WriteReply(RawConnection& c, std::string_view body, std::string_view extra = "") {
  c.Write(ReplyHead(body.size(), extra));
  c.Write(body);
}

// ---- compression for the encoding rows ----

std::string Gzip(std::string_view in) {
  z_stream z{};
  std::string out(in.size() + 128, '\0');
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Brotli(std::string_view in) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

// ---- rows ----

struct Hostile {
  const Incoming& in;
  const std::string& body;  // the row's content for this endpoint
  std::string plainBase;    // "http://127.0.0.1:PORT" of a plain server that answers well
  std::string localFile;    // a file on this machine holding what a hit needs
};

using Behaviour = std::function<void(RawConnection&, const Hostile&)>;

// What the jobs must make of the hostile requests; the good ones are always kept.
struct Expect {
  unsigned failed = 0;               // jobs whose hostile requests count as failed ones
  bool listedFree = false;           // the hostile availability names are listed as free
  std::vector<std::string> page2;    // names the collector takes from the hostile page
  std::optional<std::string> title;  // badf1.com's title in the filing list; none: not listed
};

const Expect kFailed{.failed = kEveryJob};
const Expect kIgnored{};  // a reply came but brings nothing
const Expect kTaken{.listedFree = true, .page2 = PageNames(2), .title = kPayloadTitle};

struct Row {
  const char* name;
  Behaviour behaviour;
  Expect expect;
  // The hostile content per endpoint; the well-formed payload when not given.
  std::function<std::string(Endpoint)> content = Payload;
  CertKind cert = CertKind::Trusted;  // a faulty kind refuses the whole server
  bool insecure = false;
  bool refused = false;              // nothing of the server comes through: the TLS is refused
  std::size_t memoryBoundMiB = 192;  // peak RSS growth over the row
  bool silent = false;  // the port listens but no connection is ever taken up: no TLS, no reply
};

// A port whose connections the kernel completes but nobody ever reads or answers.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

Behaviour Answer(std::string extraHeaders = "") {
  return
      [extraHeaders](RawConnection& c, const Hostile& h) { WriteReply(c, h.body, extraHeaders); };
}

Behaviour ErrorStatus(std::string status, std::string extra = "") {
  return [status, extra](RawConnection& c, const Hostile& h) {
    c.Write("HTTP/1.1 " + status +
            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
            std::to_string(h.body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + h.body);
  };
}

Behaviour Redirect(std::function<std::string(const Hostile&)> location) {
  // The redirect's own body is the payload: a client that stopped at the refused hop and took
  // that body would list it.
  return [location](RawConnection& c, const Hostile& h) {
    c.Write("HTTP/1.1 302 Found\r\nLocation: " + location(h) + "\r\nContent-Length: " +
            std::to_string(h.body.size()) + "\r\nConnection: close\r\n\r\n" + h.body);
  };
}

std::string Marked(const std::string& target) {
  if (target.find(kHostileMark) != std::string::npos) return target;
  return target + (target.find('?') == std::string::npos ? "?" : "&") + std::string(kHostileMark);
}

Behaviour Compressed(std::string encoding, std::function<std::string(std::string_view)> encode) {
  return [encoding, encode](RawConnection& c, const Hostile& h) {
    WriteReply(c, encode(h.body), "Content-Encoding: " + encoding + "\r\n");
  };
}

std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// 50 MB of well-formed listing JSON: many names, then padding inside a string.
const std::string& FiftyMegabytesOfJson() {
  static const std::string json = [] {
    std::string body = "{\"code\":200,\"data\":[";
    for (const std::string& name : PageNames(2)) body += "{\"Fulldomain\":\"" + name + "\"},";
    body += "{\"Fulldomain\":\"padding.com\",\"pad\":\"";
    body.append(50'000'000, 'x');
    return body + "\"}]}";
  }();
  return json;
}

std::string FiveMegabyteTitle() {
  return std::string(5'000'000, 'T');
}

std::vector<Row> Rows() {
  const std::size_t bigBodies = 18 * 2 * kBodyCap / kMiB + 256;  // 18 requests at the cap at once
  return {
      // ---- the connection ----
      {"AcceptedAndNeverAnswered", Answer(), kFailed, Payload, CertKind::Trusted, false, true, 192,
       true},
      {"RequestReadAndNeverAnswered", [](RawConnection& c, const Hostile&) { c.WaitForStop(1h); },
       kFailed},
      {"OneBytePerSecond",
       [](RawConnection& c, const Hostile& h) {
         const std::string reply = ReplyHead(h.body.size()) + h.body;
         for (char byte : reply) {
           if (!c.Write(std::string_view(&byte, 1)) || c.WaitForStop(1s)) return;
         }
       },
       kFailed},
      {"EndlessBodyWithoutLength",
       [](RawConnection& c, const Hostile& h) {
         c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + h.body);
         const std::string chunk(64 * 1024, ' ');
         while (c.Write(chunk)) {
         }
       },
       kFailed, Payload, CertKind::Trusted, false, false, bigBodies},
      {"ALengthOfTenGigabytes",
       [](RawConnection& c, const Hostile& h) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\nConnection: close\r\n\r\n" +
                 h.body);
         c.WaitForStop(1h);
       },
       kFailed},
      {"ABodyShorterThanItsLengthThenClose",
       [](RawConnection& c, const Hostile& h) { c.Write(ReplyHead(h.body.size() + 100) + h.body); },
       kFailed},
      {"ResetMidBody",
       [](RawConnection& c, const Hostile& h) {
         c.Write(ReplyHead(h.body.size() + 1000) + h.body);
         std::this_thread::sleep_for(50ms);
         c.Reset();
       },
       kFailed},
      {"CloseWithNoReply", [](RawConnection&, const Hostile&) {}, kFailed},
      {"CutWithNoReplyAndNoTlsGoodbye", [](RawConnection& c, const Hostile&) { c.Close(); },
       kFailed},
      // ---- the head ----
      // Well-formed lines pass however many; one line past curl's 100 KB, a zero byte or a head
      // without end fails the request.
      {"ThreeHundredKilobytesOfHeaders",
       [](RawConnection& c, const Hostile& h) {
         std::string extra;
         for (int i = 0; i < 300; ++i)
           extra += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
         WriteReply(c, h.body, extra);
       },
       kTaken},
      {"EndlessHeaders",
       [](RawConnection& c, const Hostile&) {
         c.Write("HTTP/1.1 200 OK\r\n");
         const std::string lines = [] {
           std::string text;
           for (int i = 0; i < 64; ++i) text += "X-Filler: " + std::string(1000, 'a') + "\r\n";
           return text;
         }();
         while (c.Write(lines)) {
         }
       },
       kFailed, Payload, CertKind::Trusted, false, false, bigBodies},
      {"OneHeaderOfThreeHundredKilobytes",
       Answer("X-Filler: " + std::string(300 * 1024, 'a') + "\r\n"), kFailed},
      {"AHeaderWithANul", Answer(std::string("X-Odd: a\0b\r\n", 12)), kFailed},
      {"AHeaderEndedByABareLf", Answer("X-Odd: a\nX-Next: b\r\n"), kTaken},
      // ---- error statuses: the payload rides on them, and none of it may pass for an answer ----
      {"AServiceUnavailablePage", ErrorStatus("503 Service Temporarily Unavailable"), kFailed,
       [](Endpoint e) {
         return e == Endpoint::Availability
                    ? std::string("<h1>Service Temporarily Unavailable</h1>")
                    : Payload(e);
       }},
      {"TooManyRequestsWithRetryAfter", ErrorStatus("429 Too Many Requests", "Retry-After: 1\r\n"),
       kFailed},
      {"ForbiddenWithTheFullPayload", ErrorStatus("403 Forbidden"), kFailed},
      // ---- redirects ----
      {"ARedirectLoop", Redirect([](const Hostile& h) { return Marked(h.in.target); }), kFailed},
      {"ARedirectToFile", Redirect([](const Hostile& h) { return "file://" + h.localFile; }),
       kFailed},
      {"ARedirectToFtp",
       Redirect([](const Hostile&) { return std::string("ftp://127.0.0.1:21/names"); }), kFailed},
      {"ARedirectFromHttpsToHttp",
       Redirect([](const Hostile& h) { return h.plainBase + Marked(h.in.target); }), kFailed},
      // ---- certificates: refused by default, taken when insecure ----
      {"ASelfSignedCertificate", Answer(), kFailed, Payload, CertKind::SelfSigned, false, true},
      {"ASelfSignedCertificateWhenInsecure", Answer(), kTaken, Payload, CertKind::SelfSigned, true},
      {"AnExpiredCertificate", Answer(), kFailed, Payload, CertKind::Expired, false, true},
      {"AnExpiredCertificateWhenInsecure", Answer(), kTaken, Payload, CertKind::Expired, true},
      {"AWrongHostCertificate", Answer(), kFailed, Payload, CertKind::WrongHost, false, true},
      {"AWrongHostCertificateWhenInsecure", Answer(), kTaken, Payload, CertKind::WrongHost, true},
      // ---- encodings nobody asked for: the bytes reach the job as they came ----
      {"GzipUnasked", Compressed("gzip", Gzip), kIgnored},
      {"GzipThenBrotliUnasked",
       Compressed("gzip, br", [](std::string_view s) { return Brotli(Gzip(s)); }), kIgnored},
      // ---- what the replies say ----
      {"AReplyThatIsCode", Answer(), kIgnored,
       [](Endpoint) {
         return std::string(
             "(function f(){ while(1){} })(); var data = [{Fulldomain: 'code.com'}];");
       }},
      {"AHundredThousandNestedArrays", Answer(), kIgnored,
       [](Endpoint) { return Nested(100'000); }},
      // Sent without a length, so only the cap on what has come in can stop it.
      {"FiftyMegabytesOfJson",
       [](RawConnection& c, const Hostile& h) {
         c.Write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         c.Write(h.body);
       },
       Expect{.failed = kCollector, .listedFree = true, .title = kPayloadTitle},
       [](Endpoint e) { return e == Endpoint::Listing ? FiftyMegabytesOfJson() : Payload(e); },
       CertKind::Trusted, false, false, 2 * kBodyCap / kMiB + 256},
      {"InvalidUtf8", Answer(),
       Expect{.listedFree = true, .page2 = {"bad?name.com", "pg2n01.com"}, .title = "?T?"},
       [](Endpoint e) {
         switch (e) {
           case Endpoint::Listing:
             return ListingJson({"bad\xFFname.com", "pg2n01.com"});
           case Endpoint::Availability:
             return std::string("\xC0\xFF available \xE4\xB8");
           case Endpoint::Filing:
             return FilingPage("\xFFT\xC3");
         }
         return std::string();
       }},
      {"AnEmoji", Answer(),
       Expect{.listedFree = true, .page2 = {"?.com", "pg2n02.com"}, .title = "? T"},
       [](Endpoint e) {
         switch (e) {
           case Endpoint::Listing:
             return ListingJson({"\xF0\x9F\x98\x80.com", "pg2n02.com"});
           case Endpoint::Availability:
             return std::string("\xF0\x9F\x98\x80 available");
           case Endpoint::Filing:
             return FilingPage("\xF0\x9F\x98\x80 T");
         }
         return std::string();
       }},
      // ---- filing pages ----
      {"AFilingPageWithTheStartMarkerAndNoEnd", Answer(),
       Expect{.listedFree = true, .page2 = PageNames(2)},
       [](Endpoint e) {
         return e == Endpoint::Filing
                    ? std::string(
                          "<a class=\"ranking-wzBaxhs link-click\" title=\"T badf1.com\">x</a>")
                    : Payload(e);
       }},
      {"AFilingPageWithTheEndBeforeTheStart", Answer(),
       Expect{.listedFree = true, .page2 = PageNames(2)},
       [](Endpoint e) {
         return e == Endpoint::Filing
                    ? std::string(
                          "common.stopPropagation(event) <a class=\"ranking-wzBaxhs "
                          "link-click\" title=\"T badf1.com\">x</a>")
                    : Payload(e);
       }},
      {"AFilingPageWithAFiveMegabyteTitle", Answer(),
       Expect{.listedFree = true, .page2 = PageNames(2), .title = FiveMegabyteTitle()},
       [](Endpoint e) {
         return e == Endpoint::Filing ? FilingPage(FiveMegabyteTitle()) : Payload(e);
       }},
  };
}

// ---- measuring ----

std::size_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field))
      return static_cast<std::size_t>(std::atoll(line.c_str() + std::strlen(field)));
  }
  return 0;
}

// Sets the peak back to the present, so VmHWM afterwards is this row's peak.
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Ends the process when the row has not ended within the bound: a hang must fail, not stall CI.
class Watchdog {
 public:
  explicit Watchdog(std::string what)
      : thread_([this, what = std::move(what)] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, kWatchdog, [this] { return finished_; })) {
            std::fprintf(stderr, "%s: still running after %lld s, taken for a hang\n", what.c_str(),
                         static_cast<long long>(kWatchdog.count()));
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

std::string Box(const std::vector<std::string>& names) {
  std::string box;
  for (const std::string& name : names) box += name + "\r\n";
  return box;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// One job's own window and state, so the three run side by side without sharing boxes.
struct OneJob {
  MemoryToolkit toolkit;
  SharedState state;
  JobContext context;
  explicit OneJob(const Settings& settings) : context{toolkit, state, settings} {}
  long long Failed(const std::atomic<JobRunPtr>& latest) const {
    const JobRunPtr run = latest.load();
    return run ? run->failures.Total() : -1;
  }
};

// CTest shows the row by its name rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class HostileEndpoint : public testing::TestWithParam<Row> {};

TEST_P(HostileEndpoint, JobsEndKeepWhatCameWellAndStayBounded) {
  const Row& row = GetParam();
  IgnoreSigpipe();

  std::map<Endpoint, std::string> content;
  for (Endpoint e : {Endpoint::Listing, Endpoint::Availability, Endpoint::Filing})
    content[e] = row.content(e);
  const TempFile localFile(Payload(Endpoint::Availability), "dh-hostile");
  // Where the downgrade row's redirect points: it would answer as the endpoint should.
  RawTlsServer plain(
      [](RawConnection& c) {
        const Incoming in = Classify(c);
        WriteReply(c, in.hostile ? Payload(in.endpoint) : GoodReply(in));
      },
      CertKind::None);
  const std::string plainBase = "http://127.0.0.1:" + std::to_string(plain.port());
  RawTlsServer server(
      [&](RawConnection& c) {
        const Incoming in = Classify(c);
        if (!in.hostile) return WriteReply(c, GoodReply(in));
        row.behaviour(c, Hostile{in, content.at(in.endpoint), plainBase, localFile.path()});
      },
      row.cert, 128);
  const SilentListener silent;
  ASSERT_TRUE(server.valid() && plain.valid() && silent.port() > 0);
  SetWebSettings({.caFile = server.caFile(), .insecure = row.insecure});

  const std::string host =
      "127.0.0.1:" + std::to_string(row.silent ? silent.port() : server.port());
  Settings hosts{host, host, host};
  hosts.Timings.requestTimeout = kRequestTimeout;
  hosts.Timings.filingTimeout = kFilingTimeout;
  std::vector<std::string> availabilityNames;
  for (int i = 0; i < kAvailabilityNames; ++i) availabilityNames.push_back(AvailabilityName(i));
  const std::vector<std::string> collected = [&] {
    std::vector<std::string> names = PageNames(1);
    if (row.refused) return std::vector<std::string>{};
    names.insert(names.end(), row.expect.page2.begin(), row.expect.page2.end());
    for (const std::string& name : PageNames(3)) names.push_back(name);
    return names;
  }();

  const std::size_t rssBefore = StatusKiB("VmRSS:");
  ResetPeakRss();
  const auto start = std::chrono::steady_clock::now();
  OneJob collector(hosts), availability(hosts), filing(hosts);
  {
    Watchdog watchdog(row.name);
    collector.toolkit.WriteText(Control::Edit2,
                                std::to_string(std::max<std::size_t>(collected.size(), 40)));
    collector.toolkit.StartWorker([&] { CollectExpiredDomains(collector.context); });
    availability.toolkit.WriteText(Control::Edit1, Box(availabilityNames));
    CheckAvailability(availability.context);
    filing.toolkit.WriteText(Control::Edit3, Box(kFilingNames));
    CheckFiling(filing.context);
    availability.toolkit.WaitForWorkers();
    collector.toolkit.WaitForWorkers();
    filing.toolkit.WaitForWorkers();
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t peakGrowthMiB =
      (StatusKiB("VmHWM:") - std::min(StatusKiB("VmHWM:"), rssBefore)) / 1024;
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("peak_rss_growth_mib", std::to_string(peakGrowthMiB));
  std::printf("%s: %.1f s, peak RSS growth %zu MiB\n", row.name, seconds, peakGrowthMiB);

  // Availability: the good names always, the hostile ones only when their reply says so.
  std::vector<std::string> free;
  for (const std::string& name : availabilityNames) {
    if (row.refused) break;
    if (name.starts_with("good") || row.expect.listedFree) free.push_back(name);
  }
  EXPECT_EQ(Sorted(SplitText(availability.toolkit.ReadText(Control::Edit3), "\r\n")), Sorted(free));
  const int hostileNames =
      row.refused ? kAvailabilityNames : kAvailabilityNames - kAvailabilityNames / 5;
  EXPECT_EQ(availability.Failed(availability.context.availabilityRun),
            row.expect.failed & kAvailability ? hostileNames : 0);
  EXPECT_EQ(availability.state.RunningCheckers.load(), 0);
  EXPECT_FALSE(availability.toolkit.IsDisabled(Control::Button2));

  // Filing, in list order.
  std::vector<std::string> filed;
  if (!row.refused) {
    filed.push_back("goodf1.com|T goodf1.com");
    if (row.expect.title) filed.push_back("badf1.com|" + *row.expect.title);
    filed.push_back("goodf2.com|T goodf2.com");
  }
  const std::vector<std::string> filedLines =
      SplitText(filing.toolkit.ReadText(Control::Edit4), "\r\n");
  EXPECT_TRUE(filedLines == filed)
      << "filing list of " << filedLines.size() << " lines, "
      << (filedLines.empty() ? std::string() : filedLines[0].substr(0, 80));
  EXPECT_EQ(filing.Failed(filing.context.filingRun),
            row.expect.failed & kFiling ? (row.refused ? 3 : 1) : 0);
  EXPECT_FALSE(filing.toolkit.IsDisabled(Control::Button3));

  // Collector: pages 1 and 3 around whatever page 2 brought; a refused server brings nothing,
  // and the collector gives up after five empty pages.
  EXPECT_EQ(SplitText(collector.toolkit.ReadText(Control::Edit1), "\r\n"), collected);
  EXPECT_EQ(collector.Failed(collector.context.collectorRun),
            row.expect.failed & kCollector ? (row.refused ? 5 : 1) : 0);
  EXPECT_FALSE(collector.toolkit.IsDisabled(Control::Button1));

  EXPECT_LE(peakGrowthMiB, MemoryBoundMiB(row.memoryBoundMiB));
  SetWebSettings({});
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileEndpoint, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dh
