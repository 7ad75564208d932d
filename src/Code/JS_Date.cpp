// Date of the object model: the day and time arithmetic, the Date constructor with now, UTC and
// parse, and Date.prototype with its getters, setters and text forms (ES5.1 15.9.5).
// The model has no local time: local time is UTC, so every local member is its UTC twin and the
// zone offset is 0. Time values are clipped to +-8.64e15 ms; the clock gives whole seconds.
#include "Code/JS_Date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/JS_UTF16.h"
#include "Code/Object_Kinds.h"

// ---- Arithmetic -----------------------------------------------------------------------------------------

namespace {

bool Finite(double x) { return std::isfinite(x); }

// x modulo m with a result from 0 upward.
double Modulo(double x, double m)
{
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

} // namespace

double Date_DayFromYear(double year)
{
    return 365.0 * (year - 1970) + std::floor((year - 1969) / 4) - std::floor((year - 1901) / 100) +
           std::floor((year - 1601) / 400);
}

double Date_TimeFromYear(double year) { return kMsPerDay * Date_DayFromYear(std::floor(year)); }

double Date_DaysInYear(double year)
{
    if (std::fmod(year, 4) != 0)
        return 365;
    if (std::fmod(year, 100) != 0)
        return 366;
    if (std::fmod(year, 400) != 0)
        return 365;
    return 366;
}

double Date_YearFromTime(double t)
{
    if (!Finite(t))
        return JS_NaN();
    // An estimate from the mean year, then at most a step or two to the exact year.
    double year = std::floor(t / (365.2425 * kMsPerDay)) + 1970;
    while (Date_TimeFromYear(year) > t)
        year -= 1;
    while (Date_TimeFromYear(year + 1) <= t)
        year += 1;
    return year;
}

namespace {

// The month (0 to 11) and the day within the year of a finite time value, and 1 for a leap year.
int MonthOf(double t, double* day, int* leap)
{
    const double year = Date_YearFromTime(t);
    *day = std::floor(t / kMsPerDay) - Date_DayFromYear(year);
    *leap = Date_DaysInYear(year) != 365 ? 1 : 0;
    if (*day < 31)
        return 0;
    for (int month = 1; month < 12; ++month) {
        const double next = month + 1 < 12 ? kMonthStart[month + 1] + *leap : 365 + *leap;
        if (*day < next)
            return month;
    }
    return -1;
}

} // namespace

double Date_MonthFromTime(double t)
{
    double day = 0;
    int leap = 0;
    return Finite(t) ? MonthOf(t, &day, &leap) : JS_NaN();
}

double Date_DateFromTime(double t)
{
    if (!Finite(t))
        return JS_NaN();
    double day = 0;
    int leap = 0;
    const int month = MonthOf(t, &day, &leap);
    if (month <= 0)
        return day + 1;
    return day - kMonthStart[month] - (month >= 2 ? leap : 0) + 1;
}

double Date_MakeTime(double hour, double minute, double second, double millisecond)
{
    if (!Finite(hour) || !Finite(minute) || !Finite(second) || !Finite(millisecond))
        return JS_NaN();
    return std::floor(hour) * 3600000.0 + std::floor(minute) * 60000.0 + std::floor(second) * 1000.0 +
           std::floor(millisecond);
}

double Date_MakeDay(double year, double month, double date)
{
    if (!Finite(year) || !Finite(month) || !Finite(date))
        return JS_NaN();
    const double y = std::floor(year), m = std::floor(month), dt = std::floor(date);
    const double ym = y + std::floor(m / 12);
    const int mn = static_cast<int>(Modulo(m, 12));
    double day = Date_TimeFromYear(ym) / kMsPerDay + kMonthStart[mn];
    if (mn >= 2 && Date_DaysInYear(ym) == 366)
        day += 1;
    return day + dt - 1;
}

double Date_MakeDate(double day, double time)
{
    if (!Finite(day) || !Finite(time))
        return JS_NaN();
    return day * kMsPerDay + time;
}

double Date_TimeClip(double t)
{
    if (!Finite(t) || std::fabs(t) > kMaxTimeValue)
        return JS_NaN();
    return std::floor(t);
}

namespace {

// Reads the ISO text one code point at a time; a missing character counts as a mismatch.
class IsoReader
{
public:
    explicit IsoReader(const char* text) : m_cursor(text) { Advance(); }

