/*
 * Writes skeleton sprite bodies and raw page images byte by byte, with the numbers in
 * little-endian order whatever the host.
 */
#include "support/SkeletonBody.h"

#include "Sprite/Sprite_Skeleton.h"

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::vector<uint8_t> SkeletonSpriteBody(const std::string& json, const std::string& atlas,
                                        const std::vector<TestSkeletonPage>& pages)
{
    std::vector<uint8_t> out;
    PutU32(out, 2);
    PutU32(out, uint32_t(json.size()));
    PutU32(out, uint32_t(atlas.size()));
    PutU32(out, uint32_t(pages.size()));
    // Each text is scrambled by itself in a copy, so the inputs stay unchanged. The sizes written
    // above tell a reader where one ends.
    for (const std::string* text : {&json, &atlas}) {
        std::vector<uint8_t> bytes(text->begin(), text->end());
        Skeleton_Unscramble(bytes.data(), bytes.size(), true);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    for (const TestSkeletonPage& page : pages) {
        PutU32(out, page.width);
        PutU32(out, page.height);
        PutU32(out, uint32_t(page.image.size()));
        out.insert(out.end(), page.image.begin(), page.image.end());
    }
    return out;
}

std::vector<uint8_t> RawPage(uint32_t width, uint32_t height, uint32_t colour)
{
    // Sixteen header bytes, then four per pixel: a 2 x 2 page takes 32 bytes. A colour 0xAABBGGRR
    // lands as red, green, blue, alpha.
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, 0);
    for (uint32_t i = 0; i < width * height; ++i)
        PutU32(out, colour);
    return out;
}
