/*
 * Records surfaces as palette-indexed frames and encodes them into a GIF through giflib. F_GifOpen
 * places an animation in s_gifs, F_GifAddSurface appends frames coloured by a quantiser trained on
 * that frame or by the fixed palette, and Finish takes the animation out of its slot and encodes
 * it. Encoding waits until saving, so an open animation holds its frames in memory at one byte per
 * pixel. A CGifQuantizer must have completed Learn before Map or GetColourMap give useful results.
 */
#include "Image/Gif_Writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Library.h"
#include "Code/Code_Main.h"
#include "Code/RValue.h"
#include "Graphics/Graphics_Surface.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kNetSize = 256;
// Entries 0 to 2 hold fixed colours that training must not move; Contest and AlterNeighbours both
// start above them.
constexpr int kReserved = 3;
constexpr int kCycles = 100;
constexpr int kMinPixels = 503;
// Held in 64ths of an entry so that small decreases add up: 2048 is a radius of 32, and one
// decrease of 2048 / 30 = 68 leaves 1980, a radius of 30.
constexpr int kInitRadius = 32 << 6;
constexpr int kRadiusDecrease = 30;
constexpr double kInitAlpha = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;

} // namespace

uint8_t Gif_PaletteIndex332(uint32_t pixel)
{
    // Red and green keep 3 bits and blue 2; alpha is ignored. Pixel 0xFF8040 has red 64, green 128
    // and blue 255, giving 2, 4 and 3, so index 2 * 32 + 4 * 4 + 3 = 83.
    const uint32_t r = (pixel & 0xFF) * 8 / 256, g = ((pixel >> 8) & 0xFF) * 8 / 256,
                   b = ((pixel >> 16) & 0xFF) * 4 / 256;
    return uint8_t(r * 32 + g * 4 + b);
}

void CGifQuantizer::Setup()
{
    // Black, white, and a placeholder that Learn overwrites with the first sampled pixel.
    for (int c = 0; c < 3; ++c) {
        m_network[0][c] = 0.0;
        m_network[1][c] = 255.0;
        m_network[2][c] = 0.0;
    }
    // The trainable entries start as a grey ramp, from 0 at entry 3 to just under 254 at entry
    // 255.
    for (int i = kReserved; i < kNetSize; ++i)
        for (int c = 0; c < 3; ++c)
            m_network[i][c] = double(i - kReserved) * 255.0 / double(kNetSize - kReserved);
    for (int i = 0; i < kNetSize; ++i) {
        m_freq[i] = 1.0 / kNetSize;
        m_bias[i] = 0.0;
    }
}

// Picks the entry to train for a colour. The truly nearest entry is only recorded as a winner; the
// one returned is nearest after its bias is subtracted, which favours entries that seldom win and
// so spreads the palette over the image.
int CGifQuantizer::Contest(double b, double g, double r)
{
    double bestd = 1e30, bestbiasd = 1e30;
    int bestpos = -1, bestbiaspos = -1;
    for (int i = kReserved; i < kNetSize; ++i) {
        const double* n = m_network[i];
        const double dist = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
        if (dist < bestd) {
            bestd = dist;
            bestpos = i;
        }
        const double biasdist = dist - m_bias[i];
        if (biasdist < bestbiasd) {
            bestbiasd = biasdist;
            bestbiaspos = i;
        }
        // Each trainable entry's frequency decays by 1/1024 and its bias grows by that frequency,
        // so an entry that goes on losing becomes easier to pick.
        m_freq[i] -= kBeta * m_freq[i];
        m_bias[i] += kBetaGamma * m_freq[i];
    }
    // The nearest entry pays for its win: its bias falls by 1, which handicaps it in later
    // contests. bestpos is set by now, as a distance is at most 3 * 255, far below the starting
    // 1e30.
    m_freq[bestpos] += kBeta;
    m_bias[bestpos] -= kBetaGamma;
    return bestbiaspos;
}

