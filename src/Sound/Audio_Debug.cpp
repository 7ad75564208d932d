// The audio debug display (bit 0x10 of the debug flags word, set by audio_debug): one line per
// mixer source that is playing, paused or stopped, with its buffers, gain, label and read
// position, and one box per queued buffer. The debug overlay draws it over the finished frame,
// in its own text and boxes, with the sync-group display (bit 0x20, set by
// audio_sync_group_debug).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Graphics/Graphics_Overlay.h"
#include "Sound/Audio_Main.h"
#include "Sound/ZVOpenAL/ZVOpenAL.h"
#include "Support/Support_Number.h"

namespace {

constexpr int32_t kMaxBoxes = 8;

// What one line shows, taken under the mixer's lock and drawn after it.
struct SourceLine
{
    ALuint name;
    ALenum state;
    int32_t buffer;
    int32_t processed;
    int32_t queued;
    int32_t gain;
    char label[64];
    uint32_t readFrame;
    uint32_t frameCount;
    ALuint boxes[kMaxBoxes];
    int32_t boxCount;
    int32_t currentBox;
};

// Script colours (blue, green, red from the high byte down).
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kPlaying = 0x00FF00;
constexpr uint32_t kPaused = 0x00FFFF;
constexpr uint32_t kStopped = 0x808080;
constexpr uint32_t kBox = 0x804000;
constexpr uint32_t kMarker = 0x0000FF;

std::vector<SourceLine> s_lines; // kept between frames: drawing allocates only while it grows

void Collect(MixerContext* context)
{
    s_lines.clear();
    CMutexLock hold(context->lock);
    for (const MixerSource* s = context->sourceHead; s != nullptr; s = s->listNext) {
        if (s->state != AL_PLAYING && s->state != AL_PAUSED && s->state != AL_STOPPED)
            continue;
        SourceLine line{};
        line.name = s->name;
        line.state = s->state;
        const CAudioVoice* voice = Audio_VoiceAt(static_cast<int32_t>(s->name) - 1);
        const bool shown = voice != nullptr && voice->active && s->current != nullptr;
        line.buffer = shown ? static_cast<int32_t>(s->current->name) : -1;
        line.processed = s->buffersProcessed;
        line.queued = s->buffersQueued;
        // Gains are unbounded above (a sound's volume comes from the file): the 16.16 figure is
        // held at the largest one shown.
        const float gain = s->appliedGain * 65536.0f;
        line.gain = gain > 0.0f ? Double_ToInt32Saturate(gain) : 0;
        std::snprintf(line.label, sizeof line.label, "%-10s",
                      shown && s->current->label != nullptr ? s->current->label : "none");
        line.readFrame = s->readFrame;
        line.frameCount = s->current != nullptr ? s->current->frameCount : 0;
        line.currentBox = -1;
        for (const MixerBuffer* b = s->queueHead; b != nullptr && line.boxCount < kMaxBoxes; b = b->queueNext) {
            if (b == s->current)
                line.currentBox = line.boxCount;
            line.boxes[line.boxCount++] = b->name;
        }
        s_lines.push_back(line);
    }
}

void Text(float x, float y, const char* text, uint32_t colour) { Audio_DebugText(x, y, text, colour); }

} // namespace

void Audio_DebugText(float x, float y, const char* text, uint32_t colour)
{
    DebugOverlay_PrintOutlined(x, y, 0xFF000000u, 0xFF000000u | colour, "%s", text);
}

void Audio_DebugBox(float x, float y, float width, float height, uint32_t colour)
{
    DebugOverlay_FillRect(x, y, width, height, 0xFF000000u | colour);
}

void Audio_DrawDebug()
{
    if ((g_DebugOverlayOptions & 0x20) != 0)
        OggAudio_DrawSyncDebug();
    if ((g_DebugOverlayOptions & 0x10) == 0)
        return;
    MixerContext* context = alcGetCurrentContext();
    if (context == nullptr)
        return;
    Collect(context);

    const float narrow = DebugOverlay_TextWidth("MMM", -1);
    const float middle = DebugOverlay_TextWidth("MMMMM", -1);
    const float wide = DebugOverlay_TextWidth("MMMMMMMM", -1);
    const float lineHeight = static_cast<float>(DebugOverlay_LineHeight());
    // A field wider than its column pushes the columns after it along, two spaces apart.
    const float space = DebugOverlay_TextWidth(" ", -1);
    // The outline reaches a pixel above the text.
    float y = DebugOverlay_FreeTop() + 1.0f;
    Text(10.0f, y, "Audio Debug!", kWhite);
    y += lineHeight;
    Text(10.0f, y, "Active Sources", kWhite);
    char field[64];
    for (const SourceLine& line : s_lines) {
        y += lineHeight;
        const uint32_t colour = line.state == AL_PLAYING ? kPlaying : (line.state == AL_PAUSED ? kPaused : kStopped);
        float x = 10.0f;
        auto column = [&](const char* text, float width) {
            Text(x, y, text, colour);
            x += std::max(width, DebugOverlay_TextWidth(text, -1) + 2.0f * space);
        };
        std::snprintf(field, sizeof field, "%d", static_cast<int>(line.name));
        column(field, narrow);
        std::snprintf(field, sizeof field, "%d", line.buffer);
        column(field, narrow);
        std::snprintf(field, sizeof field, "%d", line.processed);
        column(field, narrow);
        std::snprintf(field, sizeof field, "%d", line.queued);
        column(field, narrow);
        std::snprintf(field, sizeof field, "%d", line.gain);
        column(field, wide);
        column(line.label, wide + middle);
        std::snprintf(field, sizeof field, "%08x", line.readFrame);
        column(field, wide);
        for (int32_t i = 0; i < line.boxCount; ++i) {
            Audio_DebugBox(x, y, 99.0f, lineHeight - 2.0f, kBox);
            std::snprintf(field, sizeof field, "%d", static_cast<int>(line.boxes[i]));
            Text(x + 2.0f, y, field, kWhite);
            if (i == line.currentBox && line.frameCount > 0) {
                const float at = x + static_cast<float>(line.readFrame) * 100.0f / static_cast<float>(line.frameCount);
                Audio_DebugBox(at, y, 1.0f, lineHeight - 2.0f, kMarker);
            }
            x += 100.0f;
        }
    }
    DebugOverlay_ClaimRows(y + lineHeight);
}
