#include "util/date_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Sets environment variables for one test and puts back what was there before, so that no later
// test of this binary sees them; the process locale is put back too.
class ScopedEnvironment {
 public:
  ScopedEnvironment() : locale_(setlocale(LC_ALL, nullptr)) {}
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    tzset();
    setlocale(LC_ALL, locale_.c_str());
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  // An empty value unsets the variable.
  void Set(const std::string& name, const std::string& value) {
    if (std::none_of(saved_.begin(), saved_.end(),
                     [&](const auto& s) { return s.first == name; })) {
      const char* old = getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value.empty()) {
      unsetenv(name.c_str());
    } else {
      setenv(name.c_str(), value.c_str(), 1);
    }
    if (name == "TZ") tzset();
  }

 private:
  std::string locale_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A locale with a 12-hour clock, compiled for the tests into a folder of their own: the machine
// may have no locale but C, whose clock is 24-hour. Only LC_TIME is given; localedef fills the
// other categories from POSIX when forced.
class TwelveHourLocale {
 public:
  static constexpr const char* kName = "twelve_hour";

  TwelveHourLocale() {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "dh_locale_XXXXXX").string();
    if (error || mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string source = folder_ + "/source";
    std::ofstream(source) << "LC_TIME\n"
                             "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
                             "t_fmt \"%I:%M:%S %p\"\n"
                             "am_pm \"AM\";\"PM\"\n"
                             "t_fmt_ampm \"%I:%M:%S %p\"\n"
                             "END LC_TIME\n";
    const std::string output = folder_ + "/" + kName;
    // -c writes the locale despite the warnings about the categories left out.
    const char* argv[] = {"localedef", "-c", "-i", source.c_str(), output.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char**>(argv), environ) ==
        0) {
      int status = 0;
      waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    ready_ = std::filesystem::exists(output + "/LC_TIME");
  }
  ~TwelveHourLocale() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TwelveHourLocale(const TwelveHourLocale&) = delete;
  TwelveHourLocale& operator=(const TwelveHourLocale&) = delete;

  bool ready() const { return ready_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  bool ready_ = false;
};

struct ClockCase {
  const char* name;
  const char* lcAll;   // empty: unset
  const char* lcTime;  // empty: unset
  int hourMode;
  const char* expected;  // at 21:05:07
};

void PrintTo(const ClockCase& c, std::ostream* os) {
  *os << c.name;
}

class HourModeTest : public ::testing::TestWithParam<ClockCase> {};

// HourMode 0 reads the user's LC_TIME from the environment at each call; 1 and 2 override it.
TEST_P(HourModeTest, FollowsTheUsersClockUnlessTold) {
  const ClockCase& c = GetParam();
  TwelveHourLocale twelve;
  ASSERT_TRUE(twelve.ready()) << "localedef could not build a 12-hour locale";
  ScopedEnvironment environment;
  environment.Set("LOCPATH", twelve.folder());
  environment.Set("LANG", "");
  environment.Set("LC_ALL", c.lcAll);
  environment.Set("LC_TIME", c.lcTime);
  EXPECT_EQ(FormatDateTime(At(kDec9, 21, 5, 7), 1, 3, c.hourMode), c.expected);
}

// The C locale's time format is "%H:%M:%S".
INSTANTIATE_TEST_SUITE_P(
    Clocks, HourModeTest,
    ::testing::Values(
        ClockCase{"CLocale", "C", "", 0, "21:05:07"},
        ClockCase{"TwelveHourLocale", TwelveHourLocale::kName, "", 0, "09:05:07"},
        ClockCase{"TwelveHourByLcTime", "", TwelveHourLocale::kName, 0, "09:05:07"},
        ClockCase{"LcAllOverLcTime", "C", TwelveHourLocale::kName, 0, "21:05:07"},
        ClockCase{"NoLocaleSet", "", "", 0, "21:05:07"},
        ClockCase{"UnknownHourModeFollowsLocale", TwelveHourLocale::kName, "", 5, "09:05:07"},
        ClockCase{"TwelveOverCLocale", "C", "", 1, "09:05:07"},
        ClockCase{"TwentyFourOverTwelveHourLocale", TwelveHourLocale::kName, "", 2, "21:05:07"}),
    [](const auto& info) { return std::string(info.param.name); });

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
  ScopedEnvironment environment;
  environment.Set("TZ", "XST-14");  // far from UTC, so a UTC slip changes the date most of the day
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
}

// The clock as an OLE date of local time, fraction and all: within the two whole seconds read
// around the call. A UTC slip is 14 hours off in this zone, a dropped fraction up to a day.
TEST(CurrentOleDate, IsLocalTimeWithItsFraction) {
  ScopedEnvironment environment;
  environment.Set("TZ", "XST-14");
  auto oleOfLocal = [](time_t at) {
    tm local{};
    localtime_r(&at, &local);
    const std::chrono::sys_days day{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) /
                                    local.tm_mday};
    const std::chrono::sys_days epoch{std::chrono::year{1899} / 12 / 30};
    return static_cast<double>((day - epoch).count()) +
           (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
  };
  const time_t before = time(nullptr);
  const double now = CurrentOleDate();
  const time_t after = time(nullptr);
  constexpr double kSecond = 1 / 86400.0;
  EXPECT_GE(now, oleOfLocal(before) - kSecond / 100);
  EXPECT_LT(now, oleOfLocal(after) + kSecond);
}

}  // namespace
}  // namespace dh
