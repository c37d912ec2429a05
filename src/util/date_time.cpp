#include "util/date_time.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iterator>
#include <system_error>

#include "util/text.h"

namespace dh {
namespace {

// Pictures per style, in code page 936: 年 C4EA, 月 D4C2, 日 C8D5, 时 CAB1, 分 B7D6, 秒 C3EB.
struct Pictures {
  const char* date;
  const char* time;
  const char* monthDay;
  const char* hourMinute;
  const char* minuteSecond;
};

constexpr Pictures kStyles[] = {
    {"yyyy\xC4\xEAMM\xD4\xC2"
     "dd\xC8\xD5 ",
     "hh\xCA\xB1mm\xB7\xD6ss\xC3\xEB",
     "MM\xD4\xC2"
     "dd\xC8\xD5",
     "hh\xCA\xB1mm\xB7\xD6", "mm\xB7\xD6ss\xC3\xEB"},
    {"yyyy-MM-dd ", "hh:mm:ss", "MM-dd", "hh:mm", "mm:ss"},
    {"yyyy/MM/dd ", "hh/mm/ss", "MM/dd", "hh/mm", "mm/ss"},
    {"yyyyMMdd", "hhmmss", "MMdd", "hhmm", "mmss"},
};

// A calendar date and a clock time to the second.
struct Calendar {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

constexpr std::chrono::sys_days kOleEpoch{std::chrono::year{1899} / 12 / 30};

// An OLE date to calendar fields, rounded to the nearest second. The integer part counts days
// and the fraction is the time of day whatever the sign, so -1.25 is 1899-12-29 06:00.
bool OleToCalendar(double ole, Calendar& c) {
  if (!std::isfinite(ole) || ole <= -657435.0 || ole >= 2958466.0) return false;
  const double whole = std::trunc(ole);
  std::chrono::days day{static_cast<std::chrono::days::rep>(whole)};
  std::chrono::seconds second{std::llround(std::fabs(ole - whole) * 86400.0)};
  if (second >= std::chrono::days{1}) {
    day += std::chrono::days{1};
    second -= std::chrono::days{1};
  }
  c.date = std::chrono::year_month_day{kOleEpoch + day};
  if (c.date.year() < std::chrono::year{100} || c.date.year() > std::chrono::year{9999}) {
    return false;
  }
  c.time = std::chrono::hh_mm_ss{second};
  return true;
}

// `value` (0 to 9999) in at least `width` digits, zeros in front.
void AppendNumber(std::string& out, int value, int width) {
  char digits[8];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), value);
  const auto length = error == std::errc() ? static_cast<int>(end - digits) : 0;
  out.append(static_cast<size_t>(std::max(width - length, 0)), '0');
  out.append(digits, static_cast<size_t>(length));
}

// Fills a date or time picture; any byte that is no format code is copied, and a two-byte
// character is copied whole so that its trail byte is never read as a code.
std::string FillPicture(std::string_view picture, const Calendar& c, bool timePicture,
                        bool twelveHour) {
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    const std::string_view rest = picture.substr(i);
    if (IsHighByte(picture[i])) {
      out.append(rest.substr(0, 2));
      i += 2;
      continue;
    }
    int value = -1;
    size_t len = 2;
    const int hour = static_cast<int>(c.time.hours().count());
    if (!timePicture && rest.starts_with("yyyy")) {
      value = static_cast<int>(c.date.year());
      len = 4;
    } else if (!timePicture && rest.starts_with("MM")) {
      value = static_cast<int>(static_cast<unsigned>(c.date.month()));
    } else if (!timePicture && rest.starts_with("dd")) {
      value = static_cast<int>(static_cast<unsigned>(c.date.day()));
    } else if (timePicture && rest.starts_with("hh")) {
      value = twelveHour ? (hour % 12 == 0 ? 12 : hour % 12) : hour;
    } else if (timePicture && rest.starts_with("HH")) {
      value = hour;
    } else if (timePicture && rest.starts_with("mm")) {
      value = static_cast<int>(c.time.minutes().count());
    } else if (timePicture && rest.starts_with("ss")) {
      value = static_cast<int>(c.time.seconds().count());
    }
    if (value < 0) {
      out.push_back(picture[i++]);
      continue;
    }
    AppendNumber(out, value, static_cast<int>(len));
    i += len;
  }
  return out;
}

// The user's clock setting, read from the environment's LC_TIME without touching the
// process-wide locale.
bool UserUses24Hour() {
  locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (!user) return true;
  const bool result = TimeFormatIs24Hour(nl_langinfo_l(T_FMT, user));
  freelocale(user);
  return result;
}

}  // namespace

bool TimeFormatIs24Hour(std::string_view format) {
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && (format[j] == 'E' || format[j] == 'O')) ++j;
    if (j >= format.size()) break;
    switch (format[j]) {
      case 'H':
      case 'k':
      case 'T':
      case 'R':
        return true;
      case 'I':
      case 'l':
      case 'r':
        return false;
      default:
        break;
    }
    i = j;  // skips "%%" as a whole
  }
  return true;
}

double CurrentOleDate() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const std::chrono::sys_days today{std::chrono::year{local.tm_year + 1900} / (local.tm_mon + 1) /
                                    local.tm_mday};
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(now.tv_nsec) / 1e9;
  return static_cast<double>((today - kOleEpoch).count()) + seconds / 86400.0;
}

std::string FormatDateTime(std::optional<double> time, int dateStyle, int datePart, int hourMode) {
  const double ole = time ? *time : CurrentOleDate();
  const Pictures& style = kStyles[dateStyle >= 0 && dateStyle <= 3 ? dateStyle : 0];
  std::string datePicture;
  std::string_view timePicture;
  switch (datePart) {
    case 1:
      datePicture = TrimText(style.date);
      break;
    case 2:
      datePicture = style.monthDay;
      break;
    case 3:
      timePicture = style.time;
      break;
    case 4:
      timePicture = style.hourMinute;
      break;
    case 5:
      timePicture = style.minuteSecond;
      break;
    default:
      datePicture = style.date;
      timePicture = style.time;
      break;
  }
  const bool twelveHour = hourMode == 1 || (hourMode != 2 && !UserUses24Hour());
  Calendar c{};
  if (!OleToCalendar(ole, c)) return {};
  return FillPicture(datePicture, c, false, twelveHour) +
         FillPicture(timePicture, c, true, twelveHour);
}

}  // namespace dh
