// The date built-ins. A date is a real day count from 30 December 1899 (25569 is 1 January 1970
// 00:00 UTC) with the time of day as fraction; dates made from calendar time carry half a second
// so that the way back lands inside the right second. Calendar times convert from 1970-01-01 to
// 3000-12-31 23:59:59 UTC; other dates give each built-in's failure value. g_DateUseLocalTime
// chooses local or universal broken-down time; the date_inc_ built-ins always step in UTC.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "Base/UserLocale.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_Library.h"

namespace {

constexpr double kUnixEpochDay = 25569.0;
constexpr int64_t kLatestTime = 32535215999; // 3000-12-31 23:59:59 UTC

// February holds its common-year length here; Date_DaysInMonth supplies the 29 for leap years, so
// read month lengths through it and not from this table.
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Both ends are inclusive. The -1 that mktime and timegm return on failure falls outside, so the
// same test also catches failed conversions.
bool InRange(int64_t t) { return t >= 0 && t <= kLatestTime; }

// Second 0 gives 25569.0000058 rather than 25569. Without the half second, rounding in the double
// could put the value just below the second, and ToCalendar, which truncates, would return the one
// before.
double FromCalendar(int64_t t) { return (static_cast<double>(t) + 0.5) / 86400.0 + kUnixEpochDay; }

// Turns a day count back into whole seconds, dropping the fraction. On failure the caller must not
// use *t as a time, since it may be unset or out of range.
bool ToCalendar(double date, int64_t* t)
{
    const double seconds = (date - kUnixEpochDay) * 86400.0;
    // The test runs on the double before the cast, because casting a value that does not fit an
    // int64_t is undefined. Writing it negated also rejects NaN. The extra second admits fractions
    // inside the last valid second; exactly one second too many is then refused by InRange.
    if (!(seconds >= 0.0 && seconds <= static_cast<double>(kLatestTime) + 1.0))
        return false;
    *t = static_cast<int64_t>(seconds);
    return InRange(*t);
}

// The caller supplies the tm, so no static buffer is shared between calls. It holds valid fields
// only when the function returns true.
bool BrokenDown(int64_t t, bool local, struct tm* out)
{
    if (!InRange(t))
        return false;
    const time_t time = static_cast<time_t>(t);
    return (local ? localtime_r(&time, out) : gmtime_r(&time, out)) != nullptr;
}

// The date argument converted by the time-zone switch.
bool Convert(RValue* args, int index, struct tm* out)
{
    int64_t t = 0;
    // The && matters: t is broken down only after ToCalendar has accepted it, and a failed date
    // leaves the caller's tm as it was.
    return ToCalendar(Arg_ToReal(args, index), &t) && BrokenDown(t, g_DateUseLocalTime, out);
}

// Calendar time of a broken-down time (normalising it), or -1.
int64_t MakeTime(struct tm* fields, bool local)
{
    // Both calls accept fields outside their usual range and carry them over, so tm_mon 12 becomes
    // January of the next year. This is what lets F_DateInc add to a single field.
    const time_t t = local ? mktime(fields) : timegm(fields);
    return InRange(t) ? static_cast<int64_t>(t) : -1;
}

void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

} // namespace

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not.
bool Date_IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Months count from 1, unlike tm_mon, so callers holding a tm add 1 first. A month outside 1 to 12
// gives 0 and never reaches the table.
int32_t Date_DaysInMonth(int32_t month, int32_t year)
{
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && Date_IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

// The month is checked before its length is looked up, and the length depends on the year: 29
// February passes for 2024 and fails for 2023.
bool Date_IsValid(int32_t day, int32_t month, int32_t year)
{
    if (year < 1970 || month < 1 || month > 12 || day < 1)
        return false;
    return day <= Date_DaysInMonth(month, year);
}

// Counts from zero at 1 January 00:00:00. For 1 March 2023 at midnight the loop adds 31 and 28
// days, giving 59 * 86400 = 5097600.
int64_t Date_SecondOfYear(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second)
{
    if (year < 0)
        return 0;
    int64_t days = static_cast<int64_t>(day) - 1;
    for (int32_t m = 1; m < month && m <= 12; ++m)
        days += Date_DaysInMonth(m, year);
    // The factors are widened to 64 bits before multiplying, so large hour or minute arguments do
    // not overflow on the way.
    return second + 60 * static_cast<int64_t>(minute) + 3600 * static_cast<int64_t>(hour) + 86400 * days;
}

namespace {

LIBRARY_BUILTIN(F_DateCurrentDatetime) { SetReal(result, FromCalendar(static_cast<int64_t>(time(nullptr)))); }

LIBRARY_BUILTIN(F_DateCreateDatetime)
{
    LIBRARY_NEED(6);
    struct tm fields = {};
    // tm_year counts from 1900. Earlier years are clamped to 1900, which still lies before 1970
    // and so ends in the error below.
    fields.tm_year = std::max(Arg_ToInt32(args, 0) - 1900, 0);
    // Fields are not checked here: month 13 or day 32 rolls over into the next year or month.
    // F_DateValidDatetime is the built-in that refuses such values.
    fields.tm_mon = Arg_ToInt32(args, 1) - 1;
    fields.tm_mday = Arg_ToInt32(args, 2);
    fields.tm_hour = Arg_ToInt32(args, 3);
    fields.tm_min = Arg_ToInt32(args, 4);
    fields.tm_sec = Arg_ToInt32(args, 5);
    // -1 lets mktime work out whether daylight saving applies on that day. Leaving it at 0 would
    // shift local summer times by the daylight-saving offset.
    fields.tm_isdst = -1;
    const int64_t t = MakeTime(&fields, g_DateUseLocalTime);
    if (t == -1)
        Runtime_ReportError("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // If execution continues after the report, t is -1 and the result lies half a second before
    // day 25569, which ToCalendar refuses, so later getters return their failure values.
    SetReal(result, FromCalendar(t));
}

LIBRARY_BUILTIN(F_DateValidDatetime)
{
    LIBRARY_NEED(6);
    const int32_t year = Arg_ToInt32(args, 0), month = Arg_ToInt32(args, 1), day = Arg_ToInt32(args, 2);
    const int32_t hour = Arg_ToInt32(args, 3), minute = Arg_ToInt32(args, 4), second = Arg_ToInt32(args, 5);
    // Only the ranges of the fields are tested and nothing is converted, so the time-zone switch
    // has no effect here. Date_IsValid takes the day first, the reverse of the script's argument
    // order.
    const bool valid = Date_IsValid(day, month, year) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
                       second >= 0 && second <= 59;
    SetReal(result, valid ? 1.0 : 0.0);
}

// The date_inc_ family: steps one field of the UTC broken-down time.
template <int tm::*field, int factor>
LIBRARY_BUILTIN(F_DateInc)
{
    LIBRARY_NEED(2);
    int64_t t = 0;
    struct tm fields = {};
    // Passing false fixes the step to UTC whatever g_DateUseLocalTime says, so a day is always
    // 86400 seconds and no daylight-saving jump can enter.
    if (!ToCalendar(Arg_ToReal(args, 0), &t) || !BrokenDown(t, false, &fields)) {
        SetReal(result, -1.0);
        return;
    }
    // The sum is formed in 64 bits and checked before it goes back into an int field, since int
    // overflow would be undefined.
    const int64_t stepped = static_cast<int64_t>(fields.*field) + static_cast<int64_t>(Arg_ToInt32(args, 1)) * factor;
    if (stepped < INT32_MIN || stepped > INT32_MAX) {
        SetReal(result, -1.0);
        return;
    }
    fields.*field = static_cast<int>(stepped);
    // Normalisation settles days that do not exist: 31 January 2023 plus one month is 31 February,
    // which becomes 3 March.
    const int64_t next = MakeTime(&fields, false);
    SetReal(result, next == -1 ? -1.0 : FromCalendar(next));
}

// The date_get_ fields: the converted date's field, or the failure value.
template <int failure>
void GetField(RValue* result, int32_t argc, RValue* args, int64_t (*read)(const tm&))
{
    LIBRARY_NEED(1);
    struct tm fields = {};
    // The reader runs only on a converted date. The failure value is a template argument because
    // it differs between the built-ins: -1, 0 or 365.
    if (!Convert(args, 0, &fields)) {
        SetReal(result, failure);
        return;
    }
    SetReal(result, static_cast<double>(read(fields)));
}

// Undoes the tm offsets for year and month. A dayOffset of 1 makes day counts start at 1, while 0
// keeps hours, minutes and seconds counting from 0.
int64_t SecondOfYear(const struct tm& f, int dayOffset)
{
    return Date_SecondOfYear(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday + dayOffset, f.tm_hour, f.tm_min, f.tm_sec);
}

LIBRARY_BUILTIN(F_DateGetYear)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_year + 1900; });
}
LIBRARY_BUILTIN(F_DateGetMonth)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_mon + 1; });
}
LIBRARY_BUILTIN(F_DateGetWeek)
{
    // Day of the year divided by 7, rounded down: 1 to 6 January are week 0 and 7 January starts
    // week 1.
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return SecondOfYear(f, 1) / 86400 / 7; });
}
LIBRARY_BUILTIN(F_DateGetDay)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_mday; });
}
LIBRARY_BUILTIN(F_DateGetHour)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_hour; });
}
LIBRARY_BUILTIN(F_DateGetMinute)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_min; });
}
LIBRARY_BUILTIN(F_DateGetSecond)
{
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_sec; });
}
LIBRARY_BUILTIN(F_DateGetWeekday)
{
    // tm_wday runs from 0 for Sunday to 6 for Saturday.
    GetField<-1>(result, argc, args, [](const tm& f) -> int64_t { return f.tm_wday; });
}
LIBRARY_BUILTIN(F_DateGetDayOfYear)
{
    // Real results start at 1 on 1 January, so the failure value 0 cannot be mistaken for a day.
    GetField<0>(result, argc, args, [](const tm& f) -> int64_t { return SecondOfYear(f, 1) / 86400; });
}
LIBRARY_BUILTIN(F_DateGetHourOfYear)
{
    GetField<0>(result, argc, args, [](const tm& f) -> int64_t { return SecondOfYear(f, 0) / 3600; });
}
LIBRARY_BUILTIN(F_DateGetMinuteOfYear)
{
    GetField<0>(result, argc, args, [](const tm& f) -> int64_t { return SecondOfYear(f, 0) / 60; });
}
LIBRARY_BUILTIN(F_DateGetSecondOfYear)
{
    GetField<0>(result, argc, args, [](const tm& f) -> int64_t { return SecondOfYear(f, 0); });
}
LIBRARY_BUILTIN(F_DateDaysInMonth)
{
    GetField<0>(result, argc, args,
                [](const tm& f) -> int64_t { return Date_DaysInMonth(f.tm_mon + 1, f.tm_year + 1900); });
}
LIBRARY_BUILTIN(F_DateDaysInYear)
{
    // A date that cannot be converted is answered like a common year.
    GetField<365>(result, argc, args,
                  [](const tm& f) -> int64_t { return Date_IsLeapYear(f.tm_year + 1900) ? 366 : 365; });
}
LIBRARY_BUILTIN(F_DateLeapYear)
{
    GetField<0>(result, argc, args, [](const tm& f) -> int64_t { return Date_IsLeapYear(f.tm_year + 1900) ? 1 : 0; });
}

