#pragma once
// The day and time arithmetic of the object model's Date (ES5.1 15.9.1): time values are
// doubles counting milliseconds from 1 January 1970 UTC without leap seconds; every routine is a
// pure function of doubles.

constexpr double kMsPerDay = 86400000.0;
constexpr double kMaxTimeValue = 8.64e15;

double Date_DayFromYear(double year);
double Date_TimeFromYear(double year);
double Date_DaysInYear(double year);
// The largest whole year whose start is at or before the time value (NaN for NaN or infinities).
double Date_YearFromTime(double t);
// Month 0 to 11 and day of the month 1 to 31.
double Date_MonthFromTime(double t);
double Date_DateFromTime(double t);
double Date_MakeTime(double hour, double minute, double second, double millisecond);
double Date_MakeDay(double year, double month, double date);
double Date_MakeDate(double day, double time);
// NaN outside +-8.64e15 or when not finite, else the floor of the value.
double Date_TimeClip(double t);
// The time value of an ISO 8601 text as Date.parse reads it (0 when nothing matches).
double Date_Parse(const char* text);
