/*
 * Checks a seeded pseudo-random generator whose state is shared by the free functions, so each
 * test sets the seed before it draws. Integer and real draws are both derived from the 32-bit
 * words of Random_NextU32, which lets the later tests reuse the words listed for seed 0 in
 * KnownSequences. Wide ranges are checked by bounds and spread, since exact values are only listed
 * for a few draws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "Support/Support_Random.h"

TEST(Random, SeedFillsTheStateThroughTheLinearChain)
{
    Random_SetSeed(0);
    EXPECT_EQ(Random_GetSeed(), 0u);
    uint32_t words[16];
    Random_CopyState(words);
    EXPECT_EQ(words[0], 38u);
    EXPECT_EQ(words[1], 162u);
    EXPECT_EQ(words[2], 567u);
    EXPECT_EQ(words[3], 1890u);
    // The state words are held in 32 bits but use only the lower 16, for the smallest and for the
    // largest seed.
    for (uint32_t word : words)
        EXPECT_LT(word, 65536u);

    Random_SetSeed(0xFFFFFFFFu);
    EXPECT_EQ(Random_GetSeed(), 0xFFFFFFFFu);
    Random_CopyState(words);
    for (uint32_t word : words)
        EXPECT_LT(word, 65536u);
}

TEST(Random, KnownSequences)
{
    struct Case
    {
        uint32_t seed;
        uint32_t first[6];
    };
    const Case cases[] = {
        {0, {0xcf0c5fecu, 0xe6e40fceu, 0x4d8d590eu, 0xee447205u, 0x8ca676e8u, 0x53ea9f82u}},
        {12345, {0x9f2e1bc8u, 0xea6d9b00u, 0x3610b680u, 0x57740f7fu, 0x855f164bu, 0x7c933449u}},
    };
    for (const Case& c : cases) {
        Random_SetSeed(c.seed);
        for (uint32_t expected : c.first)
            EXPECT_EQ(Random_NextU32(), expected) << "seed " << c.seed;
    }
}

TEST(Random, SameSeedGivesTheSameSequence)
{
    Random_SetSeed(987654321u);
    std::vector<uint32_t> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(Random_NextU32());
    Random_SetSeed(987654321u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(Random_NextU32(), first[static_cast<size_t>(i)]) << i;

    // A different seed gives a different sequence.
    Random_SetSeed(987654322u);
    int same = 0;
    for (int i = 0; i < 1000; ++i)
        same += Random_NextU32() == first[static_cast<size_t>(i)];
    EXPECT_LT(same, 5);
}

TEST(Random, IntegerRanges)
{
    Random_SetSeed(42);
    for (int32_t n : {5, -5, 1, -1, 2, 1000, INT32_MAX, INT32_MIN}) {
        // Negating as unsigned gives the magnitude without signed overflow: INT32_MIN becomes
        // 2^31, which an int32_t cannot hold.
        const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        std::set<uint32_t> seen;
        for (int i = 0; i < 2000; ++i) {
            const uint32_t value = Random_Int(n);
            ASSERT_LT(value, range) << n;
            seen.insert(value);
        }
        // With at most 5 possible values, 2000 draws miss one only with negligible probability;
        // larger ranges could not be filled reliably.
        if (range <= 5) {
            EXPECT_EQ(seen.size(), range) << n; // every value turns up
        }
    }
    // The remainder of the next word, whatever the sign.
    Random_SetSeed(0);
    // Each call uses up one word, so the first divides word 0 of the seed 0 sequence and the
    // second divides word 1.
    EXPECT_EQ(Random_Int(-7), 0xcf0c5fecu % 7);
    EXPECT_EQ(Random_Int(7), 0xe6e40fceu % 7);
    // Zero gives zero without consuming anything unsafe.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Random_Int(0), 0u);
}

TEST(Random, RealRanges)
{
    Random_SetSeed(0);
    // The word is divided by 2^32 and then scaled. A double holds 32 bits exactly and the divisor
    // is a power of two, so the comparison can be exact and 1.0 is never reached.
    EXPECT_EQ(Random_Real(1.0), 0xcf0c5fecu / 4294967296.0);
    EXPECT_EQ(Random_Real(10.0), 0xe6e40fceu / 4294967296.0 * 10.0);

    Random_SetSeed(5);
    double low = 1.0, high = 0.0;
    for (int i = 0; i < 5000; ++i) {
        const double unit = Random_Real(1.0);
        ASSERT_GE(unit, 0.0);
        ASSERT_LT(unit, 1.0);
        // A multiple of 2^-32.
        ASSERT_EQ(unit * 4294967296.0, static_cast<double>(static_cast<uint32_t>(unit * 4294967296.0)));
        low = std::min(low, unit);
        high = std::max(high, unit);

        // A negative limit mirrors the range: 0 is included and -3 is not.
        const double negative = Random_Real(-3.0);
        ASSERT_LE(negative, 0.0);
        ASSERT_GT(negative, -3.0);
    }
    // About 50 of the 5000 draws should fall below 0.01 and as many above 0.99, so a generator
    // stuck in part of the range fails here.
    EXPECT_LT(low, 0.01);
    EXPECT_GT(high, 0.99);
    EXPECT_EQ(Random_Real(0.0), 0.0);
}
