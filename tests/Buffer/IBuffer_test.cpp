// The byte buffer itself: typed round trips at every alignment and kind, the wrap phase, seeks,
// peeks and pokes, half floats, fills, copies, block transfers, digests, zlib and files.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Base/Console.h"
#include "Buffer/IBuffer.h"
#include "Code/RValue.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "support/FileAreas.h"
#include "support/OutputCapture.h"

#include <unistd.h>

namespace {

// Checks the byte buffer classes against their observable state: returned codes, rendered values,
// raw bytes, position, used size and wrap phase. Values enter as RValues, from a plain number or
// from a holder that owns a string, and come back through helpers that render the result as text
// tagged with its kind, so one string comparison covers both type and value. Buffers come from one
// factory that picks the class by kind. The tests read and sometimes set the buffers' public
// fields directly, so those fields are part of what is pinned down here. Order matters inside a
// test, because each write, read or seek leaves the position where the next call starts.
RValue Real(double x) { return RValue_MakeReal(x); }

// Owns a string RValue for the length of a scope and releases it in the destructor. Copying is
// deleted because a second holder would release the same string again. Code that takes value out
// of it has to finish with that value before the holder goes out of scope.
struct Text
{
    RValue value;
    explicit Text(const char* text)
    {
        RValue_InitString(&value, text);
        value.flags = 0;
    }
    ~Text() { RValue_Free(&value); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
};

// A value as "kind:number" or "str:text", released afterwards.
std::string Show(RValue v)
{
    // Numbers are printed with 17 significant digits, enough to tell any two doubles apart. That
    // is why a stored 0.1 read back as single precision shows as 0.10000000149011612 and not as
    // 0.1.
    char buffer[128];
    switch (v.Kind()) {
    case VALUE_REAL: std::snprintf(buffer, sizeof buffer, "real:%.17g", v.real); break;
    case VALUE_INT32: std::snprintf(buffer, sizeof buffer, "i32:%d", v.v32); break;
    case VALUE_INT64: std::snprintf(buffer, sizeof buffer, "i64:%lld", static_cast<long long>(v.v64)); break;
    case VALUE_STRING: {
        // The text is copied into the std::string before the value is released, since the pointer
        // belongs to the RValue.
        std::string s = std::string("str:") + RValue_GetStringText(&v);
        RValue_Free(&v);
        return s;
    }
    case VALUE_UNDEFINED: return "undefined";
    default: std::snprintf(buffer, sizeof buffer, "kind:%u", v.kind); break;
    }
    RValue_Free(&v);
    return buffer;
}

// Reads at the current position, and so moves it. The result starts as undefined, so a read that
// stored nothing would show as "undefined" and not as leftover memory. The status is optional for
// callers that compare the value alone.
std::string ReadShow(IBuffer& b, int32_t type, int32_t* status = nullptr)
{
    RValue v = RValue_MakeUndefined();
    const int32_t s = b.Read(type, &v);
    if (status != nullptr)
        *status = s;
    return Show(v);
}

// Peek's outcome is judged from the value alone. Because the value starts as undefined, a peek
// that stores nothing shows as "undefined", which the out-of-range tests rely on.
std::string PeekShow(IBuffer& b, int32_t offset, int32_t type)
{
    RValue v = RValue_MakeUndefined();
    b.Peek(offset, type, &v);
    return Show(v);
}

// Copies the whole allocation, m_size bytes, not just the used part, so a comparison also notices
// stray writes beyond m_usedSize.
std::vector<uint8_t> Bytes(const IBuffer& b) { return std::vector<uint8_t>(b.m_data, b.m_data + b.m_size); }

// The fast kind has its own class with its own rules; every other kind is a Buffer_Standard that
// branches on the kind it is given.
std::unique_ptr<IBuffer> Make(int32_t size, int32_t kind, int32_t alignment = 1)
{
    if (kind == BUFFER_FAST)
        return std::make_unique<Buffer_Fast>(size, kind, alignment);
    return std::make_unique<Buffer_Standard>(size, kind, alignment);
}

// One value of every type, with what a read gives back.
struct TypedCase
{
    int32_t type;
    double number; // used unless text is set
    // Null selects number, even for a string type: the row with BUFFER_STRING and 42 checks that a
    // number is converted to text. An empty string is not null and is written as text.
    const char* text;
    // In the format Show produces, so it fixes the kind of the result as well as its value.
    const char* expected;
};

// Narrow integers wrap: 70000 - 65536 = 4464, and 200 as a signed byte is 200 - 256 = -56.
// Unsigned 32-bit values come back as int64 because int32 cannot hold 4294967295. The literal
// 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992 before the buffer sees
// it. BUFFER_TEXT has to stay the last row: it writes no terminator, so a value stored right
// behind it could be read as more of the text.
const TypedCase kEveryType[] = {
    {BUFFER_U8, 200, nullptr, "i32:200"},
    {BUFFER_U8, -1, nullptr, "i32:255"},
    {BUFFER_S8, -56, nullptr, "i32:-56"},
    {BUFFER_S8, 200, nullptr, "i32:-56"},
    {BUFFER_U16, 65535, nullptr, "i32:65535"},
    {BUFFER_U16, 70000, nullptr, "i32:4464"},
    {BUFFER_S16, -2, nullptr, "i32:-2"},
    {BUFFER_U32, 4294967295.0, nullptr, "i64:4294967295"},
    {BUFFER_U32, -1, nullptr, "i64:4294967295"},
    {BUFFER_S32, -123456, nullptr, "i32:-123456"},
    {BUFFER_F16, 1.5, nullptr, "real:1.5"},
    {BUFFER_F16, -0.333251953125, nullptr, "real:-0.333251953125"},
    {BUFFER_F32, 0.1, nullptr, "real:0.10000000149011612"},
    {BUFFER_F64, 3.141592653589793, nullptr, "real:3.1415926535897931"},
    {BUFFER_BOOL, 0.7, nullptr, "i32:1"},
    {BUFFER_BOOL, 0.2, nullptr, "i32:0"},
    {BUFFER_STRING, 0, "h\xc3\xa9llo", "str:h\xc3\xa9llo"},
    {BUFFER_STRING, 0, "", "str:"},
    {BUFFER_U64, 9007199254740993.0, nullptr, "i64:9007199254740992"},
    {BUFFER_U64, -5, nullptr, "i64:-5"},
    {BUFFER_STRING, 42, nullptr, "str:42"},
    {BUFFER_TEXT, 0, "tail", "str:tail"},
};

// Gives the bytes a row occupies without its alignment padding. BUFFER_STRING adds one for the
// terminator, so the six UTF-8 bytes of the accented word take seven; BUFFER_TEXT adds none. The
// "42" stands for the one string row given as a number, so another such row would need its own
// length here.
int32_t EncodedLength(const TypedCase& c)
{
    if (c.type == BUFFER_STRING)
        return static_cast<int32_t>(std::strlen(c.text != nullptr ? c.text : "42")) + 1;
    if (c.type == BUFFER_TEXT)
        return static_cast<int32_t>(std::strlen(c.text));
    return Buffer_SizeOfType(c.type);
}

// ---- Typed round trips ---------------------------------------------------------------------------

TEST(IBufferTypes, EveryTypeRoundTripsAtEveryAlignmentInFixedGrowAndWrapBuffers)
{
    // The fast kind is left out because it refuses everything but unsigned bytes.
    for (int32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP, BUFFER_VBUFFER}) {
        for (int32_t alignment : {1, 2, 4, 8, 16, 64, 1024}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " alignment " + std::to_string(alignment));
            // Room for every value at its alignment, plus a zero tail so the final text ends.
            const int32_t size = kind == BUFFER_GROW
                                     ? 1
                                     : static_cast<int32_t>(std::size(kEveryType)) * (alignment + 16) + 64;
            // The grow buffer starts at a single byte, so the same loop also tests enlarging in
            // the middle of a sequence. The others get alignment + 16 bytes for each row, enough
            // that the wrap buffer never reaches its end here.
            auto b = Make(size, kind, alignment);
            std::vector<int32_t> offsets;
            for (const TypedCase& c : kEveryType) {
                // Declared in the loop body so that the string outlives the write which uses it.
                Text text(c.text != nullptr ? c.text : "");
                const RValue value = c.text != nullptr ? text.value : Real(c.number);
                const int32_t before = b->m_position;
                ASSERT_EQ(b->Write(c.type, &value), kBufferOk) << c.expected;
                // The start is worked out backwards, since Write pads first and leaves the
                // position just behind the data. With alignment 4 and the position at 1, a
                // two-byte value ends at 6, so it began at 4.
                const int32_t start = b->m_position - EncodedLength(c);
                EXPECT_EQ(start % alignment, 0) << c.expected;
                EXPECT_GE(start, before);
                // Padding must be the least that reaches the grid: less than one full alignment
                // step, and none when the position is already on it.
                EXPECT_LT(start - before, alignment);
                offsets.push_back(start);
            }
            EXPECT_EQ(b->m_usedSize, b->m_position);
            EXPECT_EQ(b->Seek(BUFFER_SEEK_START, 0), 0);
            // Read pads the position the same way Write does, so reading the same types in the
            // same order meets each value without using the recorded offsets.
            for (size_t i = 0; i < std::size(kEveryType); ++i) {
                // A starting value that is none of the expected results, so the check below proves
                // Read stored a status.
                int32_t status = -9;
                EXPECT_EQ(ReadShow(*b, kEveryType[i].type, &status), kEveryType[i].expected);
                EXPECT_EQ(status, kBufferOk);
                // Peek at the recorded offset gives the same without moving anything.
                const int32_t position = b->m_position;
                EXPECT_EQ(PeekShow(*b, offsets[i], kEveryType[i].type), kEveryType[i].expected);
                EXPECT_EQ(b->m_position, position);
            }
        }
    }
}

