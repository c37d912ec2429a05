#include "util/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace dh {
namespace {

constexpr double kDec9 = 46365;  // 2026-12-09 as an OLE date

double At(double day, int h, int m, double s) {
  return day + (h * 3600 + m * 60 + s) / 86400;
}

struct FormatCase {
  const char* name;
  double time;
  int style, part, hourMode;
  std::string expected;
};

class FormatDateTimeTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDateTimeTest, Formats) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatDateTime(c.time, c.style, c.part, c.hourMode), c.expected);
}

// Chinese pictures in code page 936: 年 C4EA, 月 D4C2, 日 C8D5, 时 CAB1, 分 B7D6, 秒 C3EB.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatDateTimeTest,
    ::testing::Values(
        FormatCase{"CollectorDate", At(kDec9, 12, 0, 0), 1, 1, 0, "2026-12-09"},
        FormatCase{"Full24", At(kDec9, 9, 5, 7), 1, 0, 2, "2026-12-09 09:05:07"},
        FormatCase{"Evening12", At(kDec9, 21, 5, 7), 1, 3, 1, "09:05:07"},
        FormatCase{"Evening24", At(kDec9, 21, 5, 7), 1, 3, 2, "21:05:07"},
        FormatCase{"Midnight12", At(kDec9, 0, 0, 0), 1, 3, 1, "12:00:00"},
        FormatCase{"Midnight24", At(kDec9, 0, 0, 0), 1, 3, 2, "00:00:00"},
        FormatCase{"Noon12", At(kDec9, 12, 0, 0), 1, 3, 1, "12:00:00"},
        FormatCase{"Noon24", At(kDec9, 12, 0, 0), 1, 3, 2, "12:00:00"},
        FormatCase{"CompactFourteenDigits", At(kDec9, 21, 5, 7), 3, 0, 2, "20261209210507"},
        FormatCase{"ChineseDateTrimmed", kDec9, 0, 1, 2,
                   "2026\xC4\xEA"
                   "12\xD4\xC2"
                   "09\xC8\xD5"},
        FormatCase{"ChineseFull", At(kDec9, 21, 5, 7), 0, 0, 2,
                   "2026\xC4\xEA"
                   "12\xD4\xC2"
                   "09\xC8\xD5 21\xCA\xB1"
                   "05\xB7\xD6"
                   "07\xC3\xEB"},
        FormatCase{"StyleSevenIsZero", At(kDec9, 21, 5, 7), 7, 4, 2,
                   "21\xCA\xB1"
                   "05\xB7\xD6"},
        FormatCase{"NegativeStyleIsZero", kDec9, -1, 2, 2,
                   "12\xD4\xC2"
                   "09\xC8\xD5"},
        FormatCase{"MonthDaySlash", kDec9, 2, 2, 2, "12/09"},
        FormatCase{"HourMinuteSlash", At(kDec9, 21, 5, 7), 2, 4, 1, "09/05"},
        FormatCase{"MinuteSecond", At(kDec9, 21, 5, 7), 1, 5, 2, "05:07"},
        FormatCase{"UnknownPartIsFull", At(kDec9, 1, 2, 3), 2, 9, 2, "2026/12/09 01/02/03"},
        FormatCase{"LeapDay", 36585, 1, 1, 2, "2000-02-29"},
        FormatCase{"RoundsToNearestSecond", At(kDec9, 9, 5, 6.6), 1, 3, 2, "09:05:07"},
        FormatCase{"RoundsIntoNextDay", At(kDec9, 23, 59, 59.7), 1, 0, 2, "2026-12-10 00:00:00"},
        FormatCase{"Epoch", 0, 1, 0, 2, "1899-12-30 00:00:00"},
        // Before the epoch the fraction still counts forward from the day's midnight.
        FormatCase{"NegativeDate", -1.25, 1, 0, 2, "1899-12-29 06:00:00"},
        FormatCase{"NegativeHalfDay", -0.5, 1, 0, 2, "1899-12-30 12:00:00"},
        FormatCase{"FirstDay", -657434, 1, 0, 2, "0100-01-01 00:00:00"},
        FormatCase{"FirstDayEvening", -657434.75, 1, 0, 2, "0100-01-01 18:00:00"},
        FormatCase{"LastSecond", At(2958465, 23, 59, 59), 1, 0, 2, "9999-12-31 23:59:59"},
        FormatCase{"BeforeYear100", -657435, 1, 0, 2, ""},
        FormatCase{"AfterYear9999", 2958466, 1, 0, 2, ""},
        FormatCase{"RoundsPastYear9999", 2958465.999999, 1, 1, 2, ""},
        FormatCase{"NaN", std::numeric_limits<double>::quiet_NaN(), 1, 0, 2, ""},
        FormatCase{"Infinity", std::numeric_limits<double>::infinity(), 1, 0, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatDateTime, HourModeZeroFollowsUserLocale) {
  // The C locale's time format is "%H:%M:%S".
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(FormatDateTime(At(kDec9, 21, 5, 7), 1, 3, 0), "21:05:07");
  EXPECT_EQ(FormatDateTime(At(kDec9, 21, 5, 7), 1, 3, 5), "21:05:07");
}

TEST(TimeFormatIs24Hour, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"%H:%M:%S", true}, {"%T", true},           {"%R", true},  {"%k:%M", true},
      {"%OH:%M", true},   {"%I:%M:%S %p", false}, {"%r", false}, {"%l:%M %p", false},
      {"%%I %H", true},   {"%p %I:%M", false},    {"", true},
  };
  for (const auto& [format, is24] : cases) EXPECT_EQ(TimeFormatIs24Hour(format), is24) << format;
}

// "Now" is the local time of TZ; the date is read twice around the call in case the day turns.
TEST(FormatDateTime, NowIsLocalTime) {
  setenv("TZ", "XST-14", 1);  // far from UTC, so a UTC slip changes the date most of the day
  tzset();
  auto localDate = [] {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
    return std::string(buffer);
  };
  const std::string before = localDate();
  const std::string formatted = FormatDateTime(std::nullopt, 1, 1);
  const std::string after = localDate();
  EXPECT_TRUE(formatted == before || formatted == after) << formatted;

  const double now = CurrentOleDate();
  const double check = std::floor(now);
  EXPECT_EQ(FormatDateTime(check, 1, 1, 2).size(), 10u);
  EXPECT_GE(now, check);
}

}  // namespace
}  // namespace dh
