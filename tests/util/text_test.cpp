#include "util/text.h"

#include <gtest/gtest.h>

namespace dh {
namespace {

TEST(TextBefore, CutsBeforeFirstMarker) {
  EXPECT_EQ(TextBefore("abc.def.com", "."), "abc");
  EXPECT_EQ(TextBefore("abc", "."), "");
  EXPECT_EQ(TextBefore("abc", ""), "");
}

}  // namespace
}  // namespace dh