void CGifQuantizer::AlterSingle(double alpha, int i, double b, double g, double r)
{
    double* n = m_network[i];
    // Alpha over kInitAlpha is the fraction of the way to move: at the starting alpha the entry
    // lands on the colour itself.
    const double a = alpha / kInitAlpha;
    n[0] -= a * (n[0] - b);
    n[1] -= a * (n[1] - g);
    n[2] -= a * (n[2] - r);
}

void CGifQuantizer::AlterNeighbours(int rad, double alpha, int i, double b, double g, double r)
{
    // Both bounds are exclusive. The lower one is at least 2, so entry 3 is the lowest that can
    // move; the upper one is at most 256, so entry 255 is the highest.
    const int lo = std::max(i - rad, kReserved - 1), hi = std::min(i + rad, kNetSize);
    int j = i + 1, k = i - 1, d = 0;
    const double rad2 = double(rad) * double(rad);
    while (j < hi || k > lo) {
        // The pull weakens with the square of the distance. With a radius of 32, d = 0 (the direct
        // neighbours) gets the full alpha and d = 16 gets (1024 - 256) / 1024 = 0.75 of it.
        const double a = alpha * (rad2 - double(d) * double(d)) / rad2 / kInitAlpha;
        ++d;
        // Each pass moves one entry on either side; a side that has reached its bound is skipped
        // while the other goes on.
        for (int* at : {&j, &k}) {
            const bool up = at == &j;
            if (up ? *at < hi : *at > lo) {
                double* n = m_network[*at];
                n[0] -= a * (n[0] - b);
                n[1] -= a * (n[1] - g);
                n[2] -= a * (n[2] - r);
                *at += up ? 1 : -1;
            }
        }
    }
}

bool CGifQuantizer::Learn(const uint32_t* pixels, int count, int sample)
{
    if (sample < 1 || sample > 30) {
        Runtime_ReportError("Sample must be 1..30");
        return false;
    }
    if (pixels == nullptr || count < kMinPixels) {
        Runtime_ReportError("Gif too small");
        return false;
    }
    Setup();
    const int samples = count / sample;
    // Alpha and radius shrink about 100 times over the run. The minimum of 1 prevents a modulo by
    // zero below: 503 pixels at sample 30 give 16 samples, and 16 / 100 is 0.
    const int delta = std::max(1, samples / kCycles);
    double alpha = kInitAlpha;
    int radius = kInitRadius;
    int rad = radius >> 6;
    if (rad <= 1)
        rad = 0;
    // Ranges from 30 at sample 1 to 39 at sample 30, so sparse sampling lowers alpha more gently
    // per cycle.
    const int alphadec = 30 + (sample - 1) / 3;
    // The walk needs a prime step that does not divide the count, or it would revisit a few pixels
    // and miss the rest. With 998 pixels a step of 499 would alternate between positions 0 and
    // 499, so 491 is taken.
    int step = 499;
    if (count % 499 == 0)
        step = 491;
    if (count % 499 == 0 && count % 491 == 0)
        step = 487;
    if (count % 499 == 0 && count % 491 == 0 && count % 487 == 0)
        step = 503;
    int64_t pos = 0;
    for (int i = 0; i < samples; ++i) {
        const uint32_t p = pixels[pos];
        const double b = double((p >> 16) & 0xFF), g = double((p >> 8) & 0xFF), r = double(p & 0xFF);
        // The first sample is pixel 0; its colour is kept exactly as the third reserved entry.
        if (i == 0) {
            m_network[2][0] = b;
            m_network[2][1] = g;
            m_network[2][2] = r;
        }
        int j = -1;
        // A colour that equals a reserved entry is already represented, so it trains nothing and
        // leaves the other entries to other colours.
        for (int s = 0; s < kReserved && j < 0; ++s)
            if (m_network[s][0] == b && m_network[s][1] == g && m_network[s][2] == r)
                j = s;
        if (j < 0)
            j = Contest(b, g, r);
        if (j >= kReserved) {
            AlterSingle(alpha, j, b, g, r);
            if (rad > 0)
                AlterNeighbours(rad, alpha, j, b, g, r);
        }
        pos = (pos + step) % count;
        if ((i + 1) % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDecrease;
            rad = radius >> 6;
            // A radius of 1 would reach no neighbour, since the bounds exclude it, so it is
            // treated as 0 and the neighbour step is skipped.
            if (rad <= 1)
                rad = 0;
        }
    }
    // The order matters: BuildIndex sorts the integer table that Unbias fills.
    Unbias();
    BuildIndex();
    return true;
}