// The alignment is 8 but the offset is 3: Poke and Peek use the offset exactly as given, and only
// Read and Write move to the grid. The position is set to 5 first so that a reset to zero would be
// noticed too.
TEST(IBufferTypes, PokeThenPeekRoundTripsEveryTypeAtUnalignedOffsetsWithoutMovingThePosition)
{
    for (int32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP}) {
        auto b = Make(64, kind, 8);
        b->Seek(BUFFER_SEEK_START, 5);
        for (const TypedCase& c : kEveryType) {
            Text text(c.text != nullptr ? c.text : "");
            const RValue value = c.text != nullptr ? text.value : Real(c.number);
            // Clears what the previous row left. BUFFER_TEXT stores no terminator, so without the
            // zeros the peek would run on into older bytes.
            std::memset(b->m_data, 0, 64);
            b->Poke(3, c.type, &value);
            EXPECT_EQ(PeekShow(*b, 3, c.type), c.expected) << kind;
            EXPECT_EQ(b->m_position, 5);
        }
    }
}

TEST(IBufferTypes, ValuesAreLittleEndian)
{
    auto b = Make(16, BUFFER_FIXED);
    RValue v = Real(0x12345678);
    b->Write(BUFFER_U32, &v);
    v = Real(-2);
    b->Write(BUFFER_S16, &v);
    // 0x12345678 is stored as 78 56 34 12. The -2 follows at offset 4 as the 16-bit pattern FFFE,
    // low byte first.
    EXPECT_EQ(Bytes(*b)[0], 0x78);
    EXPECT_EQ(Bytes(*b)[3], 0x12);
    EXPECT_EQ(Bytes(*b)[4], 0xFE);
    EXPECT_EQ(Bytes(*b)[5], 0xFF);
}

TEST(IBufferTypes, BadTypesAndValuesWithoutTextAreRefused)
{
    auto b = Make(16, BUFFER_GROW);
    RValue v = Real(1);
    EXPECT_EQ(b->Write(0, &v), kBufferBadType);
    EXPECT_EQ(b->Write(14, &v), kBufferBadType);
    RValue undefined = RValue_MakeUndefined();
    // An undefined value has no text to write, and the refusal is the same code as for an unknown
    // type. The position stays at 0 after all three refusals.
    EXPECT_EQ(b->Write(BUFFER_STRING, &undefined), kBufferBadType);
    EXPECT_EQ(b->m_position, 0);
    int32_t status;
    // An unknown type reads as real 0, while a read past the end gives real -3. Both report
    // kBufferBadType, so the value is what tells the two apart.
    EXPECT_EQ(ReadShow(*b, 99, &status), "real:0");
    EXPECT_EQ(status, kBufferBadType);
    // Zero is returned both for a string, whose length varies, and for an unknown type, so a size
    // of 0 does not by itself mean the type is invalid.
    EXPECT_EQ(Buffer_SizeOfType(BUFFER_STRING), 0);
    EXPECT_EQ(Buffer_SizeOfType(BUFFER_F16), 2);
    EXPECT_EQ(Buffer_SizeOfType(BUFFER_U64), 8);
    EXPECT_EQ(Buffer_SizeOfType(77), 0);
}

