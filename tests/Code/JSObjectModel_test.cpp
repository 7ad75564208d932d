// The object model in process: the conversions of ES5 chapter 9, the internal property methods
// on objects made by the built-in objects, the property iterator, and the UTF-16 strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/JS_Builtins.h"
#include "Code/JS_Conversions.h"
#include "Code/JS_Object.h"
#include "Code/JS_UTF16.h"
#include "ObjectTestSupport.h"
#include "Script/Script_Main.h"

namespace {

// Calls the conversion, string and property functions directly and compares their results, with no
// script in between. Results arrive in an output cell, often an RValueTemp, while failure shows as
// a status number or as a ZVKZLException; the small helpers turn both into plain doubles and
// strings. Conversions and strings are tested without a fixture, while tests that create objects
// use JSObjectModel. Text gives "<null>" for a missing text, so that it cannot pass for an empty
// string.
std::string Text(const RValue& value)
{
    const char* text = RValue_GetStringText(&value);
    return text != nullptr ? text : "<null>";
}

// Returns the message of the error f raises, or an empty string when it raises none, so comparing
// with an expected message also fails if nothing was thrown. Other exception types pass through.
template <typename F>
std::string ErrorOf(F f)
{
    try {
        f();
    } catch (const ZVKZLException& e) {
        return e.Message();
    }
    return "";
}

// Status 0 means the conversion finished without an error; the integer comes back stored as a
// real.
double Int32Of(const RValue& v)
{
    RValueTemp out;
    EXPECT_EQ(JS_ToInt32(&out.cell, &v), 0);
    return out.cell.real;
}

double Uint32Of(const RValue& v)
{
    RValueTemp out;
    EXPECT_EQ(JS_ToUint32(&out.cell, &v), 0);
    return out.cell.real;
}

// The text is copied into a std::string before the temporary cell ends.
std::string StringOf(const RValue& v)
{
    RValueTemp out;
    EXPECT_EQ(JS_ToString(&out.cell, &v), 0);
    return Text(out.cell);
}

} // namespace

TEST(JSConversions, IntegerConversionsAndText)
{
    struct Case
    {
        double in;
        double int32;
        double uint32;
    };
    // Values are truncated, then taken modulo 4294967296. So 2147483648 becomes 2147483648 -
    // 4294967296 = -2147483648 as a signed value, and -1.5 becomes -1, or 4294967295 unsigned.
    // 1e300 is a multiple of 4294967296 and gives 0, as do NaN and infinity.
    const Case cases[] = {
        {2147483648.0, -2147483648.0, 2147483648.0},
        {4294967295.0, -1, 4294967295.0},
        {-1.5, -1, 4294967295.0},
        {-1, -1, 4294967295.0},
        {std::nan(""), 0, 0},
        {HUGE_VAL, 0, 0},
        {4294967296.0 * 3 + 5, 5, 5},
        {1e300, 0, 0},
        {-0.0, 0, 0},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Int32Of(RValue_MakeReal(k.in)), k.int32) << k.in;
        EXPECT_EQ(Uint32Of(RValue_MakeReal(k.in)), k.uint32) << k.in;
    }
    // Truncates toward zero, so -2 and not -3. The cast binds the temporary to a reference so that
    // its address can be taken; it lives to the end of the statement.
    EXPECT_EQ(JS_ToInteger(&static_cast<const RValue&>(RValue_MakeReal(-2.7))), -2);
    const RValue minusInfinity = RValue_MakeReal(-HUGE_VAL);
    // Unlike the 32-bit conversions, which give 0, this one keeps an infinity.
    EXPECT_EQ(JS_ToInteger(&minusInfinity), -HUGE_VAL);
    const RValue nan = RValue_MakeReal(std::nan(""));
    EXPECT_EQ(JS_ToInteger(&nan), 0);

    EXPECT_EQ(StringOf(RValue_MakeReal(-0.0)), "0");
    EXPECT_EQ(StringOf(RValue_MakeInt32(5)), "5");
    // The shortest digits that read back as the same double, not a rounded "0.3".
    EXPECT_EQ(StringOf(RValue_MakeReal(0.1 + 0.2)), "0.30000000000000004");
    // The exponent form starts at 1e21; smaller integers are written out in full.
    EXPECT_EQ(StringOf(RValue_MakeReal(1e21)), "1e+21");
    EXPECT_EQ(StringOf(RValue_MakeReal(-HUGE_VAL)), "-Infinity");
    EXPECT_EQ(StringOf(RValue_MakeReal(std::nan(""))), "NaN");
    EXPECT_EQ(StringOf(RValue_MakeBool(true)), "true");
    EXPECT_EQ(StringOf(RValue_MakeUndefined()), "undefined");
    // An array cell with a null pointer: the text depends on the kind alone and the pointer is not
    // followed.
    RValue array;
    array.arr = nullptr;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    EXPECT_EQ(StringOf(array), "[[unknown]]");
}