void CGifQuantizer::Unbias()
{
    for (int i = 0; i < kNetSize; ++i) {
        for (int c = 0; c < 3; ++c) {
            // Adding 0.5 before truncating rounds to nearest, so 127.6 becomes 128.
            const int v = int(m_network[i][c] + 0.5);
            m_colours[i][c] = std::clamp(v, 0, 255);
            m_map[i][c] = m_colours[i][c];
        }
        // m_map is about to be reordered while m_colours stays in entry order, so each row carries
        // its entry number along.
        m_map[i][3] = i;
    }
}

// Selection-sorts m_map by green and fills m_index with the position where Map starts its search
// for each green value.
void CGifQuantizer::BuildIndex()
{
    int previouscol = 0, startpos = 0;
    for (int i = 0; i < kNetSize; ++i) {
        int smallpos = i, smallval = m_map[i][1];
        for (int j = i + 1; j < kNetSize; ++j)
            if (m_map[j][1] < smallval) {
                smallpos = j;
                smallval = m_map[j][1];
            }
        if (smallpos != i)
            std::swap(m_map[i], m_map[smallpos]);
        // A new green value closes the previous run: its index points to the middle of the run,
        // and green values no entry has point to the start of the next one. With greens 0, 0, 5 at
        // positions 0 to 2, m_index[0] is (0 + 2) >> 1 = 1 and m_index[1] to m_index[4] are 2.
        if (smallval != previouscol) {
            m_index[previouscol] = (startpos + i) >> 1;
            for (int j = previouscol + 1; j < smallval; ++j)
                m_index[j] = i;
            previouscol = smallval;
            startpos = i;
        }
    }
    m_index[previouscol] = (startpos + kNetSize - 1) >> 1;
    for (int j = previouscol + 1; j < 256; ++j)
        m_index[j] = kNetSize - 1;
}

// Searches outwards from the green start position, i upwards and j downwards, by the sum of the
// three channel differences. This relies on m_map being sorted by green.
int CGifQuantizer::Map(uint32_t pixel) const
{
    const int r = int(pixel & 0xFF), g = int((pixel >> 8) & 0xFF), b = int((pixel >> 16) & 0xFF);
    // 1000 exceeds the largest possible distance, 3 * 255 = 765, so the first entry examined is
    // accepted.
    int bestd = 1000, best = 0;
    int i = m_index[g], j = i - 1;
    while (i < kNetSize || j >= 0) {
        if (i < kNetSize) {
            const int* p = m_map[i];
            int dist = p[1] - g;
            // Green differences only grow in this direction, so once green alone is no better than
            // the best total, the rest of this side cannot win and i is pushed past the end to
            // stop it.
            if (dist >= bestd)
                i = kNetSize;
            else {
                ++i;
                dist = std::abs(dist) + std::abs(p[0] - b);
                // Blue and then red are added only while the partial sum can still beat the best.
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) {
                        bestd = dist;
                        // The result is the original entry number, not the sorted position,
                        // because the colour map is written in entry order.
                        best = p[3];
                    }
                }
            }
        }
        if (j >= 0) {
            const int* p = m_map[j];
            int dist = g - p[1];
            if (dist >= bestd)
                j = -1;
            else {
                --j;
                dist = std::abs(dist) + std::abs(p[0] - b);
                if (dist < bestd) {
                    dist += std::abs(p[2] - r);
                    if (dist < bestd) {
                        bestd = dist;
                        best = p[3];
                    }
                }
            }
        }
    }
    return best;
}