    bool Take(uint32_t character)
    {
        if (m_current != character)
            return false;
        Advance();
        return true;
    }
    bool Digits(int count, int* value)
    {
        int result = 0;
        for (int i = 0; i < count; ++i) {
            if (m_current < '0' || m_current > '9')
                return false;
            result = result * 10 + static_cast<int>(m_current - '0');
            Advance();
        }
        *value = result;
        return true;
    }
    uint32_t Current() const { return m_current; }
    void Advance() { m_current = TextCursor_NextCodePoint(&m_cursor); }

private:
    const char* m_cursor;
    uint32_t m_current = 0;
};

} // namespace

double Date_Parse(const char* text)
{
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
    int zoneHours = 0, zoneMinutes = 0, zoneSign = 0;
    IsoReader r(text != nullptr ? text : "");
    // Reading stops at the first mismatch and keeps what was read.
    [&] {
        if (!r.Digits(4, &year) || !r.Take('-') || !r.Digits(2, &month) || !r.Take('-'))
            return;
        if (!r.Digits(2, &day) || !r.Take('T') || !r.Digits(2, &hour) || !r.Take(':') || !r.Digits(2, &minute))
            return;
        if (!r.Take(':') || !r.Digits(2, &second) || !r.Take('.') || !r.Digits(3, &millisecond))
            return;
        if (r.Current() == '+' || r.Current() == '-') {
            const int sign = r.Current() == '+' ? 1 : -1;
            r.Advance();
            if (!r.Digits(2, &zoneHours))
                return;
            zoneSign = sign;
            r.Take(':');
            r.Digits(2, &zoneMinutes);
        }
    }();
    const double t = Date_MakeDate(Date_MakeDay(year, month - 1, day),
                                   Date_MakeTime(hour, minute, second, millisecond));
    return t - zoneSign * Date_MakeTime(zoneHours, zoneMinutes, 0, 0);
}

// ---- The Date object ------------------------------------------------------------------------------------

namespace {

ZVObjectBase* s_datePrototype = nullptr;

void SetReal(RValue* result, double x)
{
    RValue_Free(result);
    *result = RValue_MakeReal(x);
}

// The clock's whole seconds, in milliseconds.
double CurrentTime() { return static_cast<double>(static_cast<int64_t>(std::time(nullptr))) * 1000.0; }

// A number argument (ToNumber; absent arguments take the default); false when an error was raised.
bool NumberArg(int32_t argc, RValue* args, int32_t i, double fallback, double* out)
{
    if (i >= argc) {
        *out = fallback;
        return true;
    }
    RValueTemp number;
    const int status = JS_ToNumber(&number.cell, &args[i], false);
    if (status != JS_CONVERSION_DONE) {
        if (status == JS_CONVERSION_FAILED)
            JS_ThrowTypeError("NoMessage");
        return false;
    }
    *out = number.cell.Kind() == VALUE_REAL    ? number.cell.real
           : number.cell.Kind() == VALUE_INT64 ? static_cast<double>(number.cell.v64)
                                               : JS_NaN();
    return true;
}

// The time value of components (year, month, date, hours, minutes, seconds, ms) given in UTC,
// with the defaults for absent ones; false when an error was raised.
bool TimeFromComponents(int32_t argc, RValue* args, double defaultYear, double* t)
{
    double c[7] = {defaultYear, 0, 1, 0, 0, 0, 0};
    for (int32_t i = 0; i < 7; ++i)
        if (!NumberArg(argc, args, i, c[i], &c[i]))
            return false;
    if (!std::isnan(c[0]) && std::floor(c[0]) >= 0 && std::floor(c[0]) <= 99)
        c[0] = std::floor(c[0]) + 1900;
    *t = Date_TimeClip(Date_MakeDate(Date_MakeDay(c[0], c[1], c[2]), Date_MakeTime(c[3], c[4], c[5], c[6])));
    return true;
}

void NewDate(RValue* result, double t)
{
    ZVObjectBase* object = JS_NewPlainObject(result);
    if (object == nullptr)
        return;
    object->m_className = "Date";
    object->m_flags |= OBJECT_EXTENSIBLE;
    if (s_datePrototype != nullptr) {
        object->m_prototype = s_datePrototype;
        GC_WriteBarrier(object, s_datePrototype);
    }
    object->AddReal("[[PrimitiveValue]]", t, 0);
}

// The time value of a construction from its arguments; false when an error was raised.
bool ConstructedTime(int32_t argc, RValue* args, double* t)
{
    if (argc == 0) {
        *t = CurrentTime();
        return true;
    }
    if (argc == 1) {
        if (args[0].Kind() == VALUE_STRING) {
            *t = Date_TimeClip(Date_Parse(RValue_GetStringText(&args[0])));
            return true;
        }
        double x = 0;
        if (!NumberArg(argc, args, 0, 0, &x))
            return false;
        *t = Date_TimeClip(x);
        return true;
    }
    return TimeFromComponents(argc, args, 0, t);
}

int DateConstruct(ZVObjectBase*, RValue* result, int32_t argc, RValue* args)
{
    double t = 0;
    if (!ConstructedTime(argc, args, &t))
        return 1;
    RValue_Free(result);
    RValue_InitUnset(result);
    NewDate(result, t);
    return 0;
}

void F_DateCall(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    double t = 0;
    if (!ConstructedTime(argc, args, &t))
        return;
    RValueTemp date;
    NewDate(&date.cell, t);
    RValueTemp text;
    if (JS_ToString(&text.cell, &date.cell) == JS_CONVERSION_FAILED) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_Copy(result, &text.cell);
}

void F_DateNow(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetReal(result, CurrentTime()); }

void F_DateUTC(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    double t = 0;
    if (TimeFromComponents(argc, args, 0, &t))
        SetReal(result, t);
}

void F_DateParse(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args)
{
    RValueTemp text;
    const RValue undefined = RValue_MakeUndefined();
    const int status = JS_ToString(&text.cell, argc > 0 ? &args[0] : &undefined);
    if (status != JS_CONVERSION_DONE) {
        if (status == JS_CONVERSION_FAILED)
            JS_ThrowTypeError("NoMessage");
        return;
    }
    SetReal(result, Date_TimeClip(Date_Parse(RValue_GetStringText(&text.cell))));
}

void F_DateToISOString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    const RValue* cell = object != nullptr ? object->GetOwnCellByName("[[PrimitiveValue]]") : nullptr;
    if (cell == nullptr || cell->Kind() == VALUE_UNSET) {
        JS_ThrowRangeError("NoMessage");
        return;
    }
    const double t = Date_TimeClip(RValue_ToReal(cell));
    if (std::isnan(t)) {
        JS_ThrowRangeError("Invalid time value");
        return;
    }
    const int ms = static_cast<int>(Modulo(t, 1000));
    const int seconds = static_cast<int>(Modulo(std::floor(t / 1000), 60));
    const int minutes = static_cast<int>(Modulo(std::floor(t / 60000), 60));
    const int hours = static_cast<int>(Modulo(std::floor(t / 3600000), 24));
    const int date = static_cast<int>(Date_DateFromTime(t));
    const int month = static_cast<int>(Date_MonthFromTime(t)) + 1;
    const int year = static_cast<int>(Date_YearFromTime(t));
    char text[64];
    // Years outside 0 to 9999 take the extended form: a sign and six digits.
    if (year >= 0 && year <= 9999)
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, date, hours, minutes,
                      seconds, ms);
    else
        std::snprintf(text, sizeof text, "%c%06d-%02d-%02dT%02d:%02d:%02d.%03dZ", year < 0 ? '-' : '+',
                      year < 0 ? -year : year, month, date, hours, minutes, seconds, ms);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, text);
}

