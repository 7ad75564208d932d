#include <gtest/gtest.h>

// The address sanitizer of this compiler follows every dynamic TLS block through __tls_get_addr
// and, for a block that starts 16 bytes into a page, takes the 16 bytes before it for a header
// giving the block's start and size. The GL driver's LLVM keeps its thread-locals in such a
// block, allocated by the sanitizer's own heap right after a 16-byte chunk header: the leak check
// at exit then scans a made-up range and crashes ("Tracer caught signal 11"), whenever the driver
// first touched that block on the main thread. Without the interception the blocks are still
// found: they are heap blocks reachable from each thread's TLS vector.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
