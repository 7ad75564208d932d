#pragma once
// The audio targets' shared piece: a writer started on a small game with the audio engine on.

#include <cstdint>

#include "support/DataFileWriter.h"

namespace fuzz {

constexpr uint32_t kAudioOn = 0x4; // the options flag that turns the audio engine on

// A 64x48 game with the audio engine on, its strings and one room written; the caller adds the
// sounds and their data.
inline CDataFileWriter AudioGameWriter()
{
    CDataFileWriter writer;
    TestHeaderFields header;
    header.windowWidth = 64;
    header.windowHeight = 48;
    writer.Header(header);
    writer.OptionsNew(kAudioOn, 0, 0, 0, 0, {});
    writer.Strings({"fuzz"});
    writer.Rooms({TestRoom{}});
    return writer;
}

} // namespace fuzz
