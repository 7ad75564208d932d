#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Platform/MemoryManager.h"

TEST(MemoryManager, HeapBlockCarriesHeaderAndGuards)
{
    auto* block = static_cast<uint8_t*>(MM_ALLOC(600, true));
    ASSERT_NE(block, nullptr);
    uint32_t header[4];
    std::memcpy(header, block - 32, sizeof header);
    EXPECT_EQ(header[0], 0u);
    EXPECT_EQ(header[1], 600u);
    EXPECT_EQ(header[2], 0xDEADC0DEu);
    EXPECT_EQ(header[3], 0xBAADB00Bu);
    EXPECT_TRUE(MemoryManager_IsGuarded(block));
    MM_FREE(block);
}

TEST(MemoryManager, ZeroSizeAndNull)
{
    EXPECT_EQ(MM_ALLOC(0, true), nullptr);
    MM_FREE(nullptr);
    EXPECT_FALSE(MemoryManager_IsGuarded(nullptr));
}