void CGifQuantizer::GetColourMap(uint8_t rgb[256 * 3]) const
{
    for (int i = 0; i < kNetSize; ++i) {
        // The network stores blue first, so the channels are swapped here for a red-first palette.
        rgb[i * 3 + 0] = uint8_t(m_colours[i][2]);
        rgb[i * 3 + 1] = uint8_t(m_colours[i][1]);
        rgb[i * 3 + 2] = uint8_t(m_colours[i][0]);
    }
}

// ---- the GIF table ----

namespace {

struct GifFrame
{
    // One palette index per pixel of the animation's size, rows from the top.
    std::vector<uint8_t> indices;
    // When false, the frame uses the file's global 3-3-2 palette and `map` is ignored.
    bool ownMap = false;
    uint8_t map[256 * 3]{};
    int delay = 0;
};

struct GifAnimation
{
    int width = 0, height = 0;
    // A 3-3-2 palette index, also used to fill the parts of a frame the surface does not cover.
    int background = 0;
    // Made at gif_open and held until the animation leaves the table; after a successful Finish it
    // belongs to the caller.
    int buffer = -1;
    std::vector<GifFrame> frames;
};

// Owns the open animations. A position is the script's handle, and null marks a free slot.
std::vector<GifAnimation*> s_gifs;

GifAnimation* FindGif(int index)
{
    return index >= 0 && size_t(index) < s_gifs.size() ? s_gifs[size_t(index)] : nullptr;
}

void Palette332(GifColorType colours[256])
{
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                // Uses the same index layout as Gif_PaletteIndex332 and takes the middle of each
                // colour cell, so the extremes are not reached: index 0 is (15, 15, 31) and index
                // 255 is (239, 239, 223).
                GifColorType& c = colours[r * 32 + g * 4 + b];
                c.Red = GifByteType(std::floor((r + 0.5) * 255.0 / 8.0));
                c.Green = GifByteType(std::floor((g + 0.5) * 255.0 / 8.0));
                c.Blue = GifByteType(std::floor((b + 0.5) * 255.0 / 4.0));
            }
}

// The output callback for giflib, which takes a count shorter than `length` as a write failure.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length)
{
    const int buffer = *static_cast<int*>(gif->UserData);
    if (length <= 0)
        return 0;
    return Buffer_WriteArrayByIndex(buffer, bytes, length) >= 0 ? length : 0;
}

