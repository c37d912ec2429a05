#pragma once
// Date-times are OLE automation dates: days since 1899-12-30 00:00 local time, the time of day
// as the fraction.

#include <optional>
#include <string>
#include <string_view>

namespace dh {

// The current local date and time as an OLE automation date.
double CurrentOleDate();

// Formats `time` (now when not given) by `dateStyle` 0..3 (others read as 0), `datePart`
// (1 date, 2 month-day, 3 time, 4 hour-minute, 5 minute-second, others date and time) and
// `hourMode` (1 12-hour, 2 24-hour, others the user's LC_TIME). Unconvertible times (NaN,
// infinite, before the year 100 or after 9999) give "".
std::string FormatDateTime(std::optional<double> time = std::nullopt, int dateStyle = 0,
                           int datePart = 0, int hourMode = 0);

// Whether a strftime time format (as nl_langinfo(T_FMT) gives it) shows a 24-hour clock.
bool TimeFormatIs24Hour(std::string_view strftimeFormat);

}  // namespace dh
