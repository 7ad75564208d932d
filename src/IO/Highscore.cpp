/*
 * Keeps a fixed-size table of names and scores in memory, ordered from highest to lowest, and
 * exposes it to game code through built-ins. Additions mark the table as changed; a save then
 * encodes it to a small binary block in the save area, and a load decodes that block back into the
 * same table. Encoding and decoding both reset the changed flag, so a save with no addition since
 * then writes nothing.
 */
#include "Code/Code_Library.h"
#include "IO/Highscore.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Text.h"
#include "Support/Posix/LoadSave.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr char kFileName[] = "hiscore.dat";
constexpr char kNobody[] = "<nobody>";
constexpr uint32_t kLongestName = 256;

struct Entry
{
    // False only after decoding a zero-length name; the name then reads as an empty string.
    bool hasName = true;
    std::string name = kNobody;
    int32_t score = 0;
};
Entry s_table[kHighscorePlaces];
bool s_changed = false;
// Zero-based index of the latest successful insertion, or -1 before one; the getters below take
// places counted from 1.
int s_lastPlace = -1;

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened to unsigned before the shift, since shifting it as an int could reach
// the sign bit.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

} // namespace

void Highscore_Clear()
{
    for (Entry& e : s_table)
        e = Entry{};
}

void Highscore_Add(const char* name, int32_t score)
{
    int place = 0;
    // Ties go below existing equal scores: adding 40 to 50, 40, 30 stops at index 2. A score that
    // beats no entry runs off the end and is dropped.
    while (place < kHighscorePlaces && s_table[place].score >= score)
        ++place;
    if (place == kHighscorePlaces)
        return;
    // Works from the bottom up so each entry is copied before it is overwritten; the lowest one
    // falls off.
    for (int i = kHighscorePlaces - 1; i > place; --i)
        s_table[i] = s_table[i - 1];
    s_table[place] = Entry{true, name != nullptr ? name : "", score};
    s_lastPlace = place;
    s_changed = true;
}

const char* Highscore_GetName(int place)
{
    if (place < 1 || place > kHighscorePlaces || !s_table[place - 1].hasName)
        return "";
    return s_table[place - 1].name.c_str();
}

int32_t Highscore_GetScore(int place) { return place >= 1 && place <= kHighscorePlaces ? s_table[place - 1].score : 0; }
int Highscore_LastPlace() { return s_lastPlace; }
bool Highscore_Changed() { return s_changed; }

// Layout is "HISC", the total size, then per entry a name length, the padded name and the score,
// with numbers stored low byte first.
std::vector<uint8_t> Highscore_Encode()
{
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const Entry& e : s_table) {
        const uint32_t length = e.hasName ? static_cast<uint32_t>(e.name.size()) : 0;
        PutU32(out, length);
        out.insert(out.end(), e.name.begin(), e.name.begin() + length);
        // The header and each record are multiples of 4, so this aligns the score: a 5-byte name
        // gets 3 filler bytes, which the length excludes.
        while (out.size() % 4 != 0)
            out.push_back(0xF0);
        PutU32(out, static_cast<uint32_t>(e.score));
    }
    // The size is known only now, so it replaces the four zero bytes reserved after the tag.
    const uint32_t total = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i)
        out[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (8 * i));
    s_changed = false;
    return out;
}

// A bad header leaves the table untouched; a bad record stops decoding, keeping the entries
// already read and leaving later ones as they were.
void Highscore_Decode(const uint8_t* bytes, size_t size)
{
    s_changed = false;
    if (bytes == nullptr || size < 8 || std::memcmp(bytes, "HISC", 4) != 0 || GetU32(bytes + 4) > size)
        return;
    // Reads stay inside both the block and the length it claims.
    const size_t end = GetU32(bytes + 4);
    size_t at = 8;
    for (Entry& e : s_table) {
        if (at + 4 > end)
            return;
        const uint32_t length = GetU32(bytes + at);
        if (length > kLongestName)
            return;
        // Rounds up to a multiple of 4, as the encoder pads: length 5 gives 8, making a 16-byte
        // record with its two numbers.
        const size_t padded = (static_cast<size_t>(length) + 3) & ~size_t{3};
        if (at + 4 + padded + 4 > end)
            return;
        e.hasName = length > 0;
        e.name.assign(reinterpret_cast<const char*>(bytes + at + 4), length);
        e.score = static_cast<int32_t>(GetU32(bytes + at + 4 + padded));
        at += 4 + padded + 4;
    }
}

void Highscore_Load()
{
    size_t size = 0;
    uint8_t* bytes = LoadSave_LoadFromSaveArea(kFileName, &size);
    // Runs before the null check because decoding accepts null and still resets the changed flag.
    Highscore_Decode(bytes, size);
    if (bytes != nullptr)
        MM_FREE(bytes);
}

void Highscore_SaveIfChanged()
{
    if (!s_changed)
        return;
    const std::vector<uint8_t> bytes = Highscore_Encode();
    LoadSave_SaveToSaveArea(kFileName, bytes.data(), bytes.size());
}

// ---- Built-ins -------------------------------------------------------------------------------

namespace {

LIBRARY_BUILTIN(F_Clear) { Highscore_Clear(); }
LIBRARY_BUILTIN(F_Add)
{
    if (Builtin_HasArguments(argc, 2))
        Highscore_Add(Arg_ToString(args, 0), Arg_ToInt32(args, 1));
}
LIBRARY_BUILTIN(F_Value)
{
    if (Builtin_HasArguments(argc, 1))
        *result = RValue_MakeReal(Highscore_GetScore(Arg_ToInt32(args, 0)));
}
LIBRARY_BUILTIN(F_Name)
{
    if (Builtin_HasArguments(argc, 1))
        RValue_InitString(result, Highscore_GetName(Arg_ToInt32(args, 0)));
}
LIBRARY_BUILTIN(F_Draw)
{
    LIBRARY_NEED(4);
    const int x1 = Arg_ToInt32(args, 0), y1 = Arg_ToInt32(args, 1);
    const int x2 = Arg_ToInt32(args, 2), y2 = Arg_ToInt32(args, 3);
    // Integer division, so leftover pixels stay below the last row.
    const int row = (y2 - y1) / kHighscorePlaces;
    int y = y1;
    char score[16];
    for (int place = 1; place <= kHighscorePlaces; ++place, y += row) {
        Text_Draw(static_cast<float>(x1), static_cast<float>(y), Highscore_GetName(place), -1, -1);
        std::snprintf(score, sizeof score, "%d", Highscore_GetScore(place));
        // Subtracting the text width right-aligns the score at x2.
        Text_Draw(static_cast<float>(x2 - Text_GetWidth(score, -1, -1)), static_cast<float>(y), score, -1, -1);
    }
}

} // namespace

void Highscore_RegisterBuiltins()
{
    Function_Add("highscore_clear", F_Clear, 0, 1);
    Function_Add("highscore_add", F_Add, 2, 1);
    Function_Add("highscore_value", F_Value, 1, 1);
    Function_Add("highscore_name", F_Name, 1, 1);
    Function_Add("draw_highscore", F_Draw, 4, 1);
}