// giflib's encoder over the animation: the whole file into its buffer. False when giflib fails.
bool WriteAnimation(GifAnimation* animation)
{
    int error = 0;
    // giflib keeps the address of the buffer index as its user data, so the animation must stay
    // alive until the file is closed.
    GifFileType* gif = EGifOpen(&animation->buffer, WriteToBuffer, &error);
    if (gif == nullptr)
        return false;
    // Selects GIF89a, the version that defines the extension blocks written below.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = GifMakeMapObject(256, nullptr);
    bool ok = global != nullptr;
    if (ok) {
        Palette332(global->Colors);
        ok = EGifPutScreenDesc(gif, animation->width, animation->height, 8, animation->background, global) == GIF_OK;
    }
    // giflib has taken its own copy of the palette, so this one can go; freeing null is allowed.
    GifFreeMapObject(global);
    // Sub-block number 1 followed by a 16-bit repeat count, where 0 means endless.
    static const GifByteType kLoop[3] = {1, 0, 0};
    for (const GifFrame& frame : animation->frames) {
        if (!ok)
            break;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        // GIF delays are in hundredths of a second.
        gcb.DelayTime = frame.delay;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType control[4];
        EGifGCBToExtension(&gcb, control);
        ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
             EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
             EGifPutExtensionBlock(gif, 3, kLoop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK &&
             EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
        ColorMapObject* local = nullptr;
        if (ok && frame.ownMap) {
            local = GifMakeMapObject(256, nullptr);
            ok = local != nullptr;
            for (int i = 0; ok && i < 256; ++i)
                local->Colors[i] = GifColorType{frame.map[i * 3], frame.map[i * 3 + 1], frame.map[i * 3 + 2]};
        }
        // A null local palette makes the frame use the global one.
        ok = ok && EGifPutImageDesc(gif, 0, 0, animation->width, animation->height, false, local) == GIF_OK;
        GifFreeMapObject(local);
        for (int y = 0; ok && y < animation->height; ++y)
            ok = EGifPutLine(gif,
                             const_cast<GifPixelType*>(frame.indices.data() + size_t(y) * size_t(animation->width)),
                             animation->width) == GIF_OK;
    }
    // The close is tested first so that it runs even after an earlier failure and ends the giflib
    // session.
    return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

LIBRARY_BUILTIN(F_GifOpen)
{
    (void)self;
    (void)other;
    *result = RValue_MakeReal(-1.0);
    if (argc < 2) {
        Runtime_ReportError("gif_open: must specify dimensions for gif");
        return;
    }
    const int width = Arg_ToInt32(args, 0), height = Arg_ToInt32(args, 1);
    // GIF stores its dimensions in 16-bit fields.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        Runtime_ReportError("gif_open: the dimensions must be 1 to 65535 (%d x %d)", width, height);
        return;
    }
    auto* animation = new GifAnimation;
    animation->width = width;
    animation->height = height;
    animation->background = argc >= 3 ? Gif_PaletteIndex332(uint32_t(Arg_ToInt32(args, 2))) : 0;
    animation->buffer = Buffer_Create(16384, 1, 1);
    if (animation->buffer < 0) {
        delete animation;
        return;
    }
    auto slot = std::find(s_gifs.begin(), s_gifs.end(), nullptr);
    if (slot == s_gifs.end()) {
        // A full table doubles, and the first new slot is the old size: 4 used slots become 8 and
        // the handle is 4. The iterator is made anew because resize may invalidate it.
        const size_t old = s_gifs.size();
        s_gifs.resize(old == 0 ? 1 : old * 2, nullptr);
        slot = s_gifs.begin() + ptrdiff_t(old);
    }
    *slot = animation;
    *result = RValue_MakeReal(double(slot - s_gifs.begin()));
}

LIBRARY_BUILTIN(F_GifAddSurface)
{
    LIBRARY_NEED_REAL(3, -1.0);
    GifAnimation* animation = FindGif(Arg_ToInt32(args, 0));
    const int surface = Arg_ToInt32(args, 1);
    if (animation == nullptr || !Surface_Exists(surface))
        return;
    *result = RValue_MakeReal(0.0);
    // The offset counts only when both coordinates are given; x alone is ignored.
    const int x = argc > 4 ? Arg_ToInt32(args, 3) : 0, y = argc > 4 ? Arg_ToInt32(args, 4) : 0;
    int sample = 10;
    if (argc >= 6) {
        const int quality = Arg_ToInt32(args, 5);
        // Quality 1, 2 and 3 sample every 30th, every 10th and every pixel. 0 turns the quantiser
        // off in favour of the fixed palette, and other values act like 2.
        sample = quality == 1 ? 30 : quality == 2 ? 10 : quality == 3 ? 1 : quality == 0 ? 0 : 10;
    }
    const int w = animation->width, h = animation->height;
    const int sw = Surface_GetWidth(surface), sh = Surface_GetHeight(surface);
    uint32_t* read = Surface_CopyToBitmap(surface, 0, 0, sw, sh);
    if (read == nullptr)
        return;
    GifFrame frame;
    frame.delay = Arg_ToInt32(args, 2);
    frame.indices.assign(size_t(w) * size_t(h), uint8_t(animation->background));
    // The region at (x, y) of the frame's size; pixels outside the surface are 0 for the
    // quantiser and keep the background index otherwise.
    std::vector<uint32_t> region(size_t(w) * size_t(h), 0);
    std::vector<uint8_t> inside(size_t(w) * size_t(h), 0);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // 64-bit sums keep large offsets from overflowing. A negative offset is allowed and
            // leaves a margin at the left or top.
            const int64_t sx = int64_t(x) + i, sy = int64_t(y) + j;
            if (sx < 0 || sy < 0 || sx >= sw || sy >= sh)
                continue;
            region[size_t(j) * size_t(w) + size_t(i)] = read[size_t(sy) * size_t(sw) + size_t(sx)];
            inside[size_t(j) * size_t(w) + size_t(i)] = 1;
        }
    // Freed before Learn is called, since a run-time error there may not come back to this
    // function.
    MM_FREE(read);
    if (sample > 0) {
        // Learn raises its refusals as run-time errors: nothing here may be left unowned.
        auto quantizer = std::make_unique<CGifQuantizer>();
        // A refused quantisation drops the whole frame; the animation keeps the frames it had.
        if (!quantizer->Learn(region.data(), w * h, sample))
            return;
        frame.ownMap = true;
        quantizer->GetColourMap(frame.map);
        for (size_t p = 0; p < region.size(); ++p)
            frame.indices[p] = uint8_t(quantizer->Map(region[p]));
    } else
        for (size_t p = 0; p < region.size(); ++p)
            if (inside[p])
                frame.indices[p] = Gif_PaletteIndex332(region[p]);
    animation->frames.push_back(std::move(frame));
}