LIBRARY_BUILTIN(F_DateIsToday)
{
    LIBRARY_NEED(1);
    struct tm date = {}, now = {};
    // Both times go through the same switch, so "today" means the same calendar day in the chosen
    // zone, not a distance below 24 hours.
    const bool same = Convert(args, 0, &date) &&
                      BrokenDown(static_cast<int64_t>(time(nullptr)), g_DateUseLocalTime, &now) &&
                      date.tm_year == now.tm_year && date.tm_mon == now.tm_mon && date.tm_mday == now.tm_mday;
    SetReal(result, same ? 1.0 : 0.0);
}

// Spans: the distance of the two reals in days, scaled.
template <int numerator, int denominatorTimes4>
LIBRARY_BUILTIN(F_DateSpan)
{
    LIBRARY_NEED(2);
    const double days = std::fabs(Arg_ToReal(args, 0) - Arg_ToReal(args, 1));
    // The divisor is stored times four so that 365.25 days can be the integer 1461. A distance of
    // 730.5 days gives 730.5 * 1 * 4 / 1461 = 2 years; for weeks, 28 stands for 7 days.
    SetReal(result, days * numerator * 4.0 / denominatorTimes4);
}

// Gives 0, 1 or -1 as a is equal to, above or below b. A NaN on either side fails both tests and
// yields -1.
double Order(double a, double b) { return a == b ? 0.0 : a > b ? 1.0 : -1.0; }