// ---- Alignment, kinds and positions ----------------------------------------------------------------

TEST(IBufferKinds, AlignedBytesLandOnTheGridAndTellCountsTheLastByte)
{
    // Padding is added before a value, not after it. The first byte goes to 0 and leaves the
    // position at 1; the second write moves to 4, stores its byte and ends at 5, not at 8.
    auto b = Make(16, BUFFER_FIXED, 4);
    RValue five = Real(5), six = Real(6);
    b->Write(BUFFER_U8, &five);
    b->Write(BUFFER_U8, &six);
    EXPECT_EQ(Bytes(*b)[0], 5);
    EXPECT_EQ(Bytes(*b)[4], 6);
    EXPECT_EQ(b->m_position, 5);
    EXPECT_EQ(b->m_usedSize, 5);
    // Rounds up to a power of two and leaves exact powers alone: 3 becomes 4, 600 becomes 1024.
    EXPECT_EQ(Buffer_RoundAlignment(3), 4);
    EXPECT_EQ(Buffer_RoundAlignment(600), 1024);
    EXPECT_EQ(Buffer_RoundAlignment(1024), 1024);
    EXPECT_EQ(Buffer_RoundAlignment(1), 1);
    // The memory itself starts on the alignment, not just the offsets inside it, so a position on
    // the grid is also an aligned address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Make(8, BUFFER_FIXED, 256)->m_data) % 256, 0u);
}

TEST(IBufferKinds, GrowDoublesFixedRefusesAndKeepsTheAlignedPosition)
{
    // Capacity doubles until the value fits: 1, 2, 4 for the first four bytes, then 8 for the next
    // four.
    auto grow = Make(1, BUFFER_GROW);
    RValue v = Real(1);
    grow->Write(BUFFER_U32, &v);
    EXPECT_EQ(grow->m_size, 4);
    grow->Write(BUFFER_U32, &v);
    EXPECT_EQ(grow->m_size, 8);

    // Doubling zero gives zero for ever, so an empty grow buffer needs a case of its own.
    auto empty = Make(0, BUFFER_GROW);
    EXPECT_EQ(empty->Write(BUFFER_F64, &v), kBufferOk) << "a grow buffer of size 0 still grows";
    EXPECT_EQ(empty->m_size, 8);

    auto fixed = Make(6, BUFFER_FIXED);
    // Four bytes from 4 would end at 8 in a buffer of 6. A refused write stores no part of the
    // value, and here the position needs no padding and so does not change.
    fixed->Seek(BUFFER_SEEK_START, 4);
    EXPECT_EQ(fixed->Write(BUFFER_U32, &v), kBufferNoFit);
    EXPECT_EQ(fixed->m_position, 4);
    fixed->Seek(BUFFER_SEEK_START, 6);
    EXPECT_EQ(fixed->Write(BUFFER_U8, &v), kBufferNoFit);

    auto aligned = Make(6, BUFFER_FIXED, 4);
    // Position 1 is padded to 4 before the room is checked, and 4 + 4 is more than 6. The write
    // fails, but the padding stays, so a failed write can still move the position.
    aligned->Seek(BUFFER_SEEK_START, 1);
    EXPECT_EQ(aligned->Write(BUFFER_U32, &v), kBufferNoFit);
    EXPECT_EQ(aligned->m_position, 4) << "the position stays aligned";
}

TEST(IBufferKinds, HugePositionsAreRefusedWithoutOverflow)
{
    RValue v = Real(1);
    // Rounding INT32_MAX up to a multiple of 1024 gives 2147483648, one more than an int32 holds.
    // The sum has to be checked in a wider type, or the position would turn negative and appear to
    // fit.
    auto grow = Make(4, BUFFER_GROW, 1024);
    grow->Seek(BUFFER_SEEK_START, INT32_MAX);
    EXPECT_EQ(grow->Write(BUFFER_F64, &v), kBufferNoFit);
    EXPECT_EQ(grow->m_size, 4);
    grow->Seek(BUFFER_SEEK_START, 0);
    EXPECT_EQ(grow->Seek(BUFFER_SEEK_RELATIVE, INT32_MAX), INT32_MAX);
    EXPECT_EQ(grow->Seek(BUFFER_SEEK_RELATIVE, INT32_MAX), INT32_MAX) << "clamped, not wrapped negative";
    // INT32_MAX + INT32_MIN is -1, which is clamped to 0.
    EXPECT_EQ(grow->Seek(BUFFER_SEEK_RELATIVE, INT32_MIN), 0);
    int32_t status;
    grow->Seek(BUFFER_SEEK_START, INT32_MAX - 3);
    EXPECT_EQ(ReadShow(*grow, BUFFER_U32, &status), "real:-3");
    // Four bytes from INT32_MAX - 3 would end one past the int32 range. The next call adds a
    // second overflow, in the product of element size and count. Both transfer nothing.
    EXPECT_EQ(grow->WriteBlock("abcd", 1, 4), 0);
    EXPECT_EQ(grow->WriteBlock("abcd", INT32_MAX, 4), 0);
}

TEST(IBufferKinds, WrapKeepsTheAlignmentAcrossTheEnd)
{
    // The length 6 is not a multiple of 4, so the grid shifts on each lap and m_wrapPhase carries
    // the shift. The second value starts at 4, runs over the end and stops at 2, with the phase at
    // (0 + 6) % 4 = 2. Position 2 plus phase 2 is 4, already on the grid, so the third value
    // starts there without padding. It ends at 6, which becomes position 0 with phase (2 + 6) % 4
    // = 0.
    auto b = Make(6, BUFFER_WRAP, 4);
    RValue a = Real(0x11111111), c = Real(0x22222222), d = Real(0x33333333);
    b->Write(BUFFER_U32, &a);
    b->Write(BUFFER_U32, &c);
    EXPECT_EQ(b->m_position, 2);
    EXPECT_EQ(b->m_wrapPhase, 2);
    b->Write(BUFFER_U32, &d);
    EXPECT_EQ(b->m_position, 0);
    EXPECT_EQ(b->m_wrapPhase, 0);
    EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{0x22, 0x22, 0x33, 0x33, 0x33, 0x33}));
    EXPECT_EQ(b->m_usedSize, 6);
    // Reading the last value back across the end.
    auto r = Make(6, BUFFER_WRAP, 1);
    // 572662306 is 0x22222222. Its bytes lie at 4, 5, 0 and 1, and offset 10 reaches the same
    // place because 10 - 6 = 4.
    r->Poke(4, BUFFER_U32, &c);
    r->Seek(BUFFER_SEEK_START, 4);
    EXPECT_EQ(ReadShow(*r, BUFFER_U32), "i64:572662306");
    EXPECT_EQ(r->m_position, 2);
    EXPECT_EQ(PeekShow(*r, 4, BUFFER_U32), "i64:572662306");
    EXPECT_EQ(PeekShow(*r, 10, BUFFER_U32), "i64:572662306") << "an offset past the end wraps";
}