// Writes the animation into its buffer and empties the slot: the buffer index, or -1.
int32_t Finish(int index)
{
    GifAnimation* animation = FindGif(index);
    if (animation == nullptr)
        return -1;
    // The slot is freed before encoding, so the handle is spent whether or not the write succeeds.
    s_gifs[size_t(index)] = nullptr;
    const int32_t buffer = animation->buffer;
    const bool ok = WriteAnimation(animation);
    delete animation;
    if (!ok) {
        Runtime_ReportError("gif_save: the GIF could not be written");
        Buffer_DeleteByIndex(buffer);
        return -1;
    }
    return buffer;
}

LIBRARY_BUILTIN(F_GifSave)
{
    LIBRARY_NEED_REAL(2, -1.0);
    const int32_t buffer = Finish(Arg_ToInt32(args, 0));
    if (buffer < 0)
        return;
    IBuffer* bytes = Buffer_GetByIndex(buffer);
    if (bytes != nullptr)
        bytes->Save(Arg_ToString(args, 1), 0, bytes->m_usedSize);
    // Here the buffer is only a staging area for the file, whereas gif_save_buffer hands it on to
    // the script.
    Buffer_DeleteByIndex(buffer);
    *result = RValue_MakeReal(0.0);
}

LIBRARY_BUILTIN(F_GifSaveBuffer)
{
    LIBRARY_NEED_REAL(1, -1.0);
    *result = RValue_MakeReal(double(Finish(Arg_ToInt32(args, 0))));
}

} // namespace

void Gif_RegisterBuiltins()
{
    Function_Add("gif_open", F_GifOpen, -1, 1);
    Function_Add("gif_add_surface", F_GifAddSurface, 3, 1);
    Function_Add("gif_save", F_GifSave, 2, 1);
    Function_Add("gif_save_buffer", F_GifSaveBuffer, 1, 1);
}

void Gif_FreeAll()
{
    for (GifAnimation*& animation : s_gifs)
        if (animation != nullptr) {
            // The buffer goes first, as its index is stored in the animation deleted next.
            Buffer_DeleteByIndex(animation->buffer);
            delete animation;
            animation = nullptr;
        }
    s_gifs.clear();
}