TEST(JSConversions, BooleanAndWhiteSpace)
{
    // A string is true when it has any characters; its text is not read as a number, so "0" is
    // true.
    RValueTemp zeroText;
    RValue_SetString(&zeroText.cell, "0");
    EXPECT_TRUE(JS_ToBoolean(&zeroText.cell));
    RValueTemp empty;
    RValue_SetString(&empty.cell, "");
    EXPECT_FALSE(JS_ToBoolean(&empty.cell));
    const RValue nan = RValue_MakeReal(std::nan(""));
    EXPECT_FALSE(JS_ToBoolean(&nan));
    const RValue minusOne = RValue_MakeInt64(-1);
    EXPECT_TRUE(JS_ToBoolean(&minusOne));
    const RValue undefinedValue = RValue_MakeUndefined();
    EXPECT_FALSE(JS_ToBoolean(&undefinedValue));

    // Above U+00A0 only the space separators, the line and paragraph separators and the byte
    // order mark are white space: format and private-use characters are not.
    for (uint32_t cp : {0x1680u, 0x2000u, 0x200Au, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu})
        EXPECT_TRUE(JS_IsWhiteSpace(cp)) << std::hex << cp;
    // U+0085 lies below that range and is refused as well, and so is a lone surrogate such as
    // U+D800.
    for (uint32_t cp : {0x00ADu, 0x200Bu, 0x200Eu, 0x0600u, 0xE000u, 0xD800u, 0x0085u, 0x180Eu})
        EXPECT_FALSE(JS_IsWhiteSpace(cp)) << std::hex << cp;
    RValueTemp number;
    RValueTemp text;
    // A no-break space before the digit and a line separator after it, both trimmed. The literal
    // is split because the hex escape would otherwise swallow the 5 as one more digit.
    RValue_SetString(&text.cell, "\xC2\xA0"
                                 "5\xE2\x80\xA8");
    JS_ToNumber(&number.cell, &text.cell, false);
    EXPECT_EQ(number.cell.real, 5);
    RValue_SetString(&text.cell, "\xE2\x80\x8B"
                                 "5"); // a zero-width space is not white space
    JS_ToNumber(&number.cell, &text.cell, false);
    EXPECT_TRUE(std::isnan(number.cell.real));
}

