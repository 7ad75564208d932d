#pragma once
// The SPRT body of a skeleton sprite for tests: version 2, the scrambled JSON and atlas texts,
// and the page records.

#include <cstdint>
#include <string>
#include <vector>

struct TestSkeletonPage
{
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> image; // a PNG file or a "RAW " block
};

std::vector<uint8_t> SkeletonSpriteBody(const std::string& json, const std::string& atlas,
                                        const std::vector<TestSkeletonPage>& pages);
// A 32-bit "RAW " block of one colour (0xAABBGGRR).
std::vector<uint8_t> RawPage(uint32_t width, uint32_t height, uint32_t colour);