// ---- Date.prototype: time values and components -----------------------------------------------------

// The cell holding a Date object's time value; null for any other object. The cell is a view:
// it is fetched again after anything that may run script code.
RValue* TimeCell(ZVObjectBase* object)
{
    RValue* cell = object != nullptr && JS_HasClass(object, "Date") ? object->GetOwnCellByName("[[PrimitiveValue]]")
                                                                    : nullptr;
    if (cell == nullptr || cell->Kind() != VALUE_REAL)
        return nullptr;
    return cell;
}

// The time value of this; false (a TypeError raised) when this is no Date object.
bool ThisTime(CInstance* self, double* t)
{
    const RValue* cell = TimeCell(Object_FromInstance(self));
    if (cell == nullptr) {
        JS_ThrowTypeError("NoMessage");
        return false;
    }
    *t = cell->real;
    return true;
}

// The components of a time value; NaN gives NaN for each. "+ 0.0" turns -0 into +0.
double Day(double t) { return std::floor(t / kMsPerDay); }
double YearField(double t) { return Date_YearFromTime(t); }
double MonthField(double t) { return Date_MonthFromTime(t); }
double DateField(double t) { return Date_DateFromTime(t); }
double WeekDayField(double t) { return Modulo(Day(t) + 4, 7) + 0.0; }
double HourField(double t) { return Modulo(std::floor(t / 3600000.0), 24) + 0.0; }
double MinuteField(double t) { return Modulo(std::floor(t / 60000.0), 60) + 0.0; }
double SecondField(double t) { return Modulo(std::floor(t / 1000.0), 60) + 0.0; }
double MillisecondField(double t) { return Modulo(t, 1000) + 0.0; }
double TimeValueField(double t) { return t; }
double ZoneOffsetField(double t) { return std::isnan(t) ? t : 0.0; }