// The relative seek of a wrap buffer moves by whole buffer lengths as the step-by-step rule does.
TEST(IBufferKinds, WrapRelativeSeekMatchesTheStepByStepRule)
{
    // The seed is fixed, so a failing combination comes up again on the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        const int32_t size = 1 + static_cast<int32_t>(random() % 40);
        const int32_t alignment = 1 << (random() % 5);
        auto b = Make(size, BUFFER_WRAP, alignment);
        // Position and phase are set directly to reach pairs that would otherwise take a
        // particular series of writes. Both stay in range: below the length and below the
        // alignment.
        b->m_position = static_cast<int32_t>(random() % static_cast<uint32_t>(size));
        b->m_wrapPhase = static_cast<int32_t>(random() % static_cast<uint32_t>(alignment));
        const int32_t offset = static_cast<int32_t>(random() % 400) - 200;
        int64_t p = b->m_position + int64_t{offset};
        int32_t phase = b->m_wrapPhase;
        while (p < 0) {
            p += size;
            // Undoes one forward lap. The alignment is added first so that the remainder is never
            // taken of a negative number. With length 6 and alignment 4, going forward turns phase
            // 0 into 2, and this turns 2 back into (4 + 2 - 2) % 4 = 0.
            phase = (alignment + phase - size % alignment) % alignment;
        }
        while (p >= size) {
            p -= size;
            phase = (phase + size) % alignment;
        }
        EXPECT_EQ(b->Seek(BUFFER_SEEK_RELATIVE, offset), p);
        EXPECT_EQ(b->m_wrapPhase, phase);
    }
    auto ten = Make(10, BUFFER_WRAP);
    EXPECT_EQ(ten->Seek(BUFFER_SEEK_RELATIVE, -1), 9);
    // Offsets this large would take the loop above hundreds of millions of steps. From 9,
    // INT32_MIN leads to 1 by the wrap rule, and adding INT32_MAX to that no longer fits an int32.
    EXPECT_LT(ten->Seek(BUFFER_SEEK_RELATIVE, INT32_MIN), 10);
    EXPECT_LT(ten->Seek(BUFFER_SEEK_RELATIVE, INT32_MAX), 10);
}

TEST(IBufferKinds, SeekBases)
{
    auto b = Make(10, BUFFER_FIXED);
    EXPECT_EQ(b->Seek(BUFFER_SEEK_START, -5), 0);
    EXPECT_EQ(b->Seek(BUFFER_SEEK_START, 50), 50) << "no upper clamp";
    // The end base counts backwards from the length: 10 - 3 = 7. Unlike the start base it is held
    // within 0 and the length, so -4 gives 10 and not 14.
    EXPECT_EQ(b->Seek(BUFFER_SEEK_END, 3), 7);
    EXPECT_EQ(b->Seek(BUFFER_SEEK_END, 30), 0);
    EXPECT_EQ(b->Seek(BUFFER_SEEK_END, -4), 10);
    EXPECT_EQ(b->Seek(BUFFER_SEEK_RELATIVE, -20), 0);
    EXPECT_EQ(b->Seek(7, 3), 0) << "an unknown base changes nothing";
}

TEST(IBufferKinds, ReadsOutsideGiveMinusThree)
{
    auto b = Make(4, BUFFER_FIXED);
    RValue seven = Real(7);
    b->Poke(0, BUFFER_U8, &seven);
    // Writing a bool stores 0 or 1, but reading does not normalise, so a 7 poked in as a plain
    // byte comes back as 7.
    EXPECT_EQ(ReadShow(*b, BUFFER_BOOL), "i32:7") << "a bool reads the byte as stored";
    b->Seek(BUFFER_SEEK_START, 2);
    int32_t status;
    // Four bytes from 2 would end at 6 in a buffer of 4. The position stays where it was, so a
    // smaller read could still follow.
    EXPECT_EQ(ReadShow(*b, BUFFER_U32, &status), "real:-3");
    EXPECT_EQ(status, kBufferBadType);
    EXPECT_EQ(b->m_position, 2);
    b->Seek(BUFFER_SEEK_START, 4);
    EXPECT_EQ(ReadShow(*b, BUFFER_STRING, &status), "real:-3");
}

TEST(IBufferKinds, AStringWithoutATerminatorReadsToTheEnd)
{
    auto b = Make(5, BUFFER_FIXED);
    Text text("abcdefgh");
    EXPECT_EQ(b->Write(BUFFER_TEXT, &text.value), kBufferNoFit);
    b->Poke(0, BUFFER_TEXT, &text.value);
    EXPECT_EQ(b->m_usedSize, 0) << "a poke that does not fit is refused whole";
    // Exactly fills the buffer and leaves no room for a terminator, so the end of the buffer has
    // to stop the read.
    Text five("abcde");
    b->Poke(0, BUFFER_TEXT, &five.value);
    EXPECT_EQ(ReadShow(*b, BUFFER_STRING), "str:abcde");
    // Five bytes of text plus one for the terminator, counted although there is none, which puts
    // the position one past the length.
    EXPECT_EQ(b->m_position, 6);
}

TEST(IBufferKinds, NullTextIsWrittenAsCodeFour)
{
    // Null is stored as the byte 4 and a terminator, and "ok" takes three bytes, so the two fill
    // the five bytes exactly. The last read and write below therefore start at the very end.
    auto b = Make(5, BUFFER_FIXED);
    EXPECT_EQ(b->WriteString(nullptr), kBufferOk);
    EXPECT_EQ(b->WriteString("ok"), kBufferOk);
    b->Seek(BUFFER_SEEK_START, 0);
    char* first = b->ReadString();
    char* second = b->ReadString();
    EXPECT_STREQ(first, "\x04");
    EXPECT_STREQ(second, "ok");
    // ReadString hands back memory that the caller has to release with MM_FREE.
    MM_FREE(first);
    MM_FREE(second);
    EXPECT_EQ(b->ReadString(), nullptr) << "nothing left to read";
    EXPECT_EQ(b->WriteString("x"), kBufferNoFit);
}

