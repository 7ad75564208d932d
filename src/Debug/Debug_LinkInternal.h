#pragma once
// What the debugger link's files share: record writer and reader, link state, the records.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Support/Profiler.h"

class CCode;
class CInstance;
class ZVObjectBase;
struct RValue;
struct VMContext;

namespace debug_link {

// ---- Writing and reading records ---------------------------------------------------------------------

class Writer
{
public:
    std::vector<uint8_t> bytes;
    template <typename T>
    void Put(T value)
    {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    void U32(uint32_t v) { Put(v); }
    void S32(int32_t v) { Put(v); }
    void U64(uint64_t v) { Put(v); }
    void F64(double v) { Put(v); }
    void Text(const char* text)
    {
        if (text == nullptr)
            text = "<null>";
        const size_t length = std::strlen(text) + 1;
        U32(static_cast<uint32_t>(length));
        bytes.insert(bytes.end(), text, text + length);
    }
    // A count written afterwards: reserved now, filled in by Patch.
    size_t Reserve()
    {
        U32(0);
        return bytes.size() - 4;
    }
    void Patch(size_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, sizeof value); }
};

// Reads a packet body; every read checks the bytes left first, and a failed read leaves the
// reader failed for good.
class Reader
{
public:
    Reader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
    bool ok = true;
    template <typename T>
    T Get()
    {
        T value{};
        if (!ok || m_size - m_at < sizeof value) {
            ok = false;
            return value;
        }
        std::memcpy(&value, m_bytes + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    uint32_t U32() { return Get<uint32_t>(); }
    int32_t S32() { return Get<int32_t>(); }
    uint64_t U64() { return Get<uint64_t>(); }
    // A text: a byte count including the final zero, then the bytes; anything else fails.
    std::string Text()
    {
        const uint32_t length = U32();
        if (!ok || length == 0 || length > m_size - m_at || m_bytes[m_at + length - 1] != 0) {
            ok = false;
            return std::string();
        }
        std::string text(reinterpret_cast<const char*>(m_bytes + m_at), length - 1);
        m_at += length;
        return text;
    }
    std::vector<uint8_t> Bytes(uint32_t count)
    {
        if (!ok || count > m_size - m_at) {
            ok = false;
            return {};
        }
        std::vector<uint8_t> out(m_bytes + m_at, m_bytes + m_at + count);
        m_at += count;
        return out;
    }
    // A count of items each at least `itemBytes` long: refused when the packet cannot hold them.
    bool Count(uint32_t count, size_t itemBytes)
    {
        if (!ok || (itemBytes > 0 && count > (m_size - m_at) / itemBytes))
            ok = false;
        return ok;
    }

private:
    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_at = 0;
};

// ---- Link state shared by the records ------------------------------------------------------------------

extern bool s_paused;
extern int32_t s_stepMode;              // 1 over, 2 out, any other: the next instruction
extern const VMContext* s_breakContext; // the bytecode stopped at a breakpoint or step
extern int32_t s_breakOffset;

// The console text as a text record, then emptied.
void WriteConsole(Writer& w);

// The profiler's writes into a reply.
class ReplySink : public IProfilerSink
{
public:
    explicit ReplySink(Writer& w) : m_w(w) {}
    void WriteS32(int32_t value) override { m_w.S32(value); }
    void WriteU32(uint32_t value) override { m_w.U32(value); }
    void WriteF32(float value) override { m_w.Put(value); }
    void WriteWords(const uint32_t* words, size_t count) override
    {
        for (size_t i = 0; i < count; ++i)
            m_w.U32(words[i]);
    }

private:
    Writer& m_w;
};

// ---- Records (Debug_LinkRecords.cpp) -------------------------------------------------------------------

// Drops the handles given to the debugger and the roots they held.
void ReleaseHandles();
// The value a handle stands for, or null when the debugger was never given it.
const RValue* ValueOfHandle(uint64_t handle);
void WriteValue(Writer& w, const RValue& value);
void WriteInstanceRecord(Writer& w, CInstance* instance);
void WriteStructRecord(Writer& w, ZVObjectBase* object);
void WriteFrameTimes(Writer& w);
// Samples the last frame's time for the next frame-times report.
void RecordFrameTime();
void WriteMemory(Writer& w);
void WriteImage(Writer& w, int32_t id, bool surface, uint64_t* pixelBytes);
void WriteSnapshot(Writer& w, int32_t flags);
void WriteContainer(Writer& w, uint32_t kind, int32_t index, int32_t start);
bool SetContainerValue(uint32_t kind, int32_t index, uint32_t key, uint32_t row, const RValue& value);
// The depth of the call chain of running bytecode: every run and every frame in it.
int32_t CallDepth(const VMContext* c);

// Compiled code from the debugger: a watch or a breakpoint condition, with its strings.
struct DebuggerCode
{
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> strings;
};
bool ReadDebuggerCode(Reader& r, DebuggerCode* code);
extern bool s_evaluating; // debugger code is running: its instructions never stop
bool EvaluateDebuggerCode(const DebuggerCode& source, RValue* result);

// ---- The game's description (Debug_LinkGame.cpp) -------------------------------------------------------

void WriteGameDescription(Writer& w);

} // namespace debug_link