TEST(JSUTF16, CodeUnitsSearchAndRanges)
{
    // Six letters of two bytes each: the length counts code units, not the 12 bytes.
    const C_UTF16String cyrillic("\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    EXPECT_EQ(cyrillic.Length(), 6);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, added to 0xD800 give 0xD83D, and
    // its lower ten, 0x200, added to 0xDC00 give 0xDE00.
    const C_UTF16String smile("\xF0\x9F\x98\x80");
    ASSERT_EQ(smile.Length(), 2);
    EXPECT_EQ(smile.Units()[0], 0xD83D);
    EXPECT_EQ(smile.Units()[1], 0xDE00);

    const C_UTF16String four("abcd");
    const C_UTF16String empty("");
    const C_UTF16String cd("cd");
    const C_UTF16String longer("cde");
    // An empty text is found at the start position, cut back to the length: 10 becomes 4.
    EXPECT_EQ(four.IndexOf(empty, 10), 4);
    EXPECT_EQ(four.IndexOf(cd, 0), 2);
    EXPECT_EQ(four.IndexOf(cd, 3), -1);
    // "cd" matches at 2 but the text ends there; the search must not read on for the "e".
    EXPECT_EQ(four.IndexOf(longer, 0), -1);

    RValueTemp out;
    smile.SubstringToValue(&out.cell, 0, 1);
    EXPECT_EQ(Text(out.cell), "\xED\xA0\xBD"); // a lone high surrogate in its three-byte form
    smile.SubstringToValue(&out.cell, 0, 2);
    EXPECT_EQ(Text(out.cell), "\xF0\x9F\x98\x80");
    // Characters at the edges of the encoded lengths: U+007F, U+07FF and U+FFFF are the largest of
    // one, two and three bytes, U+10000 the smallest of four.
    const C_UTF16String edges("\x7F\xDF\xBF\xEF\xBF\xBF\xF0\x90\x80\x80");
    edges.SubstringToValue(&out.cell, 0, edges.Length());
    EXPECT_EQ(Text(out.cell), "\x7F\xDF\xBF\xEF\xBF\xBF\xF0\x90\x80\x80");

    // A large range goes through a heap buffer of its own size.
    std::string big(200000, 'x');
    big += "\xF0\x9F\x98\x80";
    const C_UTF16String large(big.c_str());
    // The arguments are a start and a count in code units: the last x at 199999, then the
    // surrogate pair at 200000 and 200001.
    large.SubstringToValue(&out.cell, 199999, 3);
    EXPECT_EQ(Text(out.cell), "x\xF0\x9F\x98\x80");
    large.SubstringToValue(&out.cell, 0, large.Length() + 50); // clamped
    EXPECT_EQ(Text(out.cell).size(), big.size());

    RValueTemp value;
    RValue_SetString(&value.cell, "\xF0\x9F\x98\x80");
    // The index counts code units, so 1 is the low surrogate; past the end the answer is 0.
    EXPECT_EQ(UTF8_CodeUnitAt(&value.cell, 1), 0xDE00);
    EXPECT_EQ(UTF8_CodeUnitAt(&value.cell, 2), 0);
    // A sequence cut short by the terminator ends the text.
    const C_UTF16String cut("a\xE2\x82");
    // 0xE2 announces three bytes and only two are there, so nothing after the "a" counts.
    EXPECT_EQ(cut.Length(), 1);
}

// The built-in objects on a global object of the test's own.
class JSObjectModel : public JSModelTest
{
protected:
    ZVObjectBase* NewObject()
    {
        RValue holder;
        return JS_NewPlainObject(&holder);
    }

    // The attributes travel in the value's flags. With 0 the property is neither writable,
    // enumerable nor configurable.
    static RValue Data(double value, uint32_t flags)
    {
        RValue v = RValue_MakeReal(value);
        v.flags = flags;
        return v;
    }
};

TEST_F(JSObjectModel, SameValueAndCallable)
{
    const RValue t1 = RValue_MakeBool(true), t2 = RValue_MakeBool(true), f = RValue_MakeBool(false);
    EXPECT_TRUE(JS_SameValue(&t1, &t2));
    EXPECT_FALSE(JS_SameValue(&t1, &f));
    RValueTemp a, b;
    RValue_SetString(&a.cell, "same");
    RValue_SetString(&b.cell, "same");
    EXPECT_TRUE(JS_SameValue(&a.cell, &b.cell));
    // Two points where SameValue differs from the script's ===: NaN equals NaN, and 0 differs from
    // -0.
    const RValue nan1 = RValue_MakeReal(std::nan("")), nan2 = RValue_MakeReal(std::nan(""));
    EXPECT_TRUE(JS_SameValue(&nan1, &nan2));
    const RValue zero = RValue_MakeReal(0.0), minusZero = RValue_MakeReal(-0.0);
    EXPECT_FALSE(JS_SameValue(&zero, &minusZero));

    // The payload is zero for all of these, so the answer has to come from the kind without
    // following a pointer.
    for (uint32_t kind : {uint32_t(VALUE_ARRAY), uint32_t(VALUE_PTR), uint32_t(VALUE_VEC3), uint32_t(VALUE_VEC4),
                          uint32_t(VALUE_VEC44), uint32_t(VALUE_UNSET), uint32_t(VALUE_BOOL)}) {
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = kind;
        EXPECT_FALSE(JS_IsCallable(&v)) << kind;
    }
    RValue function;
    // A function object without native code is still callable: the question looks at the object
    // and does not call it.
    JS_SetObject(&function, JS_NewNativeFunction(nullptr, 0));
    EXPECT_TRUE(JS_IsCallable(&function));
    RValue iterator;
    iterator.ptr = nullptr;
    iterator.flags = 0;
    iterator.kind = VALUE_ITERATOR;
    // A kind the check does not know raises an error naming its number instead of answering false.
    EXPECT_EQ(ErrorOf([&] { JS_IsCallable(&iterator); }), "unhandled type for JS_IsCallable 14");
}

TEST_F(JSObjectModel, DefineGetPutAndDelete)
{
    ZVObjectBase* o = NewObject();
    const RValue frozen = Data(1, 0);
    ASSERT_EQ(JS_DefineOwnProperty(o, "p", &frozen, false), JS_DEFINE_DONE);
    // The same value and flags again succeed; another value is refused (2 with the throw flag).
    EXPECT_EQ(JS_DefineOwnProperty(o, "p", &frozen, false), JS_DEFINE_DONE);
    const RValue other = Data(2, 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "p", &other, false), JS_DEFINE_REJECTED);
    // The throw flag changes only the returned status here; the define itself raises nothing.
    EXPECT_EQ(JS_DefineOwnProperty(o, "p", &other, true), JS_DEFINE_REJECTED_THROW);
    // [[Put]] on it is refused; with the throw flag a TypeError (a plain error without the
    // object model) carries "NoMessage".
    const RValue three = RValue_MakeReal(3);
    EXPECT_FALSE(JS_Put(o, &three, "p", false));
    EXPECT_EQ(ErrorOf([&] { JS_Put(o, &three, "p", true); }), "NoMessage");
    // A property whose value is undefined is still there: a non-configurable one stays.
    RValue undefinedFrozen = RValue_MakeUndefined();
    // Had the undefined value been taken for a missing property, the define below would succeed as
    // a new property.
    ASSERT_EQ(JS_DefineOwnProperty(o, "u", &undefinedFrozen, false), JS_DEFINE_DONE);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &other, false), JS_DEFINE_REJECTED);

    // Delete: a configurable property goes; a non-configurable one stays, and raises in strict mode.
    const RValue loose = Data(4, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE | PROPERTY_ENUMERABLE);
    JS_DefineOwnProperty(o, "q", &loose, false);
    RValueTemp answer;
    JS_Delete(o, &answer.cell, "q", false);
    // The answer is a number: 1 when the property was deleted, 0 when it was refused.
    EXPECT_EQ(answer.cell.real, 1.0);
    RValue own;
    JS_GetOwnProperty(o, &own, "q");
    // VALUE_UNSET means there is no own property, which is different from a property holding
    // undefined.
    EXPECT_EQ(own.Kind(), VALUE_UNSET);
    JS_Delete(o, &answer.cell, "p", false);
    EXPECT_EQ(answer.cell.real, 0.0);
    EXPECT_EQ(ErrorOf([&] { JS_Delete(o, &answer.cell, "p", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");

    // Not extensible: no new property.
    o->m_flags &= ~OBJECT_EXTENSIBLE;
    EXPECT_FALSE(JS_Put(o, &three, "fresh", false));
    JS_GetOwnProperty(o, &own, "fresh");
    EXPECT_EQ(own.Kind(), VALUE_UNSET);

    // Arrays: delete inside (the element becomes a hole) and past the length.
    RValue arrayHolder;
    ZVObjectBase* array = JS_NewArrayObject(&arrayHolder, 3);
    for (int i = 0; i < 3; ++i) {
        const RValue v = RValue_MakeReal(i);
        JS_ArraySetElement(array, static_cast<uint64_t>(i), &v, PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE);
    }
    // The elements are 0, 1 and 2, so "3" names the slot just past the end and the answer is 0.
    JS_Delete(array, &answer.cell, "3", false);
    EXPECT_EQ(answer.cell.real, 0.0);
    JS_Delete(array, &answer.cell, "1", false);
    EXPECT_EQ(answer.cell.real, 1.0);
    EXPECT_EQ(JS_ArrayElementCell(array, 1)->Kind(), VALUE_UNSET);
    // A hole does not shorten the array or move the elements behind it.
    EXPECT_EQ(JS_ArrayLength(array), 3u);
}

TEST_F(JSObjectModel, IteratorListsNamesOnceAndSurvivesChanges)
{
    ZVObjectBase* proto = NewObject();
    ZVObjectBase* o = NewObject();
    o->m_prototype = proto;
    // The walk filters on PROPERTY_ENUMERABLE, so the flags must include it or nothing would be
    // listed.
    const RValue one = Data(1, 7), two = Data(2, 7);
    JS_DefineOwnProperty(proto, "a", &one, false);
    JS_DefineOwnProperty(proto, "b", &one, false);
    JS_DefineOwnProperty(o, "a", &one, false); // the same value shadows too
    JS_DefineOwnProperty(o, "b", &two, false);
    // Defined with the same flags as "b" and yet absent from the expected list: the walk leaves
    // this bracketed name out.
    JS_DefineOwnProperty(o, "[[Hidden]]", &two, false);
    std::vector<std::string> names;
    {
        PropertyIterator iterator;
        iterator.Init(o, PROPERTY_ENUMERABLE, true, false);
        RValueTemp name;
        while (iterator.Next(&name.cell))
            names.push_back(Text(name.cell));
    }
    // Sorted because the test is about which names come and how often, not about their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

    // Adding many properties in the middle of a walk moves the map; every name present at the
    // start is still listed once.
    ZVObjectBase* grow = NewObject();
    for (int i = 0; i < 6; ++i)
        JS_DefineOwnProperty(grow, ("k" + std::to_string(i)).c_str(), &one, false);
    std::vector<std::string> seen;
    {
        PropertyIterator iterator;
        iterator.Init(grow, PROPERTY_ENUMERABLE, false, false);
        RValueTemp name;
        int added = 0;
        while (iterator.Next(&name.cell)) {
            seen.push_back(Text(name.cell));
            // Runs at the first name only: the inner loop leaves added at 40, so the condition is
            // never true again.
            if (added == 0) {
                for (; added < 40; ++added)
                    JS_DefineOwnProperty(grow, ("late" + std::to_string(added)).c_str(), &one, false);
            }
        }
    }
    // Only the names present at the start are counted; whether the late ones turn up is left open.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "k" + std::to_string(i)), 1) << i;
}

TEST_F(JSObjectModel, DefaultValueOrderAndNumberConversionOfStructs)
{
    // valueOf answers an object, toString a string: the number hint ends with the string.
    ZVObjectBase* o = NewObject();
    // Answers with its own object, which is no primitive, so the conversion has to go on to the
    // next method.
    JS_AddMethod(
        o, "valueOf",
        [](RValue* r, CInstance* self, CInstance*, int32_t, RValue*) { JS_SetObject(r, Object_FromInstance(self)); },
        0);
    JS_AddMethod(
        o, "toString", [](RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(r, "12"); }, 0);
    RValue value;
    JS_SetObject(&value, o);
    RValueTemp out;
    // A number hint asks valueOf first and toString second. It accepts any primitive, so the
    // result is the string "12" and not yet a number.
    EXPECT_EQ(JS_Object_DefaultValue(o, &out.cell, VALUE_REAL), 0);
    EXPECT_EQ(Text(out.cell), "12");
    RValueTemp number;
    // Goes through the same default value, then reads "12" as the number 12.
    EXPECT_EQ(JS_ToNumber(&number.cell, &value, false), 0);
    EXPECT_EQ(number.cell.real, 12);
    // Both answer objects: status 1.
    JS_AddMethod(
        o, "toString",
        [](RValue* r, CInstance* self, CInstance*, int32_t, RValue*) { JS_SetObject(r, Object_FromInstance(self)); },
        0);
    RValueTemp failed;
    // With no primitive from either method the failure comes back as a status, not as an
    // exception.
    EXPECT_EQ(JS_Object_DefaultValue(o, &failed.cell, VALUE_REAL), 1);
}