TEST(IBufferKinds, PeekAndPokeOutsideDoNothing)
{
    auto b = Make(4, BUFFER_FIXED);
    RValue v = Real(9);
    b->Poke(-1, BUFFER_U8, &v);
    b->Poke(4, BUFFER_U8, &v);
    // The start is inside but 2 + 4 passes the end. The poke is dropped whole, without storing the
    // two bytes that would fit, and the used size does not move either.
    b->Poke(2, BUFFER_U32, &v);
    EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(b->m_usedSize, 0);
    EXPECT_EQ(PeekShow(*b, -1, BUFFER_U8), "undefined");
    EXPECT_EQ(PeekShow(*b, 4, BUFFER_U8), "undefined");
    EXPECT_EQ(PeekShow(*b, 1, BUFFER_U32), "undefined");
    // The type is judged apart from the range: an unknown one stores real 0, whereas a bad offset
    // leaves the value undefined.
    EXPECT_EQ(PeekShow(*b, 1, 99), "real:0");
    auto grow = Make(4, BUFFER_GROW);
    grow->Poke(3, BUFFER_U32, &v);
    EXPECT_EQ(grow->m_size, 4) << "a poke never grows";
    auto wrap = Make(4, BUFFER_WRAP);
    // Offset 7 wraps to 3. The used size becomes 4, the end of the poked byte, not 1.
    wrap->Poke(7, BUFFER_U8, &v);
    EXPECT_EQ(Bytes(*wrap)[3], 9);
    EXPECT_EQ(wrap->m_usedSize, 4);
}

// ---- Half floats -----------------------------------------------------------------------------------

TEST(IBufferHalf, EncodingFollowsTheRoundingAndRangeRules)
{
    // 65504 is the largest finite half, and 65520, halfway to the next step, already becomes
    // infinity. 5.9604645e-08 is 2^-24, the smallest subnormal, and 6.1035156e-05 is 2^-14, the
    // smallest normal. The last row, 1 + 2^-11, is an exact tie and goes up to 0x3C01, where
    // rounding to even would give 0x3C00. Zero keeps its sign.
    const std::pair<float, uint16_t> cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {70000.0f, 0x7C00},
        {65520.0f, 0x7C00},
        {65504.0f, 0x7BFF},
        {1e-10f, 0x0000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {5.9604645e-08f, 0x0001},
        {6.1035156e-05f, 0x0400},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
        {1.00048828125f, 0x3C01}, // the rounding bit carries into the mantissa
    };
    for (const auto& [value, half] : cases)
        EXPECT_EQ(Buffer_FloatToHalf(value), half) << value;
    // Every finite half survives the trip through single precision and back.
    for (uint32_t h = 0; h < 0x10000; ++h) {
        // NaNs are skipped because their mantissa bits need not survive the conversion. Infinities
        // have a zero mantissa and are still compared.
        if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0)
            continue; // NaNs
        EXPECT_EQ(Buffer_FloatToHalf(Buffer_HalfToFloat(static_cast<uint16_t>(h))), h) << std::hex << h;
    }
    EXPECT_TRUE(std::isnan(Buffer_HalfToFloat(0x7E00)));
    EXPECT_EQ(Buffer_HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

// ---- Fast buffers ----------------------------------------------------------------------------------

TEST(IBufferFast, OnlyUnsignedBytes)
{
    // The alignment of 8 is ignored, so two bytes fit side by side. 300 is cut to 300 - 256 = 44,
    // and values come back as real where a standard buffer gives int32.
    auto b = Make(2, BUFFER_FAST, 8);
    RValue v = Real(300);
    EXPECT_EQ(b->Write(BUFFER_U16, &v), kBufferNotU8);
    EXPECT_EQ(b->Write(BUFFER_U8, &v), kBufferOk);
    EXPECT_EQ(b->Write(BUFFER_U8, &v), kBufferOk);
    EXPECT_EQ(b->m_position, 2) << "no alignment";
    EXPECT_EQ(b->Write(BUFFER_U8, &v), kBufferNoFit);
    b->Seek(BUFFER_SEEK_START, 0);
    int32_t status;
    EXPECT_EQ(ReadShow(*b, BUFFER_U8, &status), "real:44");
    EXPECT_EQ(ReadShow(*b, BUFFER_S8, &status), "real:0");
    EXPECT_EQ(status, kBufferNotU8);
    b->Seek(BUFFER_SEEK_START, 2);
    // Past the end a fast buffer gives real 0 with kBufferNoFit, not the -3 of the standard kinds.
    // Peek follows the same pattern and gives 0, not undefined.
    EXPECT_EQ(ReadShow(*b, BUFFER_U8, &status), "real:0");
    EXPECT_EQ(status, kBufferNoFit);
    RValue one = Real(1);
    b->Poke(1, BUFFER_U8, &one);
    b->Poke(2, BUFFER_U8, &one);
    EXPECT_EQ(PeekShow(*b, 1, BUFFER_U8), "real:1");
    EXPECT_EQ(PeekShow(*b, 2, BUFFER_U8), "real:0");
    EXPECT_EQ(PeekShow(*b, 1, BUFFER_U16), "real:0");
}

// ---- Fill, copy and resize -------------------------------------------------------------------------

TEST(IBufferFill, ElementsOnTheAlignmentGridWithGaps)
{
    auto b = Make(12, BUFFER_FIXED, 4);
    std::memset(b->m_data, 0xAA, 12);
    RValue seven = Real(7);
    // The range is bytes 1 to 10, and elements go on the buffer's own grid, at 4 and 8, not at 1
    // and 5. With the last argument true, the other bytes of the range become zero, while bytes 0
    // and 11 outside it stay 0xAA. With false, as below, just the two elements are written.
    b->Fill(1, 10, BUFFER_U8, &seven, -1, true);
    EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{0xAA, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0xAA}));
    EXPECT_EQ(b->m_usedSize, 11);

    std::memset(b->m_data, 0xAA, 12);
    b->Fill(1, 10, BUFFER_U8, &seven, -1, false);
    EXPECT_EQ(Bytes(*b), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 7, 0xAA, 0xAA, 0xAA, 7, 0xAA, 0xAA, 0xAA}));

    // A tail too short for one element is left alone; so is an empty text.
    auto c = Make(6, BUFFER_FIXED);
    std::memset(c->m_data, 0xAA, 6);
    RValue big = Real(0x01020304);
    c->Fill(0, -1, BUFFER_U32, &big, -1, true);
    EXPECT_EQ(Bytes(*c), (std::vector<uint8_t>{4, 3, 2, 1, 0xAA, 0xAA}));
    Text empty("");
    // An empty text would make an element of no length, which could never advance through the
    // range. A start past the end and an unknown type likewise change nothing.
    c->Fill(0, -1, BUFFER_TEXT, &empty.value, -1, true);
    c->Fill(7, -1, BUFFER_U8, &big, -1, true);
    c->Fill(0, -1, 0, &big, -1, true);
    EXPECT_EQ(Bytes(*c), (std::vector<uint8_t>{4, 3, 2, 1, 0xAA, 0xAA}));

    // Packed elements cut from the value; a wrap buffer runs round its end.
    auto d = Make(5, BUFFER_WRAP);
    // The 2 keeps the first two bytes of the stored value, 04 03. Four bytes from offset 3 then go
    // to 3, 4, 0 and 1, and byte 2 stays zero.
    d->Fill(3, 4, BUFFER_U32, &big, 2, true);
    EXPECT_EQ(Bytes(*d), (std::vector<uint8_t>{4, 3, 0, 4, 3}));
    EXPECT_EQ(d->m_usedSize, 5);
}

