/*
 * Checks that two RandomToken calls differ and that each result is nonempty text that strtod reads
 * completely as a number from 0 up to but not including 1.
 */
#include "json/random_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace dh {
namespace {

TEST(RandomToken, GivesFreshFractionsBelowOne) {
  const std::string first = RandomToken();
  const std::string second = RandomToken();
  EXPECT_NE(first, second);
  for (const std::string& token : {first, second}) {
    ASSERT_FALSE(token.empty());
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    EXPECT_EQ(*end, '\0') << token;
    EXPECT_GE(value, 0.0);
    EXPECT_LT(value, 1.0);
  }
}

}  // namespace
}  // namespace dh
