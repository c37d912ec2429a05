#include "shell/progress_bar.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "shell/memory_toolkit.h"

namespace dh {
namespace {

using Kind = DrawOp::Kind;

struct BarCase {
  const char* what;
  int total;
  int current;
  std::optional<int> barRight;  // x2 of the bar; none: no bar drawn
  std::string text;
};

class DrawProgressBarTest : public testing::TestWithParam<BarCase> {};

TEST_P(DrawProgressBarTest, PaintsTheBarAndItsText) {
  const BarCase& row = GetParam();
  MemoryToolkit toolkit;
  DrawProgressBar(toolkit, Control::Panel1, row.total, row.current, 65280);
  const std::vector<DrawOp> drawing = toolkit.PanelDrawing();

  ASSERT_GE(drawing.size(), 4u);
  EXPECT_EQ(drawing[0].kind, Kind::Clear);
  EXPECT_EQ(drawing[1].kind, Kind::AutoRedraw);
  EXPECT_TRUE(drawing[1].on);
  EXPECT_EQ(drawing[2].kind, Kind::Brush);
  EXPECT_EQ(drawing[2].colour, 65280u);
  std::size_t next = 3;
  if (row.barRight) {
    ASSERT_EQ(drawing[next].kind, Kind::Rectangle);
    // From the pen width across the full height (y2 = truncate(24 / 100) = 0).
    EXPECT_EQ(drawing[next].x1, 1);
    EXPECT_EQ(drawing[next].y1, 24);
    EXPECT_EQ(drawing[next].x2, *row.barRight);
    EXPECT_EQ(drawing[next].y2, 0);
    ++next;
  }
  ASSERT_EQ(drawing.size(), next + 1);
  EXPECT_EQ(drawing[next].kind, Kind::Text);
  EXPECT_EQ(drawing[next].x1, 328);  // truncate(736 / 2 - 40)
  EXPECT_EQ(drawing[next].y1, 4);
  EXPECT_EQ(drawing[next].text, row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, DrawProgressBarTest,
    testing::Values(
        // 0.29 * 100 falls just under 29 in double precision.
        BarCase{"just_under_a_whole_percent", 100, 29, 213, "29 / 100  28%"},
        BarCase{"quarter", 1000, 250, 184, "250 / 1000  25%"},
        BarCase{"thinner_than_a_pixel", 1000, 1, 0, "1 / 1000  0%"},
        BarCase{"done", 1000, 1000, 736, "1000 / 1000  100%"},
        BarCase{"beyond_the_total", 1000, 1500, 1104, "1500 / 1000  150%"},
        // Far beyond: the bar's end is held at the largest coordinate instead of overflowing.
        BarCase{"far_beyond_the_total", 1, INT_MAX, INT_MAX, "2147483647 / 1  214748364700%"},
        BarCase{"no_total", 0, 5, std::nullopt, "5 / 0"},
        BarCase{"negative_total", -3, 1, std::nullopt, "1 / -3"}),
    [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace dh