TEST(IBufferCopy, CopyFromMemoryClampsWrapsAndGrows)
{
    const uint8_t source[] = {1, 2, 3, 4, 5};
    struct Case
    {
        int32_t kind, size, sourceOffset, count, destinationOffset;
        bool grow, wrapDestination, wrapSource;
        // The destination offset just after the copy, not the number of bytes: two bytes copied to
        // offset 1 give 3, and three bytes from offset 3 in a wrapping buffer of 4 give 2. -1
        // means that nothing was copied.
        int32_t result;
        std::vector<uint8_t> bytes;
    };
    // A count of -1 takes everything from the source offset on. A source offset past the end is
    // clamped to the last byte, so 9 copies just the 5. Growth needs the grow kind as well as the
    // flag: the fixed buffer of size 0 still returns -1.
    const Case cases[] = {
        {BUFFER_FIXED, 4, 0, -1, 0, false, false, false, 4, {1, 2, 3, 4}},
        {BUFFER_FIXED, 4, 3, -1, 1, false, false, false, 3, {0, 4, 5, 0}},
        {BUFFER_FIXED, 4, -7, 2, -3, false, false, false, 2, {1, 2, 0, 0}},
        {BUFFER_FIXED, 4, 9, 9, 0, false, false, false, 1, {5, 0, 0, 0}},
        {BUFFER_FIXED, 4, 0, 2, 4, false, false, false, -1, {0, 0, 0, 0}},
        {BUFFER_WRAP, 4, 0, 3, 3, false, true, false, 2, {2, 3, 0, 1}},
        {BUFFER_WRAP, 4, 0, 3, -1, false, true, false, 2, {2, 3, 0, 1}},
        {BUFFER_FIXED, 4, 4, 3, 0, false, false, true, 3, {5, 1, 2, 0}},
        {BUFFER_GROW, 2, 1, -1, 3, true, false, false, 7, {0, 0, 0, 2, 3, 4, 5}},
        {BUFFER_FIXED, 0, 0, -1, 0, true, false, false, -1, {}},
    };
    for (const Case& c : cases) {
        auto b = Make(c.size, c.kind);
        EXPECT_EQ(Buffer_CopyFromMemory(b.get(), source, 5, c.sourceOffset, c.count, c.destinationOffset, c.grow,
                                        c.wrapDestination, c.wrapSource),
                  c.result);
        EXPECT_EQ(Bytes(*b), c.bytes);
    }
    auto b = Make(4, BUFFER_FIXED);
    EXPECT_EQ(Buffer_CopyFromMemory(nullptr, source, 5, 0, -1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyFromMemory(b.get(), nullptr, 5, 0, -1, 0, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyFromMemory(b.get(), source, 0, 0, -1, 0, false, false, false), -1);
    uint8_t plain[3] = {};
    // Four bytes from source offset 3 are 4, 5, 1, 2, and they go to offsets 2, 0, 1, 2. The copy
    // laps a destination of 3, so the last byte replaces the first one written, and the end offset
    // is 6 % 3 = 0.
    EXPECT_EQ(Memory_CopyWithWrap(plain, 3, source, 5, 3, 4, 2, true, true), 0);
    EXPECT_EQ(std::vector<uint8_t>(plain, plain + 3), (std::vector<uint8_t>{5, 1, 2}));
}

TEST(IBufferCopy, BufferToBufferUsesTheWholeSourceSize)
{
    auto source = Make(4, BUFFER_FIXED);
    RValue v = Real(0x04030201);
    source->Poke(0, BUFFER_U32, &v);
    auto grow = Make(0, BUFFER_GROW);
    // Bytes 2, 3 and 4 go to offset 2, so the empty buffer grows to 5 and the skipped bytes in
    // front are zero. They count as used.
    source->Copy(1, -1, grow.get(), 2);
    EXPECT_EQ(Bytes(*grow), (std::vector<uint8_t>{0, 0, 2, 3, 4}));
    EXPECT_EQ(grow->m_usedSize, 5);
    auto wrapSource = Make(4, BUFFER_WRAP);
    wrapSource->Poke(0, BUFFER_U32, &v);
    auto fixed = Make(3, BUFFER_FIXED);
    // Wrapping on the reading side follows from the source's kind: three bytes from offset 3 are
    // taken from 3, 0 and 1.
    wrapSource->Copy(3, 3, fixed.get(), 0);
    EXPECT_EQ(Bytes(*fixed), (std::vector<uint8_t>{4, 1, 2}));
}

TEST(IBufferCopy, ResizeKeepsBytesAndPullsThePositionBack)
{
    auto b = Make(8, BUFFER_GROW, 16);
    RValue v = Real(0x0102030405060708LL);
    b->Write(BUFFER_F64, &v);
    b->Resize(4);
    EXPECT_EQ(b->m_size, 4);
    // Position 8 no longer exists in four bytes. It goes back to 0, a multiple of the alignment,
    // and not to 4, while the used size is cut to the new length.
    EXPECT_EQ(b->m_position, 0);
    EXPECT_EQ(b->m_usedSize, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->m_data) % 16, 0u);
    const std::vector<uint8_t> kept = Bytes(*b);
    b->Resize(12);
    EXPECT_EQ(std::vector<uint8_t>(b->m_data, b->m_data + 4), kept);
    EXPECT_EQ(b->m_data[11], 0);
    // A negative size is ignored and the buffer keeps its contents.
    b->Resize(-1);
    EXPECT_EQ(b->m_size, 12);
}

// ---- Block transfers -------------------------------------------------------------------------------

TEST(IBufferBlocks, ReadAndWriteBlocksPerKind)
{
    auto fixed = Make(5, BUFFER_FIXED);
    // Arguments are element size and count, but the result is in bytes. Of the 8 bytes asked for,
    // 5 fit, so the third two-byte element is cut in half.
    EXPECT_EQ(fixed->WriteBlock("abcdefgh", 2, 4), 5);
    EXPECT_EQ(fixed->WriteBlock("x", 1, 1), 0);
    fixed->Seek(BUFFER_SEEK_START, 3);
    char out[8] = {};
    EXPECT_EQ(fixed->ReadBlock(out, 1, 8), 2);
    EXPECT_STREQ(out, "de");

    auto grow = Make(2, BUFFER_GROW);
    grow->Seek(BUFFER_SEEK_START, 1);
    EXPECT_EQ(grow->WriteBlock("abc", 1, 3), 3);
    EXPECT_EQ(grow->m_size, 4) << "exact growth";

    auto wrap = Make(3, BUFFER_WRAP);
    wrap->Seek(BUFFER_SEEK_START, 2);
    // Four bytes into a ring of three: w goes to 2, x to 0, y to 1, and z then overwrites w. The
    // full count is still reported.
    EXPECT_EQ(wrap->WriteBlock("wxyz", 1, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(wrap->m_data), 3), "xyz");
    EXPECT_EQ(wrap->m_position, 0);
    char round[6] = {};
    wrap->Seek(BUFFER_SEEK_START, 1);
    EXPECT_EQ(wrap->ReadBlock(round, 1, 5), 5);
    EXPECT_STREQ(round, "yzxyz");
    EXPECT_EQ(wrap->ReadBlock(nullptr, 1, 5), 0);
    EXPECT_EQ(wrap->WriteBlock("a", 0, 5), 0);
}

// ---- Digests and encodings -------------------------------------------------------------------------

std::unique_ptr<IBuffer> WithText(const char* text, int32_t kind = BUFFER_FIXED)
{
    // The length leaves out the terminator, so the buffer holds exactly the text, is fully used
    // and has its position at the end. The digests take explicit offsets and are not affected by
    // that position.
    auto b = Make(static_cast<int32_t>(std::strlen(text)), kind);
    Text t(text);
    b->Write(BUFFER_TEXT, &t.value);
    return b;
}

// The digest and Base64 methods share one signature, so a member pointer lets a single helper run
// them all. An operation that stores nothing shows as "undefined".
std::string Digest(IBuffer& b, void (IBuffer::*op)(RValue*, int32_t, int32_t), int32_t offset, int32_t size)
{
    RValue v = RValue_MakeUndefined();
    (b.*op)(&v, offset, size);
    return Show(v);
}

TEST(IBufferDigests, KnownVectorsAndRanges)
{
    auto abc = WithText("abc");
    // This is the complement of the usual CRC-32 of "abc", 891568578: the method returns the
    // register without the customary final inversion. Code that compares it with other CRC tools
    // has to invert it.
    EXPECT_EQ(Digest(*abc, &IBuffer::CRC32, 0, -1), "real:3403398717");
    EXPECT_EQ(Digest(*abc, &IBuffer::MD5, 0, -1), "str:900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Digest(*abc, &IBuffer::SHA1, 0, -1), "str:a9993e364706816aba3e25717850c26c9cd0d89d");
    auto xabcx = WithText("xabcx");
    EXPECT_EQ(Digest(*xabcx, &IBuffer::MD5, 1, 3), "str:900150983cd24fb0d6963f7d28e17f72");
    // The size is cut to what remains, three bytes from offset 2.
    EXPECT_EQ(Digest(*WithText("zzabc"), &IBuffer::SHA1, 2, 100), "str:a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest(*WithText("abc"), &IBuffer::CRC32, -4, -1), "real:3403398717") << "offset clamped to 0";
    // A wrap buffer runs round its end, several times over if asked.
    auto cab = WithText("cab", BUFFER_WRAP);
    EXPECT_EQ(Digest(*cab, &IBuffer::MD5, 1, 3), "str:900150983cd24fb0d6963f7d28e17f72");
    auto abcabc = WithText("abcabcabc");
    auto ring = WithText("abc", BUFFER_WRAP);
    // Offset 3 in a ring of three is offset 0 again, and nine bytes run round it three times.
    EXPECT_EQ(Digest(*ring, &IBuffer::SHA1, 3, 9), Digest(*abcabc, &IBuffer::SHA1, 0, -1));
    EXPECT_EQ(Digest(*ring, &IBuffer::CRC32, 0, 9), Digest(*abcabc, &IBuffer::CRC32, 0, -1));
    auto empty = Make(0, BUFFER_FIXED);
    EXPECT_EQ(Digest(*empty, &IBuffer::MD5, 0, -1), "undefined");
    EXPECT_EQ(Digest(*empty, &IBuffer::SHA1, 0, -1), "undefined");
}

TEST(IBufferDigests, Base64OfUsedRangesAndBack)
{
    auto b = WithText("hello world");
    EXPECT_EQ(Digest(*b, &IBuffer::Base64Encode, 0, -1), "str:aGVsbG8gd29ybGQ=");
    EXPECT_EQ(Digest(*b, &IBuffer::Base64Encode, 6, 3), "str:d29y");
    EXPECT_EQ(Digest(*b, &IBuffer::Base64Encode, 99, -1), "str:ZA==") << "offset clamped to the last used byte";
    EXPECT_EQ(Digest(*Make(4, BUFFER_FIXED), &IBuffer::Base64Encode, 0, -1), "str:") << "nothing used";
    auto out = std::make_unique<Buffer_Standard>();
    EXPECT_EQ(out->Base64Decode("aGVsbG8gd29ybGQ=", 0, -1), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->m_data), static_cast<size_t>(out->m_size)), "hello world");
    // "d29y" decodes to "wor", but the size limits it to two bytes at offset 2, so "hello" turns
    // into "hewoo" and the rest of the buffer stays.
    EXPECT_EQ(out->Base64Decode("d29y", 2, 2), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out->m_data), 5), "hewoo");
    EXPECT_EQ(out->Base64Decode("!!!", 0, -1), 0);
    EXPECT_EQ(out->Base64Decode(nullptr, 0, -1), 0);
}