// getTime, valueOf and the component getters: NaN for an invalid time value.
template <double (*Field)(double)>
void F_DateGet(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    double t = 0;
    if (ThisTime(self, &t))
        SetReal(result, std::isnan(t) ? JS_NaN() : Field(t));
}

// The components a setter replaces: the first index into year, month, date, hours, minutes,
// seconds, milliseconds, and how many of them it takes as arguments.
enum Component : int
{
    kYear = 0,
    kMonth = 1,
    kDate = 2,
    kHours = 3,
    kMinutes = 4,
    kSeconds = 5,
    kMilliseconds = 6,
};

// The setters of ES5.1 15.9.5.28 to 15.9.5.41: the first argument is always read (undefined
// when absent, so NaN); the optional ones that are absent keep the current component. The new
// time value is clipped, stored and returned. setFullYear starts from +0 when the time value is
// NaN; the other setters keep NaN.
template <int First, int Count>
void F_DateSet(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double t = 0;
    if (!ThisTime(self, &t))
        return;
    if (First == kYear && std::isnan(t))
        t = 0;
    double c[7] = {YearField(t),   MonthField(t),  DateField(t),       HourField(t),
                   MinuteField(t), SecondField(t), MillisecondField(t)};
    for (int i = 0; i < Count; ++i) {
        if (i > 0 && i >= argc)
            break;
        if (!NumberArg(argc, args, i, JS_NaN(), &c[First + i]))
            return;
    }
    const double u = Date_TimeClip(
        Date_MakeDate(Date_MakeDay(c[0], c[1], c[2]), Date_MakeTime(c[3], c[4], c[5], c[6])));
    // The arguments' conversions may have run script code: the cell is looked up again.
    RValue* cell = TimeCell(Object_FromInstance(self));
    if (cell == nullptr) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    cell->real = u;
    SetReal(result, u);
}

