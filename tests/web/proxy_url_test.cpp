#include "web/proxy_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

struct ProxyUrlCase {
  std::string text;
  std::string url;  // empty: refused
  std::string user;
  std::string password;
};

TEST(ProxyUrlTest, SchemesAndPercentEncodedCredentials) {
  const ProxyUrlCase cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "", ""},
      {"http://proxy.example:3128/", "http://proxy.example:3128", "", ""},
      {"127.0.0.1:8080", "http://127.0.0.1:8080", "", ""},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080", "", ""},
      {"socks5h://localhost", "socks5h://localhost:1080", "", ""},
      {"SOCKS5H://localhost:9", "socks5h://localhost:9", "", ""},
      {"http://[::1]:3128", "http://[::1]:3128", "", ""},
      {"http://user:secret@127.0.0.1:8080", "http://127.0.0.1:8080", "user", "secret"},
      // A password may hold '@' and ':' once they are encoded; the user may hold ':' too.
      {"socks5://u%3Ax:p%40ss%3Aw%2F@127.0.0.1:1080", "socks5://127.0.0.1:1080", "u:x", "p@ss:w/"},
      {"http://user@127.0.0.1:8080", "http://127.0.0.1:8080", "user", ""},
      {"http://user:@127.0.0.1:8080", "http://127.0.0.1:8080", "user", ""},
      {"http://%E4%B8%AD:%E6%96%87@127.0.0.1:1", "http://127.0.0.1:1", "\xE4\xB8\xAD",
       "\xE6\x96\x87"},
      {"", "", "", ""},
      {"https://127.0.0.1:443", "", "", ""},
      {"socks4://127.0.0.1:1080", "", "", ""},
      {"ftp://127.0.0.1:21", "", "", ""},
      {"http://", "", "", ""},
      {"http://:secret@127.0.0.1:1", "", "", ""},
      {"http://127.0.0.1:8080/path", "", "", ""},
      {"http://127.0.0.1:99999", "", "", ""},
      {"http://127.0.0.1 :8080", "", "", ""},
      // As curl reads them: '_' in a host name, credentials without a scheme.
      {"http://my_proxy.lan:3128", "http://my_proxy.lan:3128", "", ""},
      {"u:p@proxy.lan:3128", "http://proxy.lan:3128", "u", "p"},
      {"http://u:p%25@h:1", "http://h:1", "u", "p%"},
      {"http://127.0.0.1:0", "", "", ""},
      {"http://u:p%ZZ@h:1", "", "", ""},
      {"http://u:p%4@h:1", "", "", ""},
      {"http://u:p@ss@h:1", "", "", ""},
  };
  for (const ProxyUrlCase& c : cases) {
    ProxyUrl proxy{.url = "stale", .user = "stale", .password = "stale"};
    std::string error;
    const bool parsed = ParseProxyUrl(c.text, &proxy, &error);
    EXPECT_EQ(parsed, !c.url.empty()) << c.text << ": " << error;
    if (parsed) {
      EXPECT_EQ(proxy.url, c.url) << c.text;
      EXPECT_EQ(proxy.user, c.user) << c.text;
      EXPECT_EQ(proxy.password, c.password) << c.text;
      EXPECT_EQ(error, "") << c.text;
    } else {
      EXPECT_THAT(error, testing::StartsWith("proxy: ")) << c.text;
      EXPECT_EQ(proxy.url, "stale") << c.text;
    }
  }
}

// libcurl refuses to decode these; the proxy is refused with the part named rather than sent
// with the part cut away.
TEST(ProxyUrlTest, ControlBytesAndBrokenEscapesNameThePart) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:p%0A@h:1", "proxy: the password holds an escaped control byte (%00-%1F or %7F)"},
      {"http://u:%00@h:1", "proxy: the password holds an escaped control byte (%00-%1F or %7F)"},
      {"socks5://u%7F:p@h:1", "proxy: the user holds an escaped control byte (%00-%1F or %7F)"},
      {"http://u%0d@h:1", "proxy: the user holds an escaped control byte (%00-%1F or %7F)"},
      {"http://u:p%G1@h:1",
       "proxy: the password holds a '%' that starts no %XX escape (write % "
       "as %25)"},
      {"http://u%:p@h:1", "proxy: the user holds a '%' that starts no %XX escape (write % as %25)"},
      {"http://u:s3cr@et@h:1",
       "proxy: the user and password must be percent-encoded (%40 for @, %3A for :)"},
  };
  for (const auto& [text, reason] : cases) {
    std::string error;
    EXPECT_FALSE(ParseProxyUrl(text, nullptr, &error)) << text;
    EXPECT_EQ(error, reason) << text;
  }
}

TEST(ProxyUrlTest, AnErrorNeverRepeatsThePassword) {
  for (const char* text : {"ftp://u:hunter2@127.0.0.1:21", "http://u:hunter2@127.0.0.1:1/x",
                           "http://u:hunter2@127.0.0.1:1 x", "http://u:hunter2@"}) {
    std::string error;
    EXPECT_FALSE(ParseProxyUrl(text, nullptr, &error)) << text;
    EXPECT_THAT(error, testing::Not(testing::HasSubstr("hunter2"))) << text;
  }
}

// One label for a proxy wherever it is named: two routes through one proxy with different users
// are told apart, and the password never shows.
TEST(ProxyUrlTest, OneLabelNamesAProxy) {
  struct Row {
    const char* url;
    const char* user;
    const char* label;
  };
  const Row rows[] = {
      {"http://proxy.lan:3128", "", "proxy.lan:3128"},
      {"HTTP://proxy.lan:3128", "ann", "ann@proxy.lan:3128"},
      {"socks5h://s.lan:1080", "bob", "socks5h://bob@s.lan:1080"},
      {"socks5://[::1]", "", "socks5://[::1]:1080"},
      {"127.0.0.1:8080", "", "127.0.0.1:8080"},
      {"http://h.lan", "", "h.lan:1080"},
  };
  for (const Row& row : rows) EXPECT_EQ(ProxyLabel(row.url, row.user), row.label) << row.url;
}

}  // namespace
}  // namespace dh