// ---- zlib ------------------------------------------------------------------------------------------

TEST(IBufferZlib, CompressDecompressRoundTripAndMalformedData)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "buffer " + std::to_string(i % 17) + ";";
    auto b = WithText(text.c_str());
    int32_t length = 0;
    uint8_t* packed = b->Compress(0, -1, &length);
    ASSERT_NE(packed, nullptr);
    EXPECT_LT(length, static_cast<int32_t>(text.size()) / 4);
    auto z = std::make_unique<Buffer_Standard>();
    // The compressed block is handed over to z and is not released by this test, unlike plain and
    // part. It is read again further down, so z has to stay alive until then.
    z->InitOverMemory(packed, length, BUFFER_GROW, 1, true);
    // Set by hand because Decompress works on the used bytes: a buffer with nothing used gives
    // null, as the last check shows.
    z->m_usedSize = length;
    int32_t inflated = 0;
    uint8_t* plain = z->Decompress(&inflated);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(inflated)), text);
    MM_FREE(plain);

    // A part of the data compresses on its own.
    uint8_t* part = b->Compress(7, 5, &length);
    ASSERT_NE(part, nullptr);
    // Goes in as the capacity of back and comes out as the number of bytes produced. Using zlib
    // itself here shows that Compress writes an ordinary zlib stream.
    uLongf partLength = 16;
    uint8_t back[16];
    ASSERT_EQ(uncompress(back, &partLength, part, static_cast<uLong>(length)), Z_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), partLength), text.substr(7, 5));
    MM_FREE(part);
    EXPECT_EQ(Make(8, BUFFER_FIXED)->Compress(0, -1, &length), nullptr) << "nothing used";

    // Cut short, damaged and foreign data give null and a line, never a crash.
    auto check = [](std::vector<uint8_t> bytes, const char* what) {
        auto bad = Make(static_cast<int32_t>(bytes.size()), BUFFER_FIXED);
        bad->WriteBlock(bytes.data(), 1, static_cast<int32_t>(bytes.size()));
        // Starts at -1 so that the check for 0 proves a failed Decompress still sets the length.
        int32_t n = -1;
        COutputCapture capture(STDOUT_FILENO);
        uint8_t* out = bad->Decompress(&n);
        // The capture ends before the expectations, so that a failure message reaches the real
        // output and not the captured text.
        const std::string printed = capture.Finish();
        EXPECT_EQ(out, nullptr) << what;
        EXPECT_EQ(n, 0);
        EXPECT_NE(printed.find("inflate failed with error:"), std::string::npos) << what;
    };
    std::vector<uint8_t> whole(z->m_data, z->m_data + z->m_size);
    check(std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2), "truncated");
    std::vector<uint8_t> damaged = whole;
    // If the changed bits still happen to decode, the checksum at the end of the zlib stream no
    // longer matches.
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    check(damaged, "damaged");
    // The low four bits of the first byte must be 8 in a zlib stream; 'n' is 0x6E and has 14, so
    // this fails at the header.
    check({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, "foreign");
    EXPECT_EQ(Make(8, BUFFER_FIXED)->Decompress(&length), nullptr) << "nothing used";
}

