#include "util/date_time.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <ctime>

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

struct Calendar {
  int year, month, day, hour, minute, second;
};

constexpr int64_t kOleEpochFromUnixDays = -25569;  // 1899-12-30 counted from 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, Calendar& c) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  c.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
}

// An OLE date to calendar fields, rounded to the nearest second. The integer part counts days
// and the fraction is the time of day whatever the sign, so -1.25 is 1899-12-29 06:00.
bool OleToCalendar(double ole, Calendar& c) {
  if (!std::isfinite(ole) || ole <= -657435.0 || ole >= 2958466.0) return false;
  const double whole = std::trunc(ole);
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(ole - whole) * 86400.0);
  if (seconds >= 86400) {
    ++day;
    seconds -= 86400;
  }
  CivilFromDays(day + kOleEpochFromUnixDays, c);
  if (c.year < 100 || c.year > 9999) return false;
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  return true;
}

void AppendNumber(std::string& out, int value, int width) {
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 11);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// Fills a date or time picture; any byte that is no format code is copied, and a two-byte
// character is copied whole so that its trail byte is never read as a code.
std::string FillPicture(std::string_view picture, const Calendar& c, bool timePicture,
                        bool twelveHour) {
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    const std::string_view rest = picture.substr(i);
    if (static_cast<unsigned char>(picture[i]) >= 0x80) {
      out.append(rest.substr(0, 2));
      i += 2;
      continue;
    }
    int value = -1;
    size_t len = 2;
    if (!timePicture && rest.starts_with("yyyy")) {
      value = c.year;
      len = 4;
    } else if (!timePicture && rest.starts_with("MM")) {
      value = c.month;
    } else if (!timePicture && rest.starts_with("dd")) {
      value = c.day;
    } else if (timePicture && rest.starts_with("hh")) {
      value = twelveHour ? (c.hour % 12 == 0 ? 12 : c.hour % 12) : c.hour;
    } else if (timePicture && rest.starts_with("HH")) {
      value = c.hour;
    } else if (timePicture && rest.starts_with("mm")) {
      value = c.minute;
    } else if (timePicture && rest.starts_with("ss")) {
      value = c.second;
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
  const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                     static_cast<unsigned>(local.tm_mday)) -
                       kOleEpochFromUnixDays;
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
                         static_cast<double>(now.tv_nsec) / 1e9;
  return static_cast<double>(days) + seconds / 86400.0;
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
