#pragma once
// What every fuzz target shares.
//
// A target defines FuzzTarget (below). Targets that hand their input to built-ins run inside a
// started game: the harness writes a small data file with the data-file writer, starts the runner
// on it through Runner_Main (headless, the collector on as in a windowed run) and, once the game
// has started, hands control to libFuzzer, which feeds every input to the target. Targets of the
// data file itself run Runner_Main once per input instead.
//
// Every binary also writes its seed corpus: `fuzz_NAME -write_seeds=DIR` makes the target's
// inputs with the engine's own writers (json_encode, ds_*_write, game_save, buffer_save, the
// data-file writer) and exits. The build runs it, so no input is ever checked in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Code/RValue.h"

struct FuzzTarget
{
    const char* name;
    // true: inputs go to `run` inside a started game; false: `run` is called on its own.
    bool inGame;
    int (*run)(const uint8_t* data, size_t size);
    // Writes the seed inputs through Seed (inside a started game when inGame).
    void (*writeSeeds)();
};
// The target of this binary.
extern const FuzzTarget g_FuzzTarget;
// An in-game target whose inputs need more than the small harness game (sounds, audio groups)
// defines this: the data file the harness starts instead.
__attribute__((weak)) std::vector<uint8_t> FuzzHarnessGame();

namespace fuzz {

// Adds one seed input.
void Seed(std::string_view bytes);
void Seed(const std::vector<uint8_t>& bytes);

RValue Real(double x);
RValue Text(std::string_view text);

// Calls a built-in by name with the arguments (freed afterwards). A run-time error it raises is
// caught, as a script's try block would; the result is then undefined. The caller frees the
// result (or uses the helpers below).
RValue Call(const char* name, std::vector<RValue> args = {});
// The result as a number; -1 when it has none (an undefined result, after a raised error).
double CallReal(const char* name, std::vector<RValue> args = {});
std::string CallText(const char* name, std::vector<RValue> args = {});
void CallVoid(const char* name, std::vector<RValue> args = {});

// Writes a file into the game's save area (where the file built-ins look first).
bool SaveFile(const char* name, const uint8_t* data, size_t size);
bool SaveFile(const char* name, std::string_view bytes);
// The bytes of a file in the save area ("" when missing).
std::string LoadFile(const char* name);
// The absolute folder of the save area, with its final '/'.
std::string SaveArea();

// Reads input as a small stream of choices followed by a payload.
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::string_view Rest() const { return {reinterpret_cast<const char*>(m_data) + m_at, m_size - m_at}; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Repairs the CRCs of every chunk of a PNG image and the page checksums of an Ogg stream in
// place, so that mutated files get past the decoders' checksum tests into the parsing code.
void RepairPngChecksums(std::string& bytes);
void RepairOggChecksums(std::string& bytes);

// Runs the runner's process entry on the data file: headless when `frames` is 0, else in a window
// (offscreen when there is no display) for that many frames, so that drawing decodes the texture
// pages. Without `audio` the runner starts with -noaudio: opening and closing the sound device
// on every input would take most of the time. With `whileRunning`, a headless run calls it once
// the game has started, before the game ends. Returns the runner's exit code.
int RunRunner(const uint8_t* data, size_t size, int frames, bool audio = false, void (*whileRunning)() = nullptr);
// A small valid data file (header, options, strings, one object, one room with two instances of
// it) with extra raw chunks after them.
std::vector<uint8_t> SmallDataFile(const std::vector<std::pair<const char*, std::string_view>>& rawChunks = {},
                                   const std::vector<std::string>& strings = {"fuzz"}, uint8_t version = 14);

// The process's own temp folder (removed at exit).
const std::string& ScratchFolder();

} // namespace fuzz