void F_DateSetTime(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args)
{
    double t = 0;
    if (!ThisTime(self, &t))
        return;
    double x = 0;
    if (!NumberArg(argc, args, 0, JS_NaN(), &x))
        return;
    const double v = Date_TimeClip(x);
    RValue* cell = TimeCell(Object_FromInstance(self));
    if (cell == nullptr) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    cell->real = v;
    SetReal(result, v);
}

// ---- Date.prototype: text forms -------------------------------------------------------------------------

// The forms are fixed (the model has neither local time nor a locale), and the locale forms are
// the plain ones:
//   toString            "Tue Nov 13 2001 13:14:15 GMT+0000 (UTC)"
//   toDateString        "Tue Nov 13 2001"
//   toTimeString        "13:14:15 GMT+0000 (UTC)"
//   toUTCString         "Tue, 13 Nov 2001 13:14:15 GMT"
// A year takes at least four digits, a year before year 0 a minus sign ("-0001"). An invalid
// time value gives "Invalid Date".

constexpr const char* kWeekDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class DateForm
{
    Full,
    DateOnly,
    TimeOnly,
    Utc,
};

std::string DateText(double t, DateForm form)
{
    if (!std::isfinite(t))
        return "Invalid Date";
    const int year = static_cast<int>(YearField(t));
    const int weekDayIndex = static_cast<int>(WeekDayField(t));
    const int monthIndex = static_cast<int>(MonthField(t));
    const char* weekDay = kWeekDayNames[weekDayIndex >= 0 && weekDayIndex < 7 ? weekDayIndex : 0];
    const char* month = kMonthNames[monthIndex >= 0 && monthIndex < 12 ? monthIndex : 0];
    const int date = static_cast<int>(DateField(t));
    char yearText[16];
    std::snprintf(yearText, sizeof yearText, "%s%04d", year < 0 ? "-" : "", year < 0 ? -year : year);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(HourField(t)),
                  static_cast<int>(MinuteField(t)), static_cast<int>(SecondField(t)));
    char text[96];
    switch (form) {
    case DateForm::Full:
        std::snprintf(text, sizeof text, "%s %s %02d %s %s GMT+0000 (UTC)", weekDay, month, date, yearText, clock);
        break;
    case DateForm::DateOnly: std::snprintf(text, sizeof text, "%s %s %02d %s", weekDay, month, date, yearText); break;
    case DateForm::TimeOnly: std::snprintf(text, sizeof text, "%s GMT+0000 (UTC)", clock); break;
    case DateForm::Utc:
        std::snprintf(text, sizeof text, "%s, %02d %s %s %s GMT", weekDay, date, month, yearText, clock);
        break;
    }
    return text;
}

template <DateForm Form>
void F_DateText(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    double t = 0;
    if (!ThisTime(self, &t))
        return;
    const std::string text = DateText(t, Form);
    RValue_Free(result);
    RValue_InitUnset(result);
    RValue_SetString(result, text.c_str());
}

// ES5.1 15.9.5.44: generic; null for a this whose number value is not finite, else the result of
// its toISOString.
void F_DateToJSON(RValue* result, CInstance* self, CInstance*, int32_t, RValue*)
{
    ZVObjectBase* object = Object_FromInstance(self);
    if (object == nullptr) {
        JS_ThrowTypeError("NoMessage");
        return;
    }
    RValue thisValue;
    thisValue.obj = object;
    thisValue.flags = 0;
    thisValue.kind = VALUE_OBJECT;
    RValueTemp primitive;
    const int status = F_JS_ToPrimitive(&primitive.cell, &thisValue, VALUE_REAL);
    if (status != JS_CONVERSION_DONE) {
        if (status == JS_CONVERSION_FAILED)
            JS_ThrowTypeError("NoMessage");
        return;
    }
    if (primitive.cell.Kind() == VALUE_REAL && !std::isfinite(primitive.cell.real)) {
        RValue_Free(result);
        result->v64 = 0;
        result->flags = 0;
        result->kind = VALUE_NULL;
        return;
    }
    RValueTemp method;
    JS_Get(object, &method.cell, "toISOString");
    if (!JS_IsCallable(&method.cell)) {
        JS_ThrowTypeError("toISOString is not a function");
        return;
    }
    JS_CallFunctionObject(object, method.cell.obj, result, 0, nullptr);
}

} // namespace

