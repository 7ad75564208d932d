#pragma once
// Animated GIFs recorded from surfaces: gif_open makes an animation of a fixed size in the first
// free slot of the GIF table, gif_add_surface appends a frame read back from a surface (colours
// chosen by a NeuQuant network per frame, or the fixed 3-3-2 palette), and gif_save /
// gif_save_buffer write the file through giflib into a grow buffer: every frame carries a
// "NETSCAPE2.0" loop-for-ever block and a graphics control block with its delay.
//
// Main thread only.

#include <cstdint>
#include <vector>

// The 3-3-2 palette index of a pixel 0xAABBGGRR (or a colour 0xBBGGRR).
uint8_t Gif_PaletteIndex332(uint32_t pixel);

// NeuQuant colour quantisation (floating point, three reserved colours: black, white and the
// first sampled pixel). `pixels` are 0xAABBGGRR; `sample` 1..30 (1 visits every pixel).
class CGifQuantizer
{
public:
    // False with a run-time error for a sample factor outside 1..30 or fewer than 503 pixels.
    bool Learn(const uint32_t* pixels, int count, int sample);
    // The 256 colours as red, green, blue bytes, by entry.
    void GetColourMap(uint8_t rgb[256 * 3]) const;
    // The entry nearest to the pixel.
    int Map(uint32_t pixel) const;

private:
    void Setup();
    int Contest(double b, double g, double r);
    void AlterSingle(double alpha, int i, double b, double g, double r);
    void AlterNeighbours(int rad, double alpha, int i, double b, double g, double r);
    void Unbias();
    void BuildIndex();

    double m_network[256][3]{}; // blue, green, red
    double m_freq[256]{};
    double m_bias[256]{};
    int m_map[256][4]{};     // unbiased blue, green, red, entry; sorted by green
    int m_colours[256][3]{}; // unbiased blue, green, red by entry
    int m_index[256]{};
};

// The script side: the GIF table and the four built-ins (registered with the graphics family).
void Gif_RegisterBuiltins();
// Empties the table (game end), deleting the buffers of animations never saved.
void Gif_FreeAll();
