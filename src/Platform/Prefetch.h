#pragma once
// Asking for a cache line ahead of its use. GCC's dead-code pass is free to drop
// __builtin_prefetch, and does so in walks that issue several of them with computed addresses;
// on x86-64 the instruction is therefore written out so that it always stays. A prefetch never
// faults, whatever address it is given.

#include <cstdint>

inline void Prefetch_Line(const void* address)
{
#if defined(__x86_64__) || defined(__i386__)
    // The address goes in as a value: nothing here reads through it, null included.
    asm volatile("prefetcht0 (%0)" : : "r"(address));
#else
    __builtin_prefetch(address);
#endif
}

// The line `offset` bytes from `address` (the offset may point before it).
inline void Prefetch_LineAt(const void* address, intptr_t offset)
{
    Prefetch_Line(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(address) + static_cast<uintptr_t>(offset)));
}
