#pragma once
// The network targets' shared piece: a payload framed as the engine's packet protocol frames it.

#include <cstdint>
#include <string>

#include "Network/Network_Wire.h"

namespace fuzz {

// The payload behind the packet header the engine writes.
inline std::string NetPacket(const std::string& payload)
{
    std::string out(kNetHeaderSize, '\0');
    Net_WriteHeader(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(payload.size()));
    return out + payload;
}

} // namespace fuzz