// ---- Files -----------------------------------------------------------------------------------------

TEST(IBufferFiles, SaveWritesTheUsedRangeAndLoadReadsItBack)
{
    // Comes first because it provides the save and game folders that the relative names below are
    // resolved against.
    TestFileAreas areas;
    auto b = WithText("0123456789");
    EXPECT_TRUE(b->Save("dir/part.bin", 2, 5));
    EXPECT_EQ(areas.Read("saves/Test Game/dir/part.bin"), "23456");
    EXPECT_TRUE(b->Save("all.bin", 0, -1));
    EXPECT_EQ(areas.Read("saves/Test Game/all.bin"), "0123456789");

    auto loaded = std::make_unique<Buffer_Standard>();
    EXPECT_EQ(loaded->Load("all.bin", 0, -1, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(loaded->m_data), static_cast<size_t>(loaded->m_size)), "0123456789");
    auto partial = Make(6, BUFFER_FIXED);
    // Arguments are the file offset, the size and the buffer offset. From byte 7 the file has
    // three bytes left, so the size of 10 is cut and '7', '8', '9' go to 2, 3 and 4. The bytes
    // around them keep their zeros.
    EXPECT_EQ(partial->Load("all.bin", 7, 10, 2), 1);
    EXPECT_EQ(Bytes(*partial), (std::vector<uint8_t>{0, 0, '7', '8', '9', 0}));
    // The game's folder is read when the save area does not have the file.
    areas.Write("game/shipped.bin", "xyz");
    EXPECT_EQ(partial->Load("shipped.bin", 0, -1, 0), 1);
    EXPECT_EQ(partial->m_data[0], 'x');

    // A missing file, a web address and a null name all return 0 and raise no error.
    EXPECT_EQ(partial->Load("missing.bin", 0, -1, 0), 0);
    EXPECT_EQ(partial->Load("http://example.invalid/a", 0, -1, 0), 0);
    EXPECT_EQ(partial->Load(nullptr, 0, -1, 0), 0);
}

TEST(IBufferFiles, NamesOutsideTheAreasAreRefused)
{
    TestFileAreas areas;
    auto b = WithText("secret");
    COutputCapture capture(STDOUT_FILENO);
    const bool saved1 = b->Save("/etc/zorv_buffer_test.bin", 0, -1);
    const bool saved2 = b->Save("/nonexistent_root_dir/x.bin", 0, -1);
    const std::string printed = capture.Finish();
    EXPECT_FALSE(saved1);
    EXPECT_FALSE(saved2);
    EXPECT_NE(printed.find("Error! not allowing file operation with filename"), std::string::npos);
    // Looks at the disk as well as the return value, so a Save that reported failure after
    // creating the file would be noticed.
    EXPECT_FALSE(LoadSave_FileExists("/etc/zorv_buffer_test.bin"));
    // ".." cannot lead out of the save area either: the file lands inside it or nowhere.
    b->Save("../../../escape.bin", 0, -1);
    EXPECT_FALSE(areas.Exists("escape.bin"));
    EXPECT_EQ(b->Load("/etc/shadow", 0, -1, 0), 0);
}

} // namespace