LIBRARY_BUILTIN(F_DateCompareDatetime)
{
    LIBRARY_NEED(2);
    SetReal(result, Order(Arg_ToReal(args, 0), Arg_ToReal(args, 1)));
}

// The whole-day part, truncated toward zero into 32 bits (0 for what does not fit).
double WholeDays(double date)
{
    const double whole = std::trunc(date);
    // NaN fails both comparisons and so also becomes 0.
    return whole >= INT32_MIN && whole <= INT32_MAX ? whole : 0.0;
}

LIBRARY_BUILTIN(F_DateCompareDate)
{
    LIBRARY_NEED(2);
    SetReal(result, Order(WholeDays(Arg_ToReal(args, 0)), WholeDays(Arg_ToReal(args, 1))));
}

LIBRARY_BUILTIN(F_DateCompareTime)
{
    LIBRARY_NEED(2);
    double whole;
    // modf keeps the sign of its argument, so -1.25 yields -0.25 and sorts below any positive time
    // of day. The whole part is discarded.
    const double a = std::modf(Arg_ToReal(args, 0), &whole);
    const double b = std::modf(Arg_ToReal(args, 1), &whole);
    SetReal(result, Order(a, b));
}

LIBRARY_BUILTIN(F_DateDateOf)
{
    LIBRARY_NEED(1);
    SetReal(result, WholeDays(Arg_ToReal(args, 0)));
}

