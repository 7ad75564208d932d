// The day and time arithmetic behind Date: pure functions of doubles, checked against known
// dates, the leap-year rules and the limits of time values.
#include <gtest/gtest.h>

#include <cmath>

#include "Code/JS_Date.h"

namespace {

constexpr double kDay = 86400000.0;

} // namespace

TEST(DateArithmetic, YearsDaysAndLeapYears)
{
    EXPECT_EQ(Date_DayFromYear(1970), 0);
    EXPECT_EQ(Date_DayFromYear(1971), 365);
    EXPECT_EQ(Date_DayFromYear(1972), 730);
    EXPECT_EQ(Date_DayFromYear(1969), -365);
    EXPECT_EQ(Date_DaysInYear(1900), 365);
    EXPECT_EQ(Date_DaysInYear(2000), 366);
    EXPECT_EQ(Date_DaysInYear(2024), 366);
    EXPECT_EQ(Date_DaysInYear(2023), 365);
    EXPECT_EQ(Date_YearFromTime(0), 1970);
    EXPECT_EQ(Date_YearFromTime(-1), 1969);
    EXPECT_EQ(Date_YearFromTime(951782400000.0), 2000); // 29 February 2000
    EXPECT_TRUE(std::isnan(Date_YearFromTime(NAN)));
    // Every year start, far from 1970 too, reads back as its year and its last millisecond as
    // the year before: the estimate lands within a step of the answer.
    for (double year : {-271820.0, -100000.0, -1.0, 0.0, 1.0, 1600.0, 1969.0, 2000.0, 2100.0, 99999.0, 275759.0}) {
        EXPECT_EQ(Date_YearFromTime(Date_TimeFromYear(year)), year);
        EXPECT_EQ(Date_YearFromTime(Date_TimeFromYear(year) - 1), year - 1);
    }
}

TEST(DateArithmetic, MonthsDaysAndComposition)
{
    struct Case
    {
        double year, month, date; // month from 0
        double day;               // the day number MakeDay gives
    };
    const Case cases[] = {
        {1970, 0, 1, 0},      {2000, 2, 1, 11017},  {2000, 1, 29, 11016}, {1999, 11, 1, 10926},  {2000, -1, 1, 10926},
        {2000, 12, 1, 11323}, {2000, 10, 1, 11262}, {1900, 2, 1, -25508}, {2024, 11, 31, 20088}, {1969, 11, 31, -1},
    };
    for (const Case& k : cases) {
        const double day = Date_MakeDay(k.year, k.month, k.date);
        EXPECT_EQ(day, k.day) << k.year << "-" << k.month << "-" << k.date;
        const double t = Date_MakeDate(day, 0);
        const double month = std::fmod(std::fmod(k.month, 12) + 12, 12);
        EXPECT_EQ(Date_MonthFromTime(t), month) << k.year << "-" << k.month;
        EXPECT_EQ(Date_DateFromTime(t), k.date) << k.year << "-" << k.month;
    }
    EXPECT_EQ(Date_MonthFromTime(951782400000.0), 1);
    EXPECT_EQ(Date_DateFromTime(951782400000.0), 29);
    EXPECT_EQ(Date_MonthFromTime(951782400000.0 + kDay), 2);
    EXPECT_EQ(Date_DateFromTime(951782400000.0 + kDay), 1);
    EXPECT_EQ(Date_MakeTime(1, 2, 3, 4.9), 3723004);
    EXPECT_TRUE(std::isnan(Date_MakeTime(INFINITY, 0, 0, 0)));
    EXPECT_TRUE(std::isnan(Date_MakeDay(2000, NAN, 1)));
    EXPECT_TRUE(std::isnan(Date_MakeDate(1, INFINITY)));
    EXPECT_EQ(Date_TimeClip(8.64e15), 8.64e15);
    EXPECT_TRUE(std::isnan(Date_TimeClip(8.64e15 + 1)));
    EXPECT_EQ(Date_TimeClip(-1.5), -2);
    EXPECT_TRUE(std::isnan(Date_TimeClip(-INFINITY)));
}

TEST(DateArithmetic, ParseReadsWhatMatchesAndStops)
{
    EXPECT_EQ(Date_Parse("2000-01-02T03:04:05.006Z"), 946782245006.0);
    EXPECT_EQ(Date_Parse("2000-01-01T10:00:00.000+02:00"), Date_Parse("2000-01-01T10:00:00.000Z") - 7200000);
    EXPECT_EQ(Date_Parse("2000-01-01T10:00:00.000-0130"), Date_Parse("2000-01-01T10:00:00.000Z") + 5400000);
    EXPECT_EQ(Date_Parse("2000-01-01T10:00:00+02:00"), Date_Parse("2000-01-01T10:00:00Z"));
    EXPECT_EQ(Date_Parse("2020"), 1577836800000.0);
    EXPECT_EQ(Date_Parse("2020-03-"), Date_Parse("2020-03-01T00:00"));
    EXPECT_EQ(Date_Parse("hello"), 0);
    EXPECT_EQ(Date_Parse(""), 0);
    EXPECT_EQ(Date_Parse(nullptr), 0);
    // A text cut inside a character is read to its end and no further.
    EXPECT_EQ(Date_Parse("2001-\xC3"), Date_Parse("2001"));
}
