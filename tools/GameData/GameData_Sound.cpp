// The menu music (sound 0): a short looping tune of plucked notes over a soft bass, synthesised
// as 16-bit mono PCM at 22,050 Hz. Every note ends before the loop point, so the loop is clean.
#include <cmath>

#include "GameData/GameData.h"
#include "support/DataFileWriter.h"

namespace {

constexpr uint32_t kRate = 22050;
constexpr float kPi = 3.14159265f;

float NoteFrequency(int semitone) { return 440.0f * std::pow(2.0f, float(semitone) / 12.0f); }

} // namespace

std::vector<uint8_t> GameData_MusicWav()
{
    // Eight beats a bar at 150 beats a minute, four bars: a pentatonic tune (semitones from A4,
    // -100 a rest) and one bass note a bar.
    const int melody[32] = {-9, -5, -2, 0, -2, -5, -9, -100, -7,  -4, 0,  3,  0,  -4, -7,  -100,
                            -9, -5, -2, 3, 0,  -2, -5, -100, -12, -9, -5, -2, -5, -9, -12, -100};
    const int bass[4] = {-33, -29, -31, -36};
    const float beat = 60.0f / 150.0f;
    const auto total = static_cast<size_t>(32 * beat * kRate);
    std::vector<float> mix(total, 0.0f);

    auto pluck = [&](float start, float length, float frequency, float volume, bool soft) {
        const auto from = static_cast<size_t>(start * kRate);
        const auto count = static_cast<size_t>(length * kRate);
        for (size_t i = 0; i < count && from + i < total; ++i) {
            const float t = float(i) / kRate;
            const float attack = std::min(t / 0.01f, 1.0f);
            const float release = std::min((length - t) / 0.03f, 1.0f);
            const float decay = std::exp(-t * (soft ? 1.5f : 4.0f));
            const float phase = 2 * kPi * frequency * t;
            const float wave = soft ? std::sin(phase) : 0.7f * std::sin(phase) + 0.3f * std::sin(2 * phase);
            mix[from + i] += wave * volume * attack * release * decay;
        }
    };
    for (int n = 0; n < 32; ++n)
        if (melody[n] > -100)
            pluck(float(n) * beat, beat * 0.95f, NoteFrequency(melody[n]), 0.35f, false);
    for (int b = 0; b < 4; ++b)
        pluck(float(b) * 8 * beat, 8 * beat * 0.98f, NoteFrequency(bass[b]), 0.3f, true);

    std::vector<int16_t> samples(total);
    for (size_t i = 0; i < total; ++i)
        samples[i] = static_cast<int16_t>(std::lround(std::fmax(-1.0f, std::fmin(1.0f, mix[i])) * 30000.0f));
    return TestWavImage(1, kRate, 16, samples);
}
