// The date built-ins: building dates, reading every field back in local time and in UTC,
// stepping, spans, comparisons, texts and the failure values.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "BuiltinCall.h"
#include "Code/Variable_BuiltIn.h"
#include "Function/Function_Library.h"

namespace {

using namespace builtin_call;

// Runs the tests in one known zone with daylight saving. TZ and the local-time flag belong to the
// whole process, so both are set before a test and put back after it.
class DateBuiltins : public testing::Test
{
protected:
    void SetUp() override
    {
        // An unset TZ and an empty one are different states, hence the separate flag. The text is
        // copied, because the pointer from getenv may not survive the setenv below.
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (m_hadTz)
            m_tz = tz;
        // A zone with daylight saving, written as a rule so that no zone database is needed.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // Changing the variable is not enough by itself; tzset makes the C library read the new
        // rule.
        tzset();
        Function_FreeAll();
        Date_RegisterBuiltins();
        g_DateUseLocalTime = true;
    }
    void TearDown() override
    {
        Function_FreeAll();
        g_DateUseLocalTime = true;
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The fields are read in whichever zone is selected at the time of the call, so a test must
    // choose the zone first.
    static double Create(int y, int mo, int d, int h, int mi, int s)
    {
        return CallReal("date_create_datetime", {Real(y), Real(mo), Real(d), Real(h), Real(mi), Real(s)});
    }
    bool m_hadTz = false;
    std::string m_tz;
};

TEST_F(DateBuiltins, EveryFieldRoundTripsInLocalTimeAndUTC)
{
    // Weekdays count from Sunday as 0: 2 January 1970 was a Friday, 5.
    struct Moment
    {
        int y, mo, d, h, mi, s, weekday;
    };
    // Besides a leap day and the last second of a day, the list has the first moment after the
    // clocks go forward (12 March 2023, 03:00) and a time that occurs twice when they go back (5
    // November 2023, 01:30). Both must read back as written.
    const Moment moments[] = {
        {1970, 1, 2, 0, 0, 0, 5},  {2024, 2, 29, 23, 59, 59, 4}, {2024, 7, 4, 12, 30, 15, 4},
        {2023, 3, 12, 3, 0, 0, 0}, {2023, 11, 5, 1, 30, 0, 0},   {2999, 12, 31, 23, 59, 58, 2},
        {2000, 1, 1, 0, 0, 1, 6},
    };
    for (const int zone : {0, 1}) {
        CallReal("date_set_timezone", {Real(zone)});
        EXPECT_EQ(CallReal("date_get_timezone"), zone);
        for (const Moment& m : moments) {
            const double date = Create(m.y, m.mo, m.d, m.h, m.mi, m.s);
            const std::string what = "zone " + std::to_string(zone) + " " + std::to_string(m.y) + "-" +
                                     std::to_string(m.mo) + "-" + std::to_string(m.d);
            EXPECT_EQ(CallReal("date_get_year", {Real(date)}), m.y) << what;
            EXPECT_EQ(CallReal("date_get_month", {Real(date)}), m.mo) << what;
            EXPECT_EQ(CallReal("date_get_day", {Real(date)}), m.d) << what;
            EXPECT_EQ(CallReal("date_get_hour", {Real(date)}), m.h) << what;
            EXPECT_EQ(CallReal("date_get_minute", {Real(date)}), m.mi) << what;
            EXPECT_EQ(CallReal("date_get_second", {Real(date)}), m.s) << what;
            EXPECT_EQ(CallReal("date_get_weekday", {Real(date)}), m.weekday) << what;
            // The other positions in the year follow from this one count. Midnight on 2 January is
            // second 86400, which gives minute 1440, hour 24 and, as days count from 1, day 2.
            const int64_t second = Date_SecondOfYear(m.y, m.mo, m.d, m.h, m.mi, m.s);
            EXPECT_EQ(CallReal("date_get_second_of_year", {Real(date)}), second) << what;
            EXPECT_EQ(CallReal("date_get_minute_of_year", {Real(date)}), second / 60) << what;
            EXPECT_EQ(CallReal("date_get_hour_of_year", {Real(date)}), second / 3600) << what;
            EXPECT_EQ(CallReal("date_get_day_of_year", {Real(date)}), second / 86400 + 1) << what;
            EXPECT_EQ(CallReal("date_days_in_month", {Real(date)}), Date_DaysInMonth(m.mo, m.y)) << what;
            EXPECT_EQ(CallReal("date_leap_year", {Real(date)}), Date_IsLeapYear(m.y) ? 1 : 0) << what;
        }
    }
}

TEST_F(DateBuiltins, TheTimeBaseAndItsCalendarRules)
{
    CallReal("date_set_timezone", {Real(1)});
    // Dates are days, with 1 January 1970 at 25569. The added half second keeps a small rounding
    // error in the day fraction from reading back as the second before.
    EXPECT_NEAR(Create(1970, 1, 2, 0, 0, 0), 25570.0 + 0.5 / 86400.0, 1e-9) << "half a second after midnight";
    // Normalising: 30 February 2024 is 1 March.
    const double march = Create(2024, 2, 30, 0, 0, 0);
    EXPECT_EQ(CallReal("date_get_month", {Real(march)}), 3);
    EXPECT_EQ(CallReal("date_get_day", {Real(march)}), 1);
    // Validity is stricter than creation: 30 February is refused here though the call above turned
    // it into 1 March. So are a year before 1970 and hour 24.
    EXPECT_EQ(CallReal("date_valid_datetime", {Real(2024), Real(2), Real(30), Real(0), Real(0), Real(0)}), 0);
    EXPECT_EQ(CallReal("date_valid_datetime", {Real(2024), Real(2), Real(29), Real(23), Real(59), Real(59)}), 1);
    EXPECT_EQ(CallReal("date_valid_datetime", {Real(1969), Real(12), Real(31), Real(0), Real(0), Real(0)}), 0);
    EXPECT_EQ(CallReal("date_valid_datetime", {Real(2023), Real(1), Real(1), Real(24), Real(0), Real(0)}), 0);

    // The expected numbers fit the day of the year, counted from 1, divided by seven: 6 / 7 is 0
    // and 7 / 7 is 1. The weekday plays no part.
    EXPECT_EQ(CallReal("date_get_week", {Real(Create(2023, 1, 6, 12, 0, 0))}), 0);
    EXPECT_EQ(CallReal("date_get_week", {Real(Create(2023, 1, 7, 0, 0, 0))}), 1);
    EXPECT_EQ(CallReal("date_get_day_of_year", {Real(Create(2023, 1, 1, 0, 0, 0))}), 1);
    EXPECT_EQ(CallReal("date_get_hour_of_year", {Real(Create(2023, 1, 1, 5, 0, 0))}), 5);
    EXPECT_EQ(CallReal("date_days_in_year", {Real(Create(2024, 6, 1, 0, 0, 0))}), 366);
}

TEST_F(DateBuiltins, SteppingWorksInUTCWhateverTheZone)
{
    for (const int zone : {0, 1}) {
        // The start dates are built in UTC in both rounds, so they name the same moments whichever
        // zone is tested next.
        CallReal("date_set_timezone", {Real(1)});
        const double jan31 = Create(2023, 1, 31, 10, 0, 0);
        const double jan31Leap = Create(2024, 1, 31, 10, 0, 0);
        const double march1 = Create(2024, 3, 1, 10, 0, 0);
        CallReal("date_set_timezone", {Real(zone)});
        // Steps the date under the tested zone but reads the field in UTC, then selects the tested
        // zone again. A step that used local time would show as a different field.
        auto utc = [&](const char* name, double date, double n, const char* field) {
            const double stepped = CallReal(name, {Real(date), Real(n)});
            CallReal("date_set_timezone", {Real(1)});
            const double x = CallReal(field, {Real(stepped)});
            CallReal("date_set_timezone", {Real(zone)});
            return x;
        };
        EXPECT_EQ(utc("date_inc_month", jan31, 1, "date_get_day"), 3) << "31 February 2023 is 3 March";
        EXPECT_EQ(utc("date_inc_month", jan31Leap, 1, "date_get_day"), 2) << "and 2 March in a leap year";
        EXPECT_EQ(utc("date_inc_day", march1, -1, "date_get_day"), 29);
        EXPECT_EQ(utc("date_inc_week", march1, 1, "date_get_day"), 8);
        EXPECT_EQ(utc("date_inc_year", march1, 2, "date_get_year"), 2026);
        // 10:00 plus 15 hours is 01:00 the next day, 10:00 plus 90 minutes is 11:30, and one
        // second less is 09:59:59.
        EXPECT_EQ(utc("date_inc_hour", march1, 15, "date_get_hour"), 1);
        EXPECT_EQ(utc("date_inc_minute", march1, 90, "date_get_minute"), 30);
        EXPECT_EQ(utc("date_inc_second", march1, -1, "date_get_second"), 59);
    }
    EXPECT_EQ(CallReal("date_inc_day", {Real(0), Real(1)}), -1) << "a date before 1970";
    EXPECT_EQ(CallReal("date_inc_year", {Real(Create(2999, 6, 1, 0, 0, 0)), Real(5)}), -1) << "beyond 3000";
}

TEST_F(DateBuiltins, SpansComparisonsAndParts)
{
    // The dates lie 365.25 days apart, which makes exactly one year and, at 30.4375 days each,
    // twelve months.
    const double a = 45000.25, b = 45365.5;
    EXPECT_EQ(CallReal("date_year_span", {Real(a), Real(b)}), 1.0);
    EXPECT_EQ(CallReal("date_year_span", {Real(b), Real(a)}), 1.0) << "spans never come out negative";
    EXPECT_DOUBLE_EQ(CallReal("date_month_span", {Real(a), Real(b)}), 12.0);
    EXPECT_DOUBLE_EQ(CallReal("date_week_span", {Real(0), Real(14)}), 2.0);
    EXPECT_DOUBLE_EQ(CallReal("date_day_span", {Real(1.5), Real(0)}), 1.5);
    EXPECT_DOUBLE_EQ(CallReal("date_hour_span", {Real(0), Real(0.5)}), 12.0);
    EXPECT_DOUBLE_EQ(CallReal("date_minute_span", {Real(0), Real(1)}), 1440.0);
    EXPECT_DOUBLE_EQ(CallReal("date_second_span", {Real(0), Real(1)}), 86400.0);
    EXPECT_EQ(CallReal("date_compare_datetime", {Real(2), Real(1)}), 1);
    EXPECT_EQ(CallReal("date_compare_datetime", {Real(1), Real(2)}), -1);
    // NaN is neither smaller nor greater than 2, yet the answer is -1 and not 0.
    EXPECT_EQ(CallReal("date_compare_datetime", {Real(NAN), Real(2)}), -1);
    // The date comparison looks at the whole days, the time comparison at the fractions: 0.9 is
    // later than 0.1 although 45001.1 is the later day.
    EXPECT_EQ(CallReal("date_compare_date", {Real(45000.9), Real(45000.1)}), 0);
    EXPECT_EQ(CallReal("date_compare_time", {Real(45000.9), Real(45001.1)}), 1);
    EXPECT_EQ(CallReal("date_date_of", {Real(45000.9)}), 45000);
    EXPECT_DOUBLE_EQ(CallReal("date_time_of", {Real(45000.75)}), 0.75);
    EXPECT_EQ(CallReal("date_is_today", {Real(CallReal("date_current_datetime"))}), 1);
    EXPECT_EQ(CallReal("date_is_today", {Real(30000)}), 0);
}

TEST_F(DateBuiltins, DatesThatDoNotConvertGiveTheFailureValues)
{
    // 0 and 25560 lie before 1 January 1970, which is 25569; 500000 lies beyond the year 3000. The
    // failure value depends on the built-in: -1 for a year, 0 for a day of the year, 365 for the
    // days in a year.
    for (const double date : {0.0, 25560.0, 500000.0, static_cast<double>(NAN)}) {
        EXPECT_EQ(CallReal("date_get_year", {Real(date)}), -1) << date;
        EXPECT_EQ(CallReal("date_get_weekday", {Real(date)}), -1) << date;
        EXPECT_EQ(CallReal("date_get_day_of_year", {Real(date)}), 0) << date;
        EXPECT_EQ(CallReal("date_days_in_year", {Real(date)}), 365) << date;
        EXPECT_EQ(CallReal("date_days_in_month", {Real(date)}), 0) << date;
        EXPECT_EQ(CallText("date_date_string", {Real(date)}), "invalid time") << date;
    }
    EXPECT_EQ(ErrorOf("date_create_datetime", {Real(1960), Real(1), Real(1), Real(0), Real(0), Real(0)}),
              "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // Starts after the ErrorOf check, which needs the error to be raised. With the capture on, the
    // same call returns a date: the failed conversion counts as -1 seconds, to which the half
    // second and the base 25569 are added.
    ErrorCaptureScope capture;
    EXPECT_DOUBLE_EQ(Create(1960, 1, 1, 0, 0, 0), (-1 + 0.5) / 86400 + 25569);
}

TEST_F(DateBuiltins, TextsUseTheUserLocaleWithoutSwitchingTheProcessLocale)
{
    // Kept as a string, because a later setlocale call may overwrite the buffer the pointer refers
    // to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    CallReal("date_set_timezone", {Real(1)});
    const double date = Create(2024, 7, 4, 12, 30, 15);
    // Looks for minutes and seconds alone, as the form of the hour depends on the locale.
    EXPECT_NE(CallText("date_time_string", {Real(date)}).find("30:15"), std::string::npos);
    EXPECT_NE(CallText("date_datetime_string", {Real(date)}).find("2024"), std::string::npos);
    EXPECT_FALSE(CallText("date_date_string", {Real(date)}).empty());
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    EXPECT_EQ(CallReal("date_set_timezone", {Real(5)}), 0);
    EXPECT_EQ(CallReal("date_get_timezone"), 1) << "any zone other than 0 is UTC";
}

} // namespace
