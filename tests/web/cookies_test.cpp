#include "web/cookies.h"

#include <gtest/gtest.h>

#include <string>

namespace dh {
namespace {

TEST(ReplyCookiesTest, Table) {
  struct Row {
    std::string headers, expected;
  };
  const Row rows[] = {
      {"", ""},
      {"Content-Type: text/html\r\nServer: x\r\n", ""},
      {"Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n", "a=1; b=2"},
      {"set-cookie: x=1\r\nSET-COOKIE: y=2\r\n", ""},  // the name must match exactly
      {"Set-Cookie:c=3\r\n", ""},                      // the name must be followed by ": "
      {"X-Set: Set-Cookie: z=1\r\n", ""},
      {"Set-Cookie: c=3  \r\n", "c=3"},  // no ";": the whole value, trimmed
      {"Set-Cookie: a=1\r\nSet-Cookie: a=1\r\nSet-Cookie: a=deleted\r\n", "a=1; a=1; a=deleted"},
      {"Set-Cookie: ; path=/\r\nSet-Cookie: b=2", "; b=2"},  // an empty pair still counts
      {"Set-Cookie: k=v=w; HttpOnly\r\n", "k=v=w"},
  };
  for (const Row& r : rows) EXPECT_EQ(ReplyCookies(r.headers), r.expected) << r.headers;
}

TEST(MergeCookiesTest, Table) {
  struct Row {
    std::string cookies, reply, expected;
  };
  const Row rows[] = {
      {"a=1; b=2", "b=3; c=4", "b=3; c=4; a=1"},
      {"a=1", "a=deleted", ""},
      {"a=1; a=2", "", "a=1"},
      {"a=1;", "b=2", "b=2; a=1"},  // a final ";" reads as "; "
      {"  a=1  ", "", "a=1"},
      {"", "a=1; a=1", "a=1"},       // the same item twice comes out once
      {"", "a=1; a=2", "a=1; a=2"},  // same name, other value: both stay
      {"x=dele", "", "x=dele"},      // too short to be a deleted cookie
      {"=deleted", "", ""},
      {"a=1", "b=DELETED", "b=DELETED; a=1"},  // case counts
      {"", "", ""},
  };
  for (const Row& r : rows) {
    std::string cookies = r.cookies;
    EXPECT_EQ(MergeCookies(cookies, r.reply), r.expected) << r.cookies << " + " << r.reply;
    EXPECT_EQ(cookies, r.expected);
  }
}

TEST(CookieNameTest, Table) {
  const std::pair<std::string, std::string> rows[] = {
      {"a=1", "a"}, {" a =1", "a"}, {"flag", "flag"}, {"=v", ""}, {"", ""}, {"k=v=w", "k"}};
  for (const auto& [item, name] : rows) EXPECT_EQ(CookieName(item), name) << item;
}

TEST(HasCookieNameTest, ComparesNamesExactly) {
  EXPECT_FALSE(HasCookieName({}, ""));
  EXPECT_TRUE(HasCookieName({"x=1", " a = 2"}, "a"));
  EXPECT_FALSE(HasCookieName({"A=1"}, "a"));
}

TEST(RemoveDuplicateItemsTest, Table) {
  struct Row {
    std::string source, separator, expected;
  };
  const Row rows[] = {
      {"", "; ", ""},
      {"a; b; a; c; b", "; ", "a; b; c"},
      {"a; ; ; b", "; ", "a; ; b"},  // empty items count too
      {"a,b,a,", ",", "a,b"},
      {"a=1; A=1", "; ", "a=1; A=1"},
  };
  for (const Row& r : rows) EXPECT_EQ(RemoveDuplicateItems(r.source, r.separator), r.expected);
}

}  // namespace
}  // namespace dh