LIBRARY_BUILTIN(F_DateTimeOf)
{
    LIBRARY_NEED(1);
    double whole;
    SetReal(result, std::modf(Arg_ToReal(args, 0), &whole));
}

// The locale texts: the user's locale object is handed to strftime_l, never made the process's.
void DateText(RValue* result, int32_t argc, RValue* args, const char* format)
{
    LIBRARY_NEED(1);
    struct tm fields = {};
    if (!Convert(args, 0, &fields)) {
        RValue_SetString(result, "invalid time");
        return;
    }
    char buffer[1024];
    // strftime_l returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so it is cut to an empty string before use.
    if (strftime_l(buffer, sizeof buffer, format, &fields, UserLocale_Get()) == 0)
        buffer[0] = 0;
    RValue_SetString(result, buffer);
}

// %c is the locale's date and time, %x its date alone and %X its time alone.
LIBRARY_BUILTIN(F_DateDatetimeString) { DateText(result, argc, args, "%c"); }
LIBRARY_BUILTIN(F_DateDateString) { DateText(result, argc, args, "%x"); }
LIBRARY_BUILTIN(F_DateTimeString) { DateText(result, argc, args, "%X"); }

LIBRARY_BUILTIN(F_DateSetTimezone)
{
    LIBRARY_NEED(1);
    // 0 selects local time and any other number UTC. The switch is global: it changes how existing
    // dates are read by the getters and texts, but not the stored day counts.
    g_DateUseLocalTime = Arg_ToInt32(args, 0) == 0;
    SetReal(result, 0.0);
}

LIBRARY_BUILTIN(F_DateGetTimezone) { SetReal(result, g_DateUseLocalTime ? 0.0 : 1.0); }

// The number in each row equals the argument count its function demands through LIBRARY_NEED;
// change both together. Weeks step tm_mday by a factor of 7, as tm has no week field.
const LibraryBuiltin kDateBuiltins[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateInc<&tm::tm_year, 1>, 2},
    {"date_inc_month", F_DateInc<&tm::tm_mon, 1>, 2},
    {"date_inc_week", F_DateInc<&tm::tm_mday, 7>, 2},
    {"date_inc_day", F_DateInc<&tm::tm_mday, 1>, 2},
    {"date_inc_hour", F_DateInc<&tm::tm_hour, 1>, 2},
    {"date_inc_minute", F_DateInc<&tm::tm_min, 1>, 2},
    {"date_inc_second", F_DateInc<&tm::tm_sec, 1>, 2},
    {"date_get_year", F_DateGetYear, 1},
    {"date_get_month", F_DateGetMonth, 1},
    {"date_get_week", F_DateGetWeek, 1},
    {"date_get_day", F_DateGetDay, 1},
    {"date_get_hour", F_DateGetHour, 1},
    {"date_get_minute", F_DateGetMinute, 1},
    {"date_get_second", F_DateGetSecond, 1},
    {"date_get_weekday", F_DateGetWeekday, 1},
    {"date_get_day_of_year", F_DateGetDayOfYear, 1},
    {"date_get_hour_of_year", F_DateGetHourOfYear, 1},
    {"date_get_minute_of_year", F_DateGetMinuteOfYear, 1},
    {"date_get_second_of_year", F_DateGetSecondOfYear, 1},
    {"date_year_span", F_DateSpan<1, 1461>, 2},
    {"date_month_span", F_DateSpan<12, 1461>, 2},
    {"date_week_span", F_DateSpan<1, 28>, 2},
    {"date_day_span", F_DateSpan<1, 4>, 2},
    {"date_hour_span", F_DateSpan<24, 4>, 2},
    {"date_minute_span", F_DateSpan<1440, 4>, 2},
    {"date_second_span", F_DateSpan<86400, 4>, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareDate, 2},
    {"date_compare_time", F_DateCompareTime, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateDatetimeString, 1},
    {"date_date_string", F_DateDateString, 1},
    {"date_time_string", F_DateTimeString, 1},
    {"date_days_in_month", F_DateDaysInMonth, 1},
    {"date_days_in_year", F_DateDaysInYear, 1},
    {"date_leap_year", F_DateLeapYear, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

} // namespace

void Date_RegisterBuiltins() { Library_Register(kDateBuiltins); }
