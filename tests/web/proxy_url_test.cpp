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

TEST(ProxyUrlTest, AnErrorNeverRepeatsThePassword) {
  for (const char* text : {"ftp://u:hunter2@127.0.0.1:21", "http://u:hunter2@127.0.0.1:1/x",
                           "http://u:hunter2@127.0.0.1:1 x", "http://u:hunter2@"}) {
    std::string error;
    EXPECT_FALSE(ParseProxyUrl(text, nullptr, &error)) << text;
    EXPECT_THAT(error, testing::Not(testing::HasSubstr("hunter2"))) << text;
  }
}

}  // namespace
}  // namespace dh
