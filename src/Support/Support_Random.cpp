/*
 * Keeps the one generator state and derives integers and reals from its 32-bit steps. Seeding
 * replaces the whole state; Random_Int and Random_Real then draw through Random_NextU32, so their
 * calls share one sequence and their order matters.
 */
#include "Support/Support_Random.h"

namespace {

struct RandomState
{
    uint32_t words[16];
    uint32_t index;
    uint32_t seed;
};

RandomState MakeState(uint32_t seed)
{
    RandomState state{};
    state.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : state.words) {
        // The product wraps at 32 bits and the shift leaves at most 65535. Seed 0 gives 38, then
        // 162.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    state.index = 0;
    return state;
}

RandomState s_random = MakeState(0);

} // namespace

void Random_SetSeed(uint32_t seed) { s_random = MakeState(seed); }

uint32_t Random_GetSeed() { return s_random.seed; }

void Random_CopyState(uint32_t words[16])
{
    for (int i = 0; i < 16; ++i)
        words[i] = s_random.words[i];
}

uint32_t Random_NextU32()
{
    constexpr uint32_t kTemper = 0xDA442D24u;
    uint32_t* const s = s_random.words;
    const uint32_t i = s_random.index;

    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = b ^ c;
    s[i] = a;
    const uint32_t d = a ^ ((a << 5) & kTemper);
    // Steps the index back by one, wrapping from 0 to 15.
    const uint32_t next = (i + 15) & 15;
    a = s[next];
    s[next] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    s_random.index = next;
    return s[next];
}

uint32_t Random_Int(int32_t n)
{
    // |n| taken in unsigned arithmetic, so INT32_MIN gives 2^31 rather than overflowing.
    const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // Returns before drawing, so a zero range does not advance the sequence.
    if (range == 0)
        return 0;
    return Random_NextU32() % range;
}

double Random_Real(double x)
{
    // The largest draw, 4294967295, still gives a unit below 1.
    const double unit = static_cast<double>(Random_NextU32()) * (1.0 / 4294967296.0);
    return x == 1.0 ? unit : unit * x;
}