void JS_Date_Init(ZVObjectBase* global)
{
    ZVObjectBase* prototype = JS_NewPrototypeObject(&s_datePrototype, "Date");
    if (prototype == nullptr)
        return;
    struct Method
    {
        const char* name;
        BuiltinFunction function;
    };
    // Local time is UTC: each local member is its UTC twin.
    static const Method methods[] = {
        {"toString", F_DateText<DateForm::Full>},
        {"toDateString", F_DateText<DateForm::DateOnly>},
        {"toTimeString", F_DateText<DateForm::TimeOnly>},
        {"toLocaleString", F_DateText<DateForm::Full>},
        {"toLocaleDateString", F_DateText<DateForm::DateOnly>},
        {"toLocaleTimeString", F_DateText<DateForm::TimeOnly>},
        {"valueOf", F_DateGet<TimeValueField>},
        {"getTime", F_DateGet<TimeValueField>},
        {"getFullYear", F_DateGet<YearField>},
        {"getUTCFullYear", F_DateGet<YearField>},
        {"getMonth", F_DateGet<MonthField>},
        {"getUTCMonth", F_DateGet<MonthField>},
        {"getDate", F_DateGet<DateField>},
        {"getUTCDate", F_DateGet<DateField>},
        {"getDay", F_DateGet<WeekDayField>},
        {"getUTCDay", F_DateGet<WeekDayField>},
        {"getHours", F_DateGet<HourField>},
        {"getUTCHours", F_DateGet<HourField>},
        {"getMinutes", F_DateGet<MinuteField>},
        {"getUTCMinutes", F_DateGet<MinuteField>},
        {"getSeconds", F_DateGet<SecondField>},
        {"getUTCSeconds", F_DateGet<SecondField>},
        {"getMilliseconds", F_DateGet<MillisecondField>},
        {"getUTCMilliseconds", F_DateGet<MillisecondField>},
        {"getTimezoneOffset", F_DateGet<ZoneOffsetField>},
        {"setTime", F_DateSetTime},
        {"setMilliseconds", F_DateSet<kMilliseconds, 1>},
        {"setUTCMilliseconds", F_DateSet<kMilliseconds, 1>},
        {"setSeconds", F_DateSet<kSeconds, 2>},
        {"setUTCSeconds", F_DateSet<kSeconds, 2>},
        {"setMinutes", F_DateSet<kMinutes, 3>},
        {"setUTCMinutes", F_DateSet<kMinutes, 3>},
        {"setHours", F_DateSet<kHours, 4>},
        {"setUTCHours", F_DateSet<kHours, 4>},
        {"setDate", F_DateSet<kDate, 1>},
        {"setUTCDate", F_DateSet<kDate, 1>},
        {"setMonth", F_DateSet<kMonth, 2>},
        {"setUTCMonth", F_DateSet<kMonth, 2>},
        {"setFullYear", F_DateSet<kYear, 3>},
        {"setUTCFullYear", F_DateSet<kYear, 3>},
        {"toUTCString", F_DateText<DateForm::Utc>},
        {"toISOString", F_DateToISOString},
        {"toJSON", F_DateToJSON},
    };
    for (const Method& method : methods)
        JS_AddMethod(prototype, method.name, method.function, 0);
    CScriptRef* constructor = JS_NewConstructor(global, "Date", F_DateCall, 7, DateConstruct, prototype);
    if (constructor == nullptr)
        return;
    GCContextScope context(constructor);
    JS_AddMethod(constructor, "now", F_DateNow, 0, 0);
    JS_AddMethod(constructor, "UTC", F_DateUTC, 7, 0);
    JS_AddMethod(constructor, "parse", F_DateParse, 0, 0);
}

void JS_Date_Reset() { s_datePrototype = nullptr; }
