// The debugger link: the server, its packets and commands, breakpoints, the paused loop and the
// records it writes. See Debug_Link.h.

#include "Debug/Debug_Link.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <mutex>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Backend/Net/Net_Socket.h"
#include "Backend/SDL/SDL_GameWindow.h"
#include "Base/Console.h"
#include "Code/Array.h"
#include "Code/Code_Block.h"
#include "Code/Code_Call.h"
#include "Code/Code_Debug.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object_Kinds.h"
#include "Code/Object.h"
#include "Code/Variable_BuiltIn.h"
#include "Code/ObjectPropertyMap.h"
#include "Code/RValue.h"
#include "Backend/SDL/SDL_WindowOps.h"
#include "Buffer/Buffer_Manager.h"
#include "Collision/Collision_Query.h"
#include "Graphics/GR_Device.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics_API/TexturesM.h"
#include "Graphics_API/VertexBuilder.h"
#include "IO/IO_Main.h"
#include "Buffer/IBuffer.h"
#include "Debug/Profiler.h"
#include "Code/Code_Library.h"
#include "Instance/Instance.h"
#include "Network/Network_Wire.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Instance/ObjectDef.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Support/Support_Text.h"
#include "TimeLine/TimeLine_Main.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Run/Run_State.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Data_Structures.h"
#include "VM/VM.h"

namespace {

constexpr uint32_t kPacketLimit = 1u << 20; // a debugger packet is never larger than this
constexpr int32_t kFromDebuggerHeader = 16;
constexpr int32_t kMaxFrames = 100;
constexpr int32_t kLocalsBase = 200000;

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

// ---- Link state -----------------------------------------------------------------------------------------

enum class ClientState
{
    None,
    Greeted,
    Connected,
};

NetHandle s_listen = kNetInvalid;
NetHandle s_client = kNetInvalid;
ClientState s_clientState = ClientState::None;
std::vector<uint8_t> s_inbound;
int32_t s_port = 0;
bool s_connected = false;
bool s_paused = false;
bool s_quitRequested = false;
int32_t s_stepMode = -1;        // 1 over, 2 out, any other: the next instruction
int32_t s_stepOriginDepth = 0;  // the call depth where the step began
// The source text and line of the last stop, when the debug information gives its code lines:
// steps then go by source lines.
const char* s_stopSource = nullptr;
int32_t s_stopLine = -1;
int32_t s_pickedInstance = -1;
const VMContext* s_breakContext = nullptr; // the bytecode stopped at a breakpoint or step
int32_t s_breakOffset = -1;

// Structs and arrays the debugger was told about, by the handle it was given; a handle is only
// ever looked up here.
std::unordered_map<uint64_t, RValue> s_handles;
std::unordered_map<const ZVObjectBase*, uint64_t> s_handleOf;
std::vector<ZVObjectBase*> s_rootedHere;
uint64_t s_nextHandle = 1;
constexpr size_t kHandleLimit = 65536; // past this the table starts again

struct Breakpoint
{
    uint64_t position = 0;
    bool used = false;
    std::vector<uint8_t> condition;
};
Breakpoint s_breakpoints[kDebugBreakpointCount];
std::unordered_map<uint64_t, int32_t> s_breakpointIndex; // position -> record

struct LogEntry
{
    uint32_t category;
    std::string text;
};
std::vector<LogEntry> s_log;
bool s_logOverflow = false;

void CloseClient(const char* reason);

// What the consoles printed since the debugger last read it (any thread appends).
constexpr size_t kConsoleBufferLimit = 32766;
std::mutex s_consoleLock;
std::string s_console;

void AppendConsole(const char* text, size_t length)
{
    std::lock_guard<std::mutex> lock(s_consoleLock);
    if (s_console.size() + length <= kConsoleBufferLimit)
        s_console.append(text, length);
}

// The console text as a text record, then emptied.
void WriteConsole(Writer& w)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(s_consoleLock);
        text.swap(s_console);
    }
    w.Text(text.c_str());
}

// ---- Handles -----------------------------------------------------------------------------------------------

// The object a struct or array value holds (arrays are objects too), or null.
ZVObjectBase* HeldObject(const RValue& value)
{
    if (value.Kind() == VALUE_OBJECT)
        return value.obj;
    if (value.Kind() == VALUE_ARRAY)
        return value.arr;
    return nullptr;
}

void ReleaseHandles()
{
    for (auto& [handle, held] : s_handles)
        RValue_Free(&held);
    for (ZVObjectBase* object : s_rootedHere)
        GC_RemoveRoot(object);
    s_handles.clear();
    s_handleOf.clear();
    s_rootedHere.clear();
}

// The handle of a struct or array; the object is kept alive while the debugger may ask for it.
uint64_t HandleOf(const RValue& value)
{
    ZVObjectBase* object = HeldObject(value);
    if (object == nullptr)
        return 0;
    if (const auto it = s_handleOf.find(object); it != s_handleOf.end())
        return it->second;
    if (s_handles.size() >= kHandleLimit)
        ReleaseHandles();
    const uint64_t handle = s_nextHandle++;
    RValue held;
    RValue_InitUnset(&held);
    RValue_Copy(&held, &value);
    // Objects that are roots already stay as they are; the others are roots until released here.
    const GCObjectContainer* roots = GC_GetRootContainer();
    if (roots != nullptr && !roots->Contains(object)) {
        GC_AddRoot(object);
        s_rootedHere.push_back(object);
    }
    s_handles[handle] = held;
    s_handleOf[object] = handle;
    return handle;
}

const RValue* ValueOfHandle(uint64_t handle)
{
    const auto it = s_handles.find(handle);
    return it != s_handles.end() ? &it->second : nullptr;
}

// ---- Records -------------------------------------------------------------------------------------------------

void WriteValue(Writer& w, const RValue& value)
{
    w.U32(value.kind);
    switch (value.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
        w.F64(value.real);
        break;
    case VALUE_STRING:
        w.Text(RValue_GetStringText(&value));
        break;
    case VALUE_ARRAY:
    case VALUE_PTR:
        w.U64(value.Kind() == VALUE_ARRAY ? HandleOf(value) : 0);
        break;
    case VALUE_OBJECT:
        w.U64(value.obj != nullptr ? HandleOf(value) : 0);
        w.S32(value.obj != nullptr ? value.obj->m_kindIndex : 0);
        break;
    case VALUE_INT32:
        w.S32(value.v32);
        break;
    case VALUE_INT64:
        w.U64(static_cast<uint64_t>(value.v64));
        break;
    default:
        break;
    }
}

void WriteObjectReference(Writer& w, CInstance* instance)
{
    ZVObjectBase* object = instance != nullptr ? Object_FromInstance(instance) : nullptr;
    if (object != nullptr && object->m_kindIndex == OBJECT_KIND_INSTANCE) {
        w.U32(static_cast<uint32_t>(instance->m_id));
        return;
    }
    w.U32(0xFFFFFFFFu);
    RValue value;
    if (object != nullptr) {
        value.obj = object;
        value.kind = VALUE_OBJECT;
    } else {
        RValue_InitUnset(&value);
    }
    WriteValue(w, value);
}

// The set slots and own properties of an object: s32 id + base and the value each.
void WriteVariableList(Writer& w, ZVObjectBase* object, int32_t base, int32_t idShift)
{
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    if (object != nullptr) {
        for (int32_t i = 0; i < object->m_slotCapacity && object->m_slots != nullptr; ++i) {
            const RValue& cell = object->m_slots[i];
            if (cell.Kind() == VALUE_UNSET)
                continue;
            w.S32(kVariableUserBase + i + base - idShift);
            WriteValue(w, cell);
            ++count;
        }
        int32_t cursor = 0, id = 0;
        while (ObjectPropertyMap::Entry* entry = ObjectPropertyMap_NextEntry(object->m_properties, &cursor, &id)) {
            if (entry->value == nullptr || entry->value->Kind() == VALUE_UNSET)
                continue;
            w.S32(id + base - idShift);
            WriteValue(w, *entry->value);
            ++count;
        }
    }
    w.Patch(countAt, count);
}

// An instance's built-in variable as a number (0 when the variable is not registered).
double Builtin(CInstance* instance, const char* name, int32_t index = 0)
{
    const int32_t slot = BuiltinVar_FindByName(name);
    RValue value = RValue_MakeReal(0.0);
    if (slot < 0 || !Variable_GetBuiltin(instance, slot, index, &value))
        return 0.0;
    const double number = BuiltinVar_ToReal(&value);
    RValue_Free(&value);
    return number;
}

// The instance record: its built-in variables in the debugger's order, then its own variables.
void WriteInstanceRecord(Writer& w, CInstance* instance)
{
    enum Kind
    {
        F, // f32
        U, // u32
        S, // s32
        B, // flag as u32 0 or 1
    };
    struct Field
    {
        const char* name;
        Kind kind;
    };
    auto put = [&w](Kind kind, double value) {
        switch (kind) {
        case F: w.Put(static_cast<float>(value)); break;
        case U: w.U32(static_cast<uint32_t>(static_cast<int64_t>(value))); break;
        case S: w.S32(static_cast<int32_t>(value)); break;
        case B: w.U32(value != 0.0 ? 1 : 0); break;
        }
    };
    auto fields = [&](std::initializer_list<Field> list) {
        for (const Field& field : list)
            put(field.kind, Builtin(instance, field.name));
    };
    w.U32(static_cast<uint32_t>(instance->m_id));
    w.U32(static_cast<uint32_t>(instance->m_objectIndex));
    fields({{"x", F}, {"y", F}, {"direction", F}, {"friction", F}, {"gravity", F}, {"gravity_direction", F},
            {"hspeed", F}, {"vspeed", F}, {"speed", F}, {"xprevious", F}, {"yprevious", F}, {"sprite_index", U},
            {"image_alpha", F}, {"image_angle", F}, {"image_blend", U}, {"image_index", F}, {"image_number", U},
            {"image_speed", F}, {"image_xscale", F}, {"image_yscale", F}});
    for (int32_t alarm = 0; alarm < 12; ++alarm)
        put(U, Builtin(instance, "alarm", alarm));
    fields({{"path_index", U}, {"path_position", F}, {"path_positionprevious", F}, {"path_endaction", U},
            {"path_scale", F}, {"path_speed", F}, {"path_orientation", F}, {"xstart", F}, {"ystart", F},
            {"persistent", B}, {"depth", F}, {"visible", B}, {"mask_index", S}, {"solid", B}, {"bbox_top", S},
            {"bbox_bottom", S}, {"bbox_left", S}, {"bbox_right", S}, {"sprite_width", F}, {"sprite_height", F}});
    put(F, Builtin(instance, "sprite_xoffset") * Builtin(instance, "image_xscale"));
    put(F, Builtin(instance, "sprite_yoffset") * Builtin(instance, "image_yscale"));
    const std::initializer_list<Field> physics = {
        {"phy_active", B},          {"phy_fixed_rotation", B}, {"phy_angular_velocity", F},
        {"phy_linear_velocity_x", F}, {"phy_linear_velocity_y", F}, {"phy_speed_x", F},
        {"phy_speed_y", F},         {"phy_position_x", F},     {"phy_position_y", F},
        {"phy_rotation", F},        {"phy_bullet", B},         {"phy_com_x", F},
        {"phy_com_y", F},           {"phy_dynamic", B},        {"phy_kinematic", B},
        {"phy_inertia", F},         {"phy_mass", F},           {"phy_sleeping", B}};
    for (const Field& field : physics)
        put(field.kind, instance->m_physicsBody != nullptr ? Builtin(instance, field.name) : 0.0);
    fields({{"timeline_index", U}, {"timeline_running", B}, {"timeline_speed", F}, {"timeline_position", F},
            {"timeline_loop", B}});
    if (g_Version2Runtime)
        put(F, Builtin(instance, "layer"));
    WriteVariableList(w, Object_FromInstance(instance), 0, 0);
}

void WriteStructRecord(Writer& w, ZVObjectBase* object)
{
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    for (ZVObjectBase* o = object; o != nullptr; o = o->m_prototype) {
        if (o->m_className != nullptr && std::strcmp(o->m_className, "[[Method]]") == 0)
            continue;
        for (int32_t i = 0; i < o->m_slotCapacity && o->m_slots != nullptr; ++i) {
            const RValue& cell = o->m_slots[i];
            if (cell.Kind() == VALUE_UNSET)
                continue;
            w.Text(Variable_GetName(o, 0, kVariableUserBase + i));
            WriteValue(w, cell);
            ++count;
        }
        int32_t cursor = 0, id = 0;
        while (ObjectPropertyMap::Entry* entry = ObjectPropertyMap_NextEntry(o->m_properties, &cursor, &id)) {
            if (entry->value == nullptr || entry->value->Kind() == VALUE_UNSET)
                continue;
            w.Text(Variable_GetName(o, 0, id));
            WriteValue(w, *entry->value);
            ++count;
        }
    }
    w.Patch(countAt, count);
}

// The frames of the stopped bytecode: the callers of the innermost run, then the enclosing runs.
// The source line of an instruction as the debugger reads it; 0xFFFFFFFF when the debug
// information gives the block no lines.
uint32_t SourceLine(const CCode* code, int32_t offset)
{
    CodeSourceLine line;
    if (code == nullptr || offset < 0 || !CodeDebug_LineOf(code->m_index, offset, &line))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(line.line);
}

void WriteCallStack(Writer& w, const VMContext* c)
{
    w.U32(0); // the argument stack is not kept apart from the frames here
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    for (const VMContext* run = c; run != nullptr && count < kMaxFrames; run = run->outer) {
        for (const VMFrame* frame = run->frame; frame != nullptr && count < kMaxFrames;
             frame = VM_CallerFrame(run, frame)) {
            if (frame->callerCode == nullptr)
                break;
            w.S32(frame->callerCode->m_index);
            // The caller waits after its call instruction: the line is the call's.
            w.U32(SourceLine(frame->callerCode, frame->returnPc - 1));
            WriteObjectReference(w, frame->callerSelf);
            WriteObjectReference(w, frame->callerOther);
            w.U32(0);
            WriteVariableList(w, frame->callerLocals, kLocalsBase, 0);
            ++count;
        }
        if (run != c && run->code != nullptr && count < kMaxFrames) {
            w.S32(run->code->m_index);
            w.U32(SourceLine(run->code, run->current));
            WriteObjectReference(w, run->self);
            WriteObjectReference(w, run->other);
            w.U32(static_cast<uint32_t>(std::max(run->argc, 0)));
            for (int32_t i = 0; i < run->argc && run->args != nullptr; ++i)
                WriteValue(w, run->args[i]);
            WriteVariableList(w, run->locals, kLocalsBase, 0);
            ++count;
        }
    }
    w.Patch(countAt, count);
}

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

// The frame times since the last report: the samples (at most 128) and the fps with version-2
// data, else their average; then they start again.
std::vector<float> s_frameTimes;
double s_frameTimeSum = 0.0;
int32_t s_frameTimeCount = 0;
int64_t s_lastTick = 0;

void WriteFrameTimes(Writer& w)
{
    if (g_Version2Runtime) {
        w.U32(static_cast<uint32_t>(s_frameTimes.size()));
        for (const float time : s_frameTimes)
            w.Put(time);
        w.S32(g_Fps);
        s_frameTimes.clear();
    } else {
        w.S32(s_frameTimeCount > 0 ? static_cast<int32_t>(s_frameTimeSum / s_frameTimeCount) : 0);
        s_frameTimeSum = 0.0;
        s_frameTimeCount = 0;
    }
}

void RecordFrameTime()
{
    const int64_t now = Clock_GetMicroseconds();
    if (s_lastTick != 0) {
        const double time = static_cast<double>(now - s_lastTick);
        if (g_Version2Runtime) {
            if (s_frameTimes.size() < 128)
                s_frameTimes.push_back(static_cast<float>(time));
        } else {
            s_frameTimeSum += time;
            ++s_frameTimeCount;
        }
    }
    s_lastTick = now;
}

void WriteMemory(Writer& w)
{
    uint64_t used = 0, poolFree = 0;
    Memory_GetHeapStatistics(&used, &poolFree);
    w.U32(static_cast<uint32_t>(std::min<uint64_t>(used, 0xFFFFFFFFu)));
    w.U64(used + poolFree);
}

void WriteGlobals(Writer& w) { WriteVariableList(w, g_GlobalVariables, 0, kVariableUserBase); }

void WriteContainerCounts(Writer& w)
{
    for (const int32_t count : {DsList_CountLive(), DsStack_CountLive(), DsMap_CountLive(), DsQueue_CountLive(),
                                DsPriority_CountLive(), DsGrid_CountLive()})
        w.U32(static_cast<uint32_t>(count));
}

void WriteInstanceList(Writer& w)
{
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    if (g_CurrentRoom != nullptr) {
        for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr; instance = instance->m_roomNext) {
            w.U32(static_cast<uint32_t>(instance->m_id));
            w.U32(static_cast<uint32_t>(instance->m_objectIndex));
            ++count;
        }
    }
    w.Patch(countAt, count);
}

void WriteFrameBlock(Writer& w, int32_t flags)
{
    const VMContext* c = s_breakContext;
    if (c == nullptr || c->code == nullptr) {
        w.U64(~0ull);
        return;
    }
    w.U64(Debug_CodeHandle(c->code->m_index) + static_cast<uint32_t>(s_breakOffset));
    w.U32(SourceLine(c->code, s_breakOffset));
    WriteObjectReference(w, c->self);
    WriteObjectReference(w, c->other);
    if ((flags & 16) != 0)
        WriteVariableList(w, c->locals, kLocalsBase, 0);
    else
        w.U32(0);
    ZVObjectBase* self = c->self != nullptr ? Object_FromInstance(c->self) : nullptr;
    if ((flags & 32) != 0 && self != nullptr && self->m_kindIndex == OBJECT_KIND_INSTANCE) {
        w.U32(1);
        WriteInstanceRecord(w, c->self);
    } else {
        w.U32(0);
    }
    if ((flags & 64) != 0)
        WriteCallStack(w, c);
    else
        w.U32(0xFFFFFFFFu);
}

// Bits 0-255 of a key table as eight words, key k at bit k % 32 of word k / 32.
void WriteKeyBits(Writer& w, const uint8_t* keys)
{
    for (int word = 0; word < IO_KEY_COUNT / 32; ++word) {
        uint32_t bits = 0;
        for (int bit = 0; bit < 32; ++bit)
            bits |= keys[word * 32 + bit] != 0 ? 1u << bit : 0u;
        w.U32(bits);
    }
}

// The input of the step the game was held in, as 38 words: key, last key, last character,
// button and last button of the mouse; the held, pressed and released keys (eight words each);
// the mouse's held, pressed and released buttons (bits 0-4, 8-12, 16-20); the wheel (bit 0 up,
// bit 1 down); the mouse in window pixels and the cursor on the screen; then the mouse's room
// position as two floats and the length of the keyboard string.
constexpr uint32_t kInputBlockWords = 38;

void WriteInputBlock(Writer& w)
{
    const FrameInputState& f = g_FrameInput;
    w.U32(kInputBlockWords);
    w.S32(f.key);
    w.S32(f.lastKey);
    w.S32(f.lastChar);
    w.S32(f.button[0]);
    w.S32(f.lastButton[0]);
    WriteKeyBits(w, f.keyDown);
    WriteKeyBits(w, f.keyPressed);
    WriteKeyBits(w, f.keyReleased);
    uint32_t buttons = 0;
    for (int b = 0; b < IO_BUTTON_COUNT; ++b) {
        buttons |= f.mouseDown[b] != 0 ? 1u << b : 0u;
        buttons |= f.mousePressed[b] != 0 ? 1u << (8 + b) : 0u;
        buttons |= f.mouseReleased[b] != 0 ? 1u << (16 + b) : 0u;
    }
    w.U32(buttons);
    w.U32((f.wheelUp[0] != 0 ? 1u : 0u) | (f.wheelDown[0] != 0 ? 2u : 0u));
    w.S32(f.mouseWindowX);
    w.S32(f.mouseWindowY);
    w.S32(f.cursorX);
    w.S32(f.cursorY);
    int roomX = f.mouseWindowX, roomY = f.mouseWindowY;
    Window_ToRoomOrWindow(f.mouseWindowX, f.mouseWindowY, &roomX, &roomY);
    w.Put(static_cast<float>(roomX));
    w.Put(static_cast<float>(roomY));
    w.S32(f.keyboardStringLength);
}

// Every texture-table entry in use, then every surface (by id) with its texture.
void WriteTextureLists(Writer& w)
{
    const size_t texturesAt = w.Reserve();
    const size_t surfacesAt = w.Reserve();
    uint32_t textures = 0;
    for (int id = 0; id < Texture_GetCount(); ++id) {
        const TextureEntry* entry = Texture_FindEntry(id);
        if (entry != nullptr && entry->inUse != 0) {
            w.S32(id);
            ++textures;
        }
    }
    std::vector<CSurface> surfaces;
    Surface_ForEachLive([](const CSurface& surface, void* list) { static_cast<std::vector<CSurface>*>(list)->push_back(surface); },
                        &surfaces);
    std::sort(surfaces.begin(), surfaces.end(), [](const CSurface& a, const CSurface& b) { return a.id < b.id; });
    for (const CSurface& surface : surfaces) {
        w.S32(surface.id);
        w.S32(surface.texture);
    }
    w.Patch(texturesAt, textures);
    w.Patch(surfacesAt, static_cast<uint32_t>(surfaces.size()));
}

// One reply of the images command never carries more pixel bytes than this; images past it
// are answered as unreadable.
constexpr uint64_t kImageReplyLimit = 64ull << 20;

// A surface (by id) or a texture-page entry (by its index) with its pixels; -1 when there is no
// device, no such image or no room left in the reply.
void WriteImage(Writer& w, int32_t id, bool surface, uint64_t* pixelBytes)
{
    int32_t first = -1, second = -1, width = 0, height = 0;
    uint32_t* pixels = nullptr;
    if (GR_HasDevice()) {
        if (surface) {
            const CSurface* found = Surface_FindById(id);
            if (found != nullptr) {
                first = id;
                width = found->width;
                height = found->height;
            }
        } else {
            const TPageEntry* entry = id >= 0 ? TPageEntries_Get(id) : nullptr;
            if (entry != nullptr) {
                first = entry->texture;
                second = id;
                width = entry->width;
                height = entry->height;
            }
        }
        const uint64_t bytes = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0)) * 4u;
        if (first >= 0 && width > 0 && height > 0 && *pixelBytes + bytes <= kImageReplyLimit) {
            if (surface) {
                pixels = Surface_CopyToBitmap(id, 0, 0, width, height);
            } else {
                const TPageEntry* entry = TPageEntries_Get(id);
                GRTexture* texture = Texture_GetGPUTexture(entry->texture);
                GR_FlushBatch();
                pixels = texture != nullptr ? GR_Texture_ReadPixels(texture, entry->x, entry->y, width, height) : nullptr;
            }
            if (pixels != nullptr)
                *pixelBytes += bytes;
        }
    }
    if (pixels == nullptr) {
        w.S32(-1);
        return;
    }
    w.S32(first);
    w.S32(second);
    w.U32(static_cast<uint32_t>(width));
    w.U32(static_cast<uint32_t>(height));
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    w.U32(static_cast<uint32_t>(bytes));
    const auto* raw = reinterpret_cast<const uint8_t*>(pixels);
    w.bytes.insert(w.bytes.end(), raw, raw + bytes);
    MM_FREE(pixels);
}

void WriteSnapshot(Writer& w, int32_t flags)
{
    w.U32(s_paused ? 1 : 0);
    if (s_paused) {
        WriteMemory(w);
        WriteFrameBlock(w, flags);
    }
    if ((flags & 8) != 0)
        WriteGlobals(w);
    else
        w.U32(0);
    if (s_paused)
        WriteConsole(w);
    WriteContainerCounts(w);
    if ((flags & 1) != 0)
        WriteInstanceList(w);
    else
        w.U32(0);
    if (s_paused) {
        if ((flags & 2) != 0)
            WriteInputBlock(w);
        else
            w.U32(0);
        if ((flags & 4) != 0) {
            WriteTextureLists(w);
        } else {
            w.U32(0);
            w.U32(0);
        }
        // Sent once: the next snapshot has it only when another error came meanwhile.
        w.Text(Error_TakeLastScriptError().c_str());
    }
}

// ---- Containers -------------------------------------------------------------------------------------------

constexpr int32_t kContainerPage = 50;
constexpr int64_t kGridCellsSentWhole = 400;

// The range header of a list, map, stack, queue or priority queue; *from and *sent say which
// entries follow.
void WriteRange(Writer& w, int32_t total, int32_t start, int32_t* from, int32_t* sent)
{
    total = std::max(total, 0);
    if (start < 0) {
        *from = 0;
        *sent = total <= kContainerPage ? total : 0;
    } else {
        *from = start;
        *sent = std::clamp(total - start, 0, kContainerPage);
    }
    w.U32(static_cast<uint32_t>(total));
    w.U32(static_cast<uint32_t>(*sent));
}

void WriteContainer(Writer& w, uint32_t kind, int32_t index, int32_t start)
{
    std::lock_guard<CMutex> lock(DsMutex_Get());
    int32_t from = 0, sent = 0;
    switch (kind) {
    case 0:
        if (const CDS_List* list = g_DsLists.Find(index)) {
            WriteRange(w, list->GetCount(), start, &from, &sent);
            for (int32_t i = from; i < from + sent; ++i)
                WriteValue(w, *list->GetItem(i));
            return;
        }
        break;
    case 1:
        if (const DS_Map* map = g_DsMaps.Find(index)) {
            WriteRange(w, map->GetCount(), start, &from, &sent);
            int32_t position = 0, written = 0;
            map->ForEach([&](const DS_MapEntry& entry) {
                if (position++ < from || written >= sent)
                    return;
                WriteValue(w, entry.key);
                WriteValue(w, entry.value);
                ++written;
            });
            if (written < sent) {
                g_DebugConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", map->GetCount(), from,
                                       sent);
                for (; written < sent; ++written) {
                    WriteValue(w, RValue_MakeUndefined());
                    WriteValue(w, RValue_MakeUndefined());
                }
            }
            return;
        }
        break;
    case 2:
        if (const CDS_Stack* stack = g_DsStacks.Find(index)) {
            WriteRange(w, stack->m_count, start, &from, &sent);
            for (int32_t i = from; i < from + sent; ++i)
                WriteValue(w, stack->m_values[stack->m_count - 1 - i]);
            return;
        }
        break;
    case 3:
        if (const CDS_Queue* queue = g_DsQueues.Find(index)) {
            WriteRange(w, queue->Size(), start, &from, &sent);
            for (int32_t i = from; i < from + sent; ++i)
                WriteValue(w, queue->m_values[queue->m_start + i]);
            return;
        }
        break;
    case 4:
        if (const CDS_Priority* priority = g_DsPriorities.Find(index)) {
            WriteRange(w, priority->m_count, start, &from, &sent);
            for (int32_t i = from; i < from + sent; ++i) {
                WriteValue(w, priority->m_values[i]);
                w.F64(RValue_ToReal(&priority->m_priorities[i]));
            }
            return;
        }
        break;
    case 5:
        if (const DS_Grid* grid = g_DsGrids.Find(index)) {
            const int32_t width = grid->m_width, height = grid->m_height;
            int32_t columns = 0;
            if (start >= 0)
                columns = start < width ? 1 : 0;
            else
                columns = grid->CellCount() <= kGridCellsSentWhole ? width : 0;
            const int32_t first = std::max(start, 0);
            w.U32(static_cast<uint32_t>(width));
            w.U32(static_cast<uint32_t>(height));
            w.U32(static_cast<uint32_t>(columns));
            for (int32_t x = first; x < first + columns; ++x)
                for (int32_t y = 0; y < height; ++y)
                    WriteValue(w, *grid->Cell(x, y));
            return;
        }
        break;
    default:
        break;
    }
    w.U32(0xFFFFFFFFu);
}

// Sets one value of a container from the debugger; false when the container or position does
// not exist.
bool SetContainerValue(uint32_t kind, int32_t index, uint32_t key, uint32_t row, const RValue& value)
{
    std::lock_guard<CMutex> lock(DsMutex_Get());
    switch (kind) {
    case 0:
        if (CDS_List* list = g_DsLists.Find(index); list != nullptr && key < static_cast<uint32_t>(list->GetCount())) {
            list->Replace(static_cast<int32_t>(key), &value);
            return true;
        }
        return false;
    case 1:
        if (DS_Map* map = g_DsMaps.Find(index)) {
            uint32_t position = 0;
            bool set = false;
            map->ForEach([&](DS_MapEntry& entry) {
                if (position++ != key || set)
                    return;
                RValue_Free(&entry.value);
                RValue_Copy(&entry.value, &value);
                set = true;
            });
            return set;
        }
        return false;
    case 5:
        if (DS_Grid* grid = g_DsGrids.Find(index);
            grid != nullptr && grid->Inside(static_cast<int32_t>(key), static_cast<int32_t>(row))) {
            grid->SetCell(static_cast<int32_t>(key), static_cast<int32_t>(row), &value);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// The depth of the call chain of running bytecode: every run and every frame in it.
int32_t CallDepth(const VMContext* c)
{
    int32_t depth = 0;
    for (const VMContext* run = c; run != nullptr; run = run->outer)
        depth += run->depth + 1;
    return depth;
}

// ---- Code from the debugger ------------------------------------------------------------------------------

// Reads compiled code (watch or breakpoint condition) and patches its variable and function
// references; false when any part does not fit the code or names nothing known.
struct DebuggerCode
{
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> strings;
};

bool PatchWord(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t keepMask, uint32_t value)
{
    if (offset > bytes.size() || bytes.size() - offset < 8)
        return false;
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset + 4, 4);
    word = (word & keepMask) | (value & ~keepMask);
    std::memcpy(bytes.data() + offset + 4, &word, 4);
    return true;
}

bool ReadDebuggerCode(Reader& r, DebuggerCode* code)
{
    code->name = r.Text();
    const uint32_t size = r.U32();
    code->bytes = r.Bytes(size);
    if (!r.ok || size == 0 || (size & 3) != 0)
        return false;
    bool known = true;
    // Local names are those of the code stopped at (none while the game runs).
    const char* running = s_breakContext != nullptr && s_breakContext->code != nullptr ? s_breakContext->code->m_name
                                                                                        : nullptr;
    const uint32_t variables = r.U32();
    if (!r.Count(variables, 8))
        return false;
    for (uint32_t v = 0; v < variables; ++v) {
        const std::string name = r.Text();
        const uint32_t uses = r.U32();
        if (!r.Count(uses, 8))
            return false;
        for (uint32_t u = 0; u < uses; ++u) {
            const int32_t scope = static_cast<int32_t>(r.U32());
            const uint32_t offset = r.U32();
            if (!r.ok)
                return false;
            const int32_t id = Variable_FindByScope(name.c_str(), scope, running);
            known = known && id >= 0;
            if (id >= 0 && !PatchWord(code->bytes, offset, ~0x07FFFFFFu, static_cast<uint32_t>(id)))
                return false;
        }
    }
    const uint32_t functions = r.U32();
    if (!r.Count(functions, 8))
        return false;
    for (uint32_t f = 0; f < functions; ++f) {
        const std::string name = r.Text();
        const uint32_t uses = r.U32();
        if (!r.Count(uses, 4))
            return false;
        int32_t id = -1;
        known = Function_Find(name.c_str(), &id) && known;
        for (uint32_t u = 0; u < uses; ++u) {
            const uint32_t offset = r.U32();
            if (r.ok && id >= 0 && !PatchWord(code->bytes, offset, 0, static_cast<uint32_t>(id)))
                return false;
        }
    }
    const uint32_t strings = r.U32();
    if (!r.Count(strings, 5))
        return false;
    for (uint32_t i = 0; i < strings; ++i)
        code->strings.push_back(r.Text());
    const uint32_t marks = r.U32();
    if (!r.Count(marks, 4))
        return false;
    for (uint32_t m = 0; m < marks; ++m) {
        const uint32_t offset = r.U32();
        if (!r.ok || offset < 4 || offset > code->bytes.size())
            return false;
        const uint32_t mark = 0xC0070000u;
        std::memcpy(code->bytes.data() + offset - 4, &mark, 4);
    }
    return r.ok && known;
}

bool s_evaluating = false;

// Runs debugger code as a watch on the stopped code's self and other (else the room's first
// instance); false when it could not run or raised an error.
bool EvaluateDebuggerCode(const DebuggerCode& source, RValue* result)
{
    CInstance* self = s_breakContext != nullptr ? s_breakContext->self : nullptr;
    CInstance* other = s_breakContext != nullptr ? s_breakContext->other : nullptr;
    // The stopped code's local variables are the watch's: its local names read them.
    ZVObjectBase* locals = s_breakContext != nullptr ? s_breakContext->locals : nullptr;
    ZVObjectBase* arguments = nullptr;
    if (locals != nullptr && (g_GameHeader.flags & kHeaderFlagObjectModel) != 0) {
        // The run puts its arguments object in the locals' variable 0: it stays the stopped code's.
        const RValue* cell = locals->FindOwnCell(0);
        if (cell != nullptr && cell->Kind() == VALUE_OBJECT)
            arguments = cell->obj;
    }
    if (self == nullptr && g_CurrentRoom != nullptr)
        self = other = g_CurrentRoom->m_active.head;
    if (self == nullptr)
        return false;
    CCode code(0x7FFFFFFF, 0);
    code.m_name = "watch";
    auto* buffer = new VMBuffer();
    buffer->size = static_cast<int32_t>(source.bytes.size());
    buffer->code = static_cast<uint8_t*>(MM_ALLOC(source.bytes.size(), false));
    if (buffer->code == nullptr) {
        delete buffer;
        return false;
    }
    std::memcpy(buffer->code, source.bytes.data(), source.bytes.size());
    buffer->owned = true;
    code.m_bytecode = buffer;
    // The debugger's code comes over a socket: it runs only once every instruction is known to
    // find the kinds of items it reads (a string record or a value where the code left another
    // kind would be freed or followed as one).
    char why[160];
    if (!VM_CheckStackKinds(buffer, 0, why, sizeof why)) {
        g_DebugConsole->Output("debugger code refused: %s\n", why);
        return false;
    }
    std::vector<const char*> strings;
    for (const std::string& text : source.strings)
        strings.push_back(text.c_str());
    VM_SetStringTableOverride(strings.data(), static_cast<uint32_t>(strings.size()));
    const int32_t savedStep = s_stepMode;
    const bool savedError = g_ErrorHappened;
    s_evaluating = true;
    g_ErrorHappened = false;
    bool ok = false;
    {
        ErrorCaptureScope capture;
        ok = VM_ExecuteCode(&code, self, other, result, locals, 0, nullptr, 0, arguments) && !g_ErrorHappened;
    }
    s_evaluating = false;
    g_ErrorHappened = savedError;
    s_stepMode = savedStep;
    VM_SetStringTableOverride(nullptr, 0);
    return ok;
}

// ---- Commands ----------------------------------------------------------------------------------------------

// The reply body of one command; false when the request was malformed.
bool ReadCommand(uint32_t command, Writer& w, Reader& r)
{
    switch (command) {
    case 1: { // status
        const uint32_t word = r.U32();
        const int32_t flags = r.S32();
        if (!r.ok)
            return false;
        w.U32(s_paused ? 1 : 0);
        w.U32(word);
        WriteFrameTimes(w);
        WriteMemory(w);
        if (g_Version2Runtime) {
            const size_t count = std::min<size_t>(s_log.size(), 0xFFFF);
            w.Put(static_cast<uint16_t>(count));
            for (size_t i = 0; i < count; ++i) {
                w.Put(static_cast<uint16_t>(s_log[i].category));
                w.Text(s_log[i].text.c_str());
            }
            Debug_ClearEventMessages();
        }
        WriteConsole(w);
        g_Profiler.SetEnabled((flags & 1) != 0);
        ReplySink sink{w};
        g_Profiler.SerialiseToDebugger(sink);
        return true;
    }
    case 7: { // instances by id
        const uint32_t count = r.U32();
        if (!r.Count(count, 4))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r.U32();
            w.U32(id);
            CInstance* instance = Instance_FindById(static_cast<int32_t>(id));
            w.U32(instance != nullptr ? 1 : 0);
            if (instance != nullptr)
                WriteInstanceRecord(w, instance);
        }
        return true;
    }
    case 8: { // structs
        const uint32_t count = r.U32();
        if (!r.Count(count, 8))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t handle = r.U64();
            w.U64(handle);
            const RValue* value = ValueOfHandle(handle);
            if (value == nullptr || value->Kind() != VALUE_OBJECT || value->obj == nullptr) {
                w.U32(0);
                continue;
            }
            w.U32(1);
            WriteStructRecord(w, value->obj);
        }
        return true;
    }
    case 10: { // watches
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = r.U32();
            r.Text(); // the watch's name
            DebuggerCode code;
            const bool compiled = ReadDebuggerCode(r, &code);
            if (!r.ok)
                return false;
            RValue value = RValue_MakeUndefined();
            if (!compiled || !EvaluateDebuggerCode(code, &value)) {
                RValue_Free(&value);
                RValue_SetString(&value, "Unable to evaluate");
            }
            w.U32(id);
            WriteValue(w, value);
            RValue_Free(&value);
        }
        return true;
    }
    case 11: { // snapshot
        const int32_t flags = r.S32();
        if (!r.ok)
            return false;
        WriteSnapshot(w, flags);
        return true;
    }
    case 12: { // arrays
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t handle = r.U64();
            r.S32();
            w.U64(handle);
            const RValue* value = ValueOfHandle(handle);
            const auto* array = value != nullptr && value->Kind() == VALUE_ARRAY
                                    ? static_cast<const RefDynamicArrayOfRValue*>(value->arr)
                                    : nullptr;
            const uint32_t length = array != nullptr ? static_cast<uint32_t>(std::max(array->length, 0)) : 0;
            w.U32(length);
            w.U32(0);
            w.U32(length);
            for (uint32_t e = 0; e < length; ++e)
                WriteValue(w, array->elements[e]);
        }
        return true;
    }
    case 13: { // containers
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        w.U32(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t kind = r.U32(), index = r.U32();
            const int32_t start = r.S32();
            w.U32(kind);
            w.U32(index);
            w.S32(std::max(start, 0));
            WriteContainer(w, kind, static_cast<int32_t>(index), start);
        }
        return true;
    }
    case 15:
        w.U32(static_cast<uint32_t>(s_pickedInstance));
        return true;
    case 17: { // set a container value
        const uint32_t kind = r.U32(), index = r.U32(), key = r.U32(), row = r.U32(), valueKind = r.U32();
        RValue value = RValue_MakeUndefined();
        if (valueKind == 1) {
            const std::string text = r.Text();
            if (r.ok)
                RValue_SetString(&value, text.c_str());
        } else {
            value = RValue_MakeReal(r.Get<double>());
        }
        if (!r.ok)
            return false;
        w.U32(SetContainerValue(kind, static_cast<int32_t>(index), key, row, value) ? 1 : 0);
        RValue_Free(&value);
        return true;
    }
    case 16: { // buffers: one 1024-byte block of each
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 8))
            return false;
        w.U32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t id = r.S32();
            const uint32_t block = r.U32();
            w.U32(static_cast<uint32_t>(id));
            IBuffer* buffer = Buffer_GetByIndex(id);
            if (buffer == nullptr || buffer->m_data == nullptr || buffer->m_size < 0) {
                w.U32(0xFFFFFFFFu);
                continue;
            }
            const uint32_t size = static_cast<uint32_t>(buffer->m_size);
            uint64_t offset = static_cast<uint64_t>(block) * 1024u;
            if (offset >= size)
                offset = size == 0 ? 0 : (size - 1) / 1024u * 1024u;
            const uint32_t bytes = std::min<uint32_t>(size - static_cast<uint32_t>(offset), 1024u);
            w.U32(size);
            w.U32(static_cast<uint32_t>(buffer->m_kind));
            w.U32(static_cast<uint32_t>(buffer->m_alignment));
            w.U32(static_cast<uint32_t>(buffer->m_position));
            w.U32(static_cast<uint32_t>(offset));
            w.U32(bytes);
            w.bytes.insert(w.bytes.end(), buffer->m_data + offset, buffer->m_data + offset + bytes);
        }
        return true;
    }
    case 18: { // images: the pixels of surfaces and texture-page entries
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 8))
            return false;
        w.U32(static_cast<uint32_t>(count));
        uint64_t pixelBytes = 0;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t id = r.S32();
            const bool surface = r.U32() == 1;
            WriteImage(w, id, surface, &pixelBytes);
        }
        return true;
    }
    default:
        g_DebugConsole->Output("Debug_ReadCommand: unknown command %d\n", static_cast<int32_t>(command));
        return true;
    }
}

void Resume()
{
    g_Profiler.SetPaused(false);
    s_paused = false;
    s_stepMode = -1;
}

void SendReply(const Writer& w)
{
    std::vector<uint8_t> bytes = w.bytes;
    Net_WriteU32(bytes.data() + 4, static_cast<uint32_t>(bytes.size()));
    size_t sent = 0;
    while (sent < bytes.size() && s_client != kNetInvalid) {
        const int32_t n = NetSocket_Send(s_client, bytes.data() + sent, static_cast<int32_t>(bytes.size() - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (NetSocket_WouldBlock()) {
            NetSocket_WaitWritable(s_client, 100);
        } else {
            CloseClient("the debugger stopped reading");
            return;
        }
    }
}

Writer ReplyHeader(uint32_t type)
{
    Writer w;
    w.U32(kNetDebugTag);
    w.U32(0); // the length, patched when sent
    w.U32(type);
    return w;
}

// A code block as the description names it: u32 index, u64 handle.
void WriteCodeReference(Writer& w, const CCode* code)
{
    w.U32(static_cast<uint32_t>(code->m_index));
    w.U64(Debug_CodeHandle(code->m_index));
}

// OBJ_: per object its index, flags (solid, visible, persistent), sprite, mask, depth, parent and
// name, then per event type 0 to 14 the object's own events in sub-number order.
void WriteObjectSection(Writer& w)
{
    w.U32(0x4F424A5Fu);
    const size_t countAt = w.Reserve();
    uint32_t objects = 0;
    for (int32_t index = 0; index < g_ObjectSlotCount; ++index) {
        CObjectDef* object = Object_GetByIndex(index);
        if (object == nullptr)
            continue;
        ++objects;
        w.U32(static_cast<uint32_t>(object->m_index));
        w.U32(object->m_flags & (OBJDEF_SOLID | OBJDEF_VISIBLE | OBJDEF_PERSISTENT));
        w.U32(static_cast<uint32_t>(object->m_spriteIndex));
        w.U32(static_cast<uint32_t>(object->m_maskIndex));
        w.U32(static_cast<uint32_t>(object->m_depth));
        w.U32(static_cast<uint32_t>(object->m_parentIndex));
        w.Text(object->m_name);
        struct OwnEvent
        {
            int32_t type, subNumber;
            const CCode* code;
        };
        std::vector<OwnEvent> events;
        CHashMapCursor cursor;
        int64_t key = 0;
        while (auto* entry = object->m_events.NextEntry(&cursor, &key)) {
            const CEvent* event = entry->value;
            if (event != nullptr && event->m_owner == index && event->m_code != nullptr)
                events.push_back({static_cast<int32_t>(key >> 32), static_cast<int32_t>(key & 0xFFFFFFFF), event->m_code});
        }
        std::sort(events.begin(), events.end(), [](const OwnEvent& a, const OwnEvent& b) {
            return a.type != b.type ? a.type < b.type : a.subNumber < b.subNumber;
        });
        for (int32_t type = 0; type <= 14; ++type) {
            const size_t eventsAt = w.Reserve();
            uint32_t count = 0;
            for (const OwnEvent& event : events) {
                if (event.type != type)
                    continue;
                w.U32(static_cast<uint32_t>(event.subNumber));
                WriteCodeReference(w, event.code);
                w.Text(event.code->m_name);
                ++count;
            }
            w.Patch(eventsAt, count);
        }
    }
    w.Patch(countAt, objects);
}

// SCRT: per script its code index (0xFFFFFFFF and nothing more without code), the handles of
// its code's start and end, and its name.
void WriteScriptSection(Writer& w)
{
    w.U32(0x53435254u);
    const size_t countAt = w.Reserve();
    uint32_t scripts = 0;
    for (int32_t index = 0; index < Script_GetCount(); ++index) {
        const CScript* script = Script_GetByIndex(index);
        if (script == nullptr)
            continue;
        ++scripts;
        const CCode* code = script->GetCode();
        if (code == nullptr) {
            w.U32(0xFFFFFFFFu);
            continue;
        }
        w.U32(static_cast<uint32_t>(code->m_index) & 0x7FFFFFFFu);
        const uint64_t start = Debug_CodeHandle(code->m_index);
        w.U64(start);
        w.U64(start + static_cast<uint32_t>(code->m_bytecode != nullptr ? code->m_bytecode->size : 0));
        w.Text(script->m_name);
    }
    w.Patch(countAt, scripts);
}

// FUNC: the built-ins' names, the declared globals (id and name) and the variable-name table
// (each name cut to 255 characters).
void WriteNameSection(Writer& w)
{
    w.U32(0x46554E43u);
    const int32_t builtins = Function_GetCount();
    w.U32(static_cast<uint32_t>(builtins));
    for (int32_t i = 0; i < builtins; ++i) {
        const BuiltinFunctionEntry* entry = Function_EntryAt(i);
        w.Text(entry != nullptr ? entry->name : "");
    }
    const size_t globalsAt = w.Reserve();
    uint32_t globals = 0;
    for (int32_t i = 0; i < Variable_GetGlobalCount(); ++i) {
        const char* name = Variable_GetGlobalName(i);
        if (name == nullptr)
            continue;
        w.U32(static_cast<uint32_t>(kVariableUserBase + i));
        w.Text(name);
        ++globals;
    }
    w.Patch(globalsAt, globals);
    const int32_t names = Variable_GetNameCount();
    w.U32(static_cast<uint32_t>(names));
    for (int32_t i = 0; i < names; ++i) {
        const char* name = Variable_GetNameAt(i);
        w.Text(std::string(name != nullptr ? name : "").substr(0, 255).c_str());
    }
}

// CCOD: per room its name, its creation code and its instances' creation codes (index, handle,
// the instance's object name and its id).
void WriteCreationCodeSection(Writer& w)
{
    w.U32(0x43434F44u);
    const int32_t rooms = Room_GetCount();
    w.U32(static_cast<uint32_t>(rooms));
    for (int32_t index = 0; index < rooms; ++index) {
        const CRoom* room = Room_GetByIndex(index);
        w.Text(room != nullptr ? room->m_name : Room_GetName(index));
        if (room != nullptr && room->m_creationCode != nullptr)
            WriteCodeReference(w, room->m_creationCode);
        else
            w.U32(0xFFFFFFFFu);
        const size_t countAt = w.Reserve();
        uint32_t count = 0;
        for (int32_t i = 0; room != nullptr && i < room->m_storedInstanceCount; ++i) {
            const RoomInstanceRecord& record = room->m_storedInstances[i];
            const CCode* code = record.creationCode >= 0 ? Code_GetByIndex(record.creationCode) : nullptr;
            if (code == nullptr)
                continue;
            WriteCodeReference(w, code);
            w.Text(Object_GetName(record.objectIndex));
            w.U32(static_cast<uint32_t>(record.id));
            ++count;
        }
        w.Patch(countAt, count);
    }
}

// TMLN: per timeline its name and its moments (time, code index and handle).
void WriteTimelineSection(Writer& w)
{
    w.U32(0x544D4C4Eu);
    const int32_t timelines = TimeLine_GetCount();
    w.U32(static_cast<uint32_t>(timelines));
    for (int32_t index = 0; index < timelines; ++index) {
        w.Text(TimeLine_GetName(index));
        const CTimeLine* timeline = TimeLine_FindByIndex(index);
        const size_t countAt = w.Reserve();
        uint32_t count = 0;
        for (int32_t m = 0; timeline != nullptr && m < timeline->GetMomentCount(); ++m) {
            const CTimeLine::Entry entry = timeline->GetMomentEntry(m);
            const CCode* code = nullptr;
            if (CTimeLine::IsScriptTag(entry)) {
                const CScript* script = Script_GetByIndex(static_cast<int32_t>(entry >> 1));
                code = script != nullptr ? script->GetCode() : nullptr;
            } else if (entry != 0) {
                code = reinterpret_cast<const CEvent*>(entry)->m_code;
            }
            if (code == nullptr)
                continue;
            w.U32(static_cast<uint32_t>(timeline->GetMomentTime(m)));
            WriteCodeReference(w, code);
            ++count;
        }
        w.Patch(countAt, count);
    }
}

void WriteGameDescription(Writer& w)
{
    w.U32(0x5645525Fu);
    w.U32(14);
    w.U32(static_cast<uint32_t>(OS_GetType()));
    w.U32(0x434F4445u);
    const int32_t codeCount = Code_ListCount();
    const size_t countAt = w.Reserve();
    uint32_t written = 0;
    for (const CCode* code = Code_ListHead(); code != nullptr; code = code->m_next) {
        w.U32(static_cast<uint32_t>(code->m_index));
        w.Text(code->m_name);
        ++written;
    }
    w.Patch(countAt, written);
    g_DebugConsole->Output("%d code buffers added (%d)\n", codeCount, codeCount);
    WriteObjectSection(w);
    WriteScriptSection(w);
    WriteNameSection(w);
    WriteCreationCodeSection(w);
    WriteTimelineSection(w);
}

// One packet from the debugger (header already checked); false when it was malformed.
bool ProcessPacket(const uint8_t* packet, uint32_t length)
{
    const uint32_t type = Net_ReadU32(packet + 12);
    Reader r(packet + kFromDebuggerHeader, length - kFromDebuggerHeader);
    switch (type) {
    case 1: case 7: case 8: case 10: case 11: case 12: case 13: case 16: case 17: case 18: {
        Writer w = ReplyHeader(type);
        if (!ReadCommand(type, w, r))
            return false;
        SendReply(w);
        return true;
    }
    case 19: {
        const int32_t count = r.S32();
        if (!r.ok || count < 0 || !r.Count(static_cast<uint32_t>(count), 4))
            return false;
        Writer w = ReplyHeader(19);
        w.S32(count);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t command = r.U32();
            w.U32(command);
            if (!r.ok || !ReadCommand(command, w, r))
                return false;
        }
        SendReply(w);
        return true;
    }
    case 2: {
        Writer w = ReplyHeader(2);
        WriteGameDescription(w);
        SendReply(w);
        return true;
    }
    case 3:
        g_Profiler.SetPaused(true);
        s_paused = true;
        s_stepMode = -1;
        return true;
    case 4:
        Resume();
        return true;
    case 6: {
        const uint32_t mode = r.U32();
        if (!r.ok)
            return false;
        s_stepMode = static_cast<int32_t>(mode & 0x7FFFFFFF);
        s_stepOriginDepth = CallDepth(s_breakContext);
        s_paused = false;
        return true;
    }
    case 9: {
        const uint32_t count = r.U32();
        if (!r.Count(count, 12))
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t position = r.U64();
            const uint32_t enabled = r.U32();
            std::vector<uint8_t> condition;
            if (g_Version2Runtime) {
                const uint32_t size = r.U32();
                condition = r.Bytes(size);
            }
            if (!r.ok)
                return false;
            if (enabled == 0)
                Debug_RemoveBreakpoint(position);
            else if (!Debug_SetBreakpoint(position, condition))
                g_DebugConsole->Output("Debugger: no breakpoint set at %016llx\n",
                                       static_cast<unsigned long long>(position));
        }
        return true;
    }
    case 14:
        // Restart: the breakpoints stay, the game starts again and runs.
        g_NewRoom = -200;
        if (s_paused)
            Resume();
        return true;
    case 21: {
        Writer w;
        w.U32(kNetDebugTag);
        w.U32(0);
        if (g_DataFile.debugInfo != nullptr && g_DataFile.debugInfoSize > 0)
            w.bytes.insert(w.bytes.end(), g_DataFile.debugInfo, g_DataFile.debugInfo + g_DataFile.debugInfoSize);
        else
            w.U32(0);
        g_DebugConsole->Output("Debug_SendZVDebug: packet size %d\n", static_cast<int32_t>(w.bytes.size()));
        SendReply(w);
        return true;
    }
    case 15: {
        Writer w = ReplyHeader(15);
        w.U32(static_cast<uint32_t>(s_pickedInstance));
        SendReply(w);
        return true;
    }
    case 20:
        g_DebugConsole->Output("Got Debugger quit command\n");
        s_quitRequested = true;
        return true;
    default:
        g_DebugConsole->Output("ProcessDebugPacket called with unknown command %d\n", static_cast<int32_t>(type));
        return true;
    }
}

// ---- Transport ------------------------------------------------------------------------------------------------

// ---- Announcing the link -----------------------------------------------------------------------------------

NetHandle s_pingSocket = kNetInvalid;
NetAddress s_pingTo;
char s_pingHost[16] = "";
std::chrono::steady_clock::time_point s_lastPing;
constexpr char kPingText[] = "KZS:Ping";
constexpr auto kPingInterval = std::chrono::microseconds(500000);

void DestroyPingSocket()
{
    if (s_pingSocket == kNetInvalid)
        return;
    g_DebugConsole->Output("DebuggerDestroyIPSocket %d\n", s_pingSocket);
    NetSocket_Close(s_pingSocket);
    s_pingSocket = kNetInvalid;
}

void PingIP()
{
    g_DebugConsole->Output("PingIP %s Port:%d\n", s_pingHost, s_pingTo.port);
    if (s_pingSocket == kNetInvalid)
        return;
    uint8_t datagram[kNetHeaderSize + sizeof kPingText - 1];
    Net_WriteHeader(datagram, sizeof kPingText - 1);
    std::memcpy(datagram + kNetHeaderSize, kPingText, sizeof kPingText - 1);
    const int32_t sent = NetSocket_SendTo(s_pingSocket, s_pingTo, datagram, static_cast<int32_t>(sizeof datagram));
    g_DebugConsole->Output("---sent= %d\n", sent);
}

void PingWhenDue()
{
    if (s_pingSocket == kNetInvalid || s_connected)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - s_lastPing < kPingInterval)
        return;
    s_lastPing = now;
    PingIP();
}

void SetConnected(bool connected)
{
    s_connected = connected;
    if (connected) {
        DestroyPingSocket();
        g_DebugConsole->Output("Debugger connected\n");
        return;
    }
    g_DebugConsole->Output("Debugger disconnected\n");
    g_Profiler.SetEnabled(false);
}

void CloseClient(const char* reason)
{
    if (s_client == kNetInvalid)
        return;
    g_DebugConsole->Output("Debugger link closed: %s\n", reason);
    NetSocket_Close(s_client);
    s_client = kNetInvalid;
    s_inbound.clear();
    const bool wasConnected = s_clientState == ClientState::Connected;
    s_clientState = ClientState::None;
    if (wasConnected) {
        Debug_ResetBreakpoints();
        Resume();
        SetConnected(false);
    }
    ReleaseHandles();
}

void AcceptClient()
{
    NetAddress peer;
    const NetHandle client = NetSocket_Accept(s_listen, &peer);
    if (client == kNetInvalid)
        return;
    if (s_client != kNetInvalid) {
        // One debugger at a time.
        NetSocket_Send(client, kNetRefusal, 6);
        NetSocket_Close(client);
        return;
    }
    s_client = client;
    NetSocket_SetNonBlocking(client, true);
    NetSocket_SetNoDelay(client, true);
    s_clientState = ClientState::Greeted;
    if (NetSocket_Send(client, kNetGreeting, kNetGreetingSize) != kNetGreetingSize)
        CloseClient("the greeting could not be sent");
}

// Takes whole messages off the inbound bytes; false when the link was closed.
bool ProcessInbound()
{
    size_t at = 0;
    while (s_client != kNetInvalid) {
        const size_t available = s_inbound.size() - at;
        if (s_clientState == ClientState::Greeted) {
            if (available < static_cast<size_t>(kNetAnswerSize))
                break;
            if (!Net_IsAnswer(s_inbound.data() + at, kNetAnswerSize)) {
                CloseClient("the handshake was answered wrongly");
                return false;
            }
            at += kNetAnswerSize;
            uint8_t confirm[kNetConfirmSize];
            Net_MakeConfirm(confirm);
            NetSocket_Send(s_client, confirm, kNetConfirmSize);
            s_clientState = ClientState::Connected;
            SetConnected(true);
            continue;
        }
        if (available < static_cast<size_t>(kFromDebuggerHeader))
            break;
        const uint8_t* packet = s_inbound.data() + at;
        const uint32_t length = Net_ReadU32(packet + 8);
        if (Net_ReadU32(packet) != kNetDebugTag || Net_ReadU32(packet + 4) != kNetDebugWord ||
            length < static_cast<uint32_t>(kFromDebuggerHeader) || length > kPacketLimit) {
            g_DebugConsole->Output("Debugger: malformed packet header (tag %08x, length %u)\n", Net_ReadU32(packet),
                                   length);
            CloseClient("malformed packet header");
            return false;
        }
        if (available < length)
            break;
        std::vector<uint8_t> copy(packet, packet + length);
        at += length;
        if (!ProcessPacket(copy.data(), length))
            g_DebugConsole->Output("Debugger: malformed packet of type %u refused\n", Net_ReadU32(copy.data() + 12));
    }
    if (s_client != kNetInvalid)
        s_inbound.erase(s_inbound.begin(), s_inbound.begin() + static_cast<std::ptrdiff_t>(at));
    return s_client != kNetInvalid;
}

void Service()
{
    if (s_listen == kNetInvalid)
        return;
    uint8_t ready = 0;
    if (NetSocket_PollReadable(&s_listen, 1, &ready, 0) > 0 && ready != 0)
        AcceptClient();
    if (s_client == kNetInvalid)
        return;
    uint8_t buffer[16384];
    for (;;) {
        const int32_t n = NetSocket_Receive(s_client, buffer, sizeof buffer);
        if (n > 0) {
            if (s_inbound.size() + static_cast<size_t>(n) > 2 * static_cast<size_t>(kPacketLimit)) {
                CloseClient("too much unread data");
                return;
            }
            s_inbound.insert(s_inbound.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0) {
            CloseClient("the debugger went away");
            return;
        }
        if (!NetSocket_WouldBlock()) {
            CloseClient("receive failed");
            return;
        }
        break;
    }
    ProcessInbound();
}

bool s_pickButtonDown = false;

// The mouse as the game sees it: the live state the window messages write, or the frame state
// while an input file is played back.
void PickMouseState(bool* down, int32_t* windowX, int32_t* windowY)
{
    if (IO_PlayingBack()) {
        *down = g_FrameInput.mouseDown[0] != 0;
        *windowX = g_FrameInput.mouseWindowX;
        *windowY = g_FrameInput.mouseWindowY;
    } else {
        *down = g_PendingInput.mouseDown[0] != 0;
        *windowX = g_PendingInput.mouseWindowX;
        *windowY = g_PendingInput.mouseWindowY;
    }
}

} // namespace

void Debug_PickInstanceUnderMouse()
{
    bool down = false;
    int32_t windowX = 0, windowY = 0;
    PickMouseState(&down, &windowX, &windowY);
    const bool changed = down != s_pickButtonDown;
    s_pickButtonDown = down;
    if (!changed || !down)
        return;
    int roomX = windowX, roomY = windowY;
    Window_ToRoomOrWindow(windowX, windowY, &roomX, &roomY);
    CInstance* found = Command_InstancePosition(static_cast<float>(roomX), static_cast<float>(roomY), -3, nullptr);
    s_pickedInstance = found != nullptr ? found->m_id : -1;
}

namespace {

// Waits while the debugger holds the game; true when it asked for a step.
bool PausedLoop()
{
    s_paused = true;
    while (s_paused && s_client != kNetInvalid && g_GameRunning.load()) {
        Debug_PickInstanceUnderMouse();
        Win32_PumpMessages();
        Service();
        if (s_stepMode >= 0)
            return true;
        if (s_client != kNetInvalid)
            NetSocket_WaitReadable(s_client, 16);
    }
    s_paused = false;
    return false;
}

// Before every instruction of bytecode while the link runs.
void OnInstruction(const VMContext* c, int32_t offset)
{
    const bool stepping = s_stepMode >= 0;
    if (s_evaluating || (!stepping && s_breakpointIndex.empty()))
        return;
    if (c->code == nullptr)
        return;
    const auto hit = s_breakpointIndex.find(Debug_CodeHandle(c->code->m_index) + static_cast<uint32_t>(offset));
    bool atBreakpoint = hit != s_breakpointIndex.end();
    if (atBreakpoint && !stepping && !s_breakpoints[hit->second].condition.empty()) {
        // A condition stops the game only when it holds; one that cannot run stops it too.
        const std::vector<uint8_t>& condition = s_breakpoints[hit->second].condition;
        Reader r(condition.data(), condition.size());
        DebuggerCode code;
        RValue value = RValue_MakeUndefined();
        const VMContext* saved = s_breakContext;
        s_breakContext = c;
        if (ReadDebuggerCode(r, &code) && EvaluateDebuggerCode(code, &value))
            atBreakpoint = RValue_ToBool(&value);
        s_breakContext = saved;
        RValue_Free(&value);
    }
    if (!atBreakpoint && !stepping)
        return;
    CodeSourceLine where;
    const bool hasLine = CodeDebug_LineOf(c->code->m_index, offset, &where);
    if (!atBreakpoint) {
        const int32_t depth = CallDepth(c);
        if (hasLine) {
            // By source lines: nothing on the line of the last stop; into stops on any other
            // line, over at the origin's depth or shallower, out there too once in another text.
            if (where.source == s_stopSource && where.line == s_stopLine)
                return;
            if ((s_stepMode == 1 && depth > s_stepOriginDepth) ||
                (s_stepMode == 2 && (depth > s_stepOriginDepth || where.source == s_stopSource)))
                return;
        } else if ((s_stepMode == 1 && depth > s_stepOriginDepth) ||
                   (s_stepMode == 2 && depth >= s_stepOriginDepth)) {
            // By instructions: over waits for the origin's depth or shallower, out for shallower.
            return;
        }
    }
    s_stopSource = hasLine ? where.source : nullptr;
    s_stopLine = hasLine ? where.line : -1;
    s_stepMode = -1;
    s_breakContext = c;
    s_breakOffset = offset;
    PausedLoop();
    s_breakContext = nullptr;
    s_breakOffset = -1;
}

} // namespace

// ---- The server -------------------------------------------------------------------------------------------

bool Debug_StartServer(const char* host, int32_t port)
{
    Debug_StopServer();
    NetAddress address;
    if (!NetSocket_Resolve(host != nullptr && host[0] != '\0' ? host : "127.0.0.1", &address)) {
        g_DebugConsole->Output("Debugger: cannot listen on %s\n", host);
        return false;
    }
    address.port = port;
    s_listen = NetSocket_Create(NET_STREAM);
    if (s_listen == kNetInvalid || NetSocket_SetReuseAddress(s_listen, true) != 0 ||
        NetSocket_BindAddress(s_listen, address) != 0 || NetSocket_Listen(s_listen, 4) != 0) {
        g_DebugConsole->Output("Debugger: cannot listen on %s:%d: %s\n", host, port,
                               NetSocket_ErrorReason(NetSocket_LastError()));
        if (s_listen != kNetInvalid)
            NetSocket_Close(s_listen);
        s_listen = kNetInvalid;
        return false;
    }
    NetSocket_SetNonBlocking(s_listen, true);
    s_port = NetSocket_LocalPort(s_listen);
    g_DebugConsole->Output("Debugger server listening on port %d\n", s_port);
    VM_SetDebugHook(OnInstruction);
    Console_SetTap(AppendConsole);
    return true;
}

void Debug_StopServer()
{
    Debug_StopThread();
    if (s_client != kNetInvalid)
        CloseClient("the server stopped");
    if (s_listen != kNetInvalid)
        NetSocket_Close(s_listen);
    s_listen = kNetInvalid;
    s_port = 0;
    s_quitRequested = false;
    DestroyPingSocket();
    VM_SetDebugHook(nullptr);
    Console_SetTap(nullptr);
}

bool Debug_StartPing(const char* host, int32_t port)
{
    DestroyPingSocket();
    NetAddress to;
    if (host == nullptr || !NetSocket_Resolve(host, &to) || port <= 0 || port > 65535) {
        g_DebugConsole->Output("Debugger: cannot announce the link to %s port %d\n", host != nullptr ? host : "<null>",
                               static_cast<int>(port));
        return false;
    }
    to.port = port;
    s_pingSocket = NetSocket_Create(NET_DATAGRAM);
    if (s_pingSocket == kNetInvalid)
        return false;
    s_pingTo = to;
    NetSocket_AddressText(to, s_pingHost, sizeof s_pingHost);
    s_lastPing = std::chrono::steady_clock::now() - kPingInterval;
    return true;
}

bool Debug_ServerRunning() { return s_listen != kNetInvalid; }
int32_t Debug_ServerPort() { return s_port; }
bool Debug_IsConnected() { return s_connected; }

void Debug_HoldForError(const char* text)
{
    if (!s_connected || s_client == kNetInvalid)
        return;
    Error_SetLastScriptError(text);
    g_Profiler.SetPaused(true);
    // The debugger reads the error from its next snapshot; the game goes on once it resumes or
    // steps (or goes away).
    PausedLoop();
    g_Profiler.SetPaused(false);
}
bool Debug_IsPaused() { return s_paused; }

void Debug_ServiceLink() { Service(); }

namespace {

std::thread s_thread;
std::mutex s_threadLock;
bool s_threadStop = false;

} // namespace

void Debug_StartThread()
{
    if (!s_connected || s_thread.joinable())
        return;
    g_Profiler.SetPaused(true);
    {
        std::lock_guard<std::mutex> lock(s_threadLock);
        s_threadStop = false;
    }
    s_thread = std::thread([] {
        pthread_setname_np(pthread_self(), "Debugger Thread");
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(s_threadLock);
                if (s_threadStop)
                    return;
            }
            Service();
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    });
}

void Debug_StopThread()
{
    if (!s_thread.joinable())
        return;
    g_Profiler.SetPaused(false);
    {
        std::lock_guard<std::mutex> lock(s_threadLock);
        s_threadStop = true;
    }
    s_thread.join();
}

void Debug_Tick()
{
    if (s_listen == kNetInvalid)
        return;
    Service();
    PingWhenDue();
    if (s_paused)
        PausedLoop();
    RecordFrameTime();
    if (s_client == kNetInvalid && s_quitRequested) {
        g_DebugConsole->Output("Killing debug server\n");
        Debug_StopServer();
    }
}

// ---- Breakpoints ---------------------------------------------------------------------------------------------

uint64_t Debug_CodeHandle(int32_t codeIndex) { return static_cast<uint64_t>(static_cast<uint32_t>(codeIndex) + 1u) << 32; }

bool Debug_DecodePosition(uint64_t position, int32_t* codeIndex, int32_t* offset)
{
    const uint64_t high = position >> 32;
    if (high == 0 || high > 0x7FFFFFFFu)
        return false;
    const CCode* code = Code_ListHead();
    while (code != nullptr && (code->m_index != static_cast<int32_t>(high - 1) || !code->HasBytecode()))
        code = code->m_next;
    const uint32_t at = static_cast<uint32_t>(position & 0xFFFFFFFFu);
    if (code == nullptr || !code->HasBytecode() || (at & 3) != 0 || at >= static_cast<uint32_t>(code->m_bytecode->size))
        return false;
    *codeIndex = static_cast<int32_t>(high - 1);
    *offset = static_cast<int32_t>(at);
    return true;
}

bool Debug_SetBreakpoint(uint64_t position, const std::vector<uint8_t>& condition)
{
    int32_t codeIndex = 0, offset = 0;
    if (!Debug_DecodePosition(position, &codeIndex, &offset))
        return false;
    if (s_breakpointIndex.count(position) != 0)
        return true;
    for (int32_t i = 0; i < kDebugBreakpointCount; ++i) {
        if (s_breakpoints[i].used)
            continue;
        s_breakpoints[i] = Breakpoint{position, true, condition};
        s_breakpointIndex[position] = i;
        return true;
    }
    return false;
}

void Debug_RemoveBreakpoint(uint64_t position)
{
    const auto it = s_breakpointIndex.find(position);
    if (it == s_breakpointIndex.end())
        return;
    s_breakpoints[it->second] = Breakpoint{};
    s_breakpointIndex.erase(it);
}

void Debug_ResetBreakpoints()
{
    for (Breakpoint& breakpoint : s_breakpoints)
        breakpoint = Breakpoint{};
    s_breakpointIndex.clear();
}

int32_t Debug_BreakpointCount() { return static_cast<int32_t>(s_breakpointIndex.size()); }

// ---- Message log ---------------------------------------------------------------------------------------------

void Debug_AddEventMessage(uint32_t category, const char* format, ...)
{
    if (static_cast<int32_t>(s_log.size()) >= kDebugLogLimit) {
        s_logOverflow = true;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (s_log.capacity() == 0)
        s_log.reserve(64);
    s_log.push_back(LogEntry{category, text});
}

int32_t Debug_EventMessageCount() { return static_cast<int32_t>(s_log.size()); }
const char* Debug_EventMessageText(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(s_log.size()) ? s_log[size_t(index)].text.c_str() : nullptr;
}
bool Debug_EventLogOverflowed() { return s_logOverflow; }
void Debug_ClearEventMessages()
{
    s_log.clear();
    s_logOverflow = false;
}

// ---- debug_get_callstack --------------------------------------------------------------------------------------

namespace {

LIBRARY_BUILTIN(F_DebugGetCallstack)
{
    const int32_t depth = argc >= 1 ? Arg_ToInt32(args, 0) : 100;
    std::vector<std::string> texts;
    const StackTraceEntry* entry = StackTrace_Top();
    // The entry of this built-in's own call is not part of the caller's stack.
    if (entry != nullptr && entry->name != nullptr && std::strcmp(entry->name, "debug_get_callstack") == 0)
        entry = entry->previous;
    for (; entry != nullptr && static_cast<int32_t>(texts.size()) < depth; entry = entry->previous) {
        std::string text = entry->name != nullptr ? entry->name : "";
        if (entry->line >= 0)
            text += ":" + std::to_string(entry->line + 1);
        texts.push_back(std::move(text));
    }
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr || !Array_Resize(array, static_cast<int32_t>(texts.size()) + 1))
        return;
    for (size_t i = 0; i < texts.size(); ++i)
        RValue_SetString(&array->elements[i], texts[i].c_str());
    RValue_Free(&array->elements[texts.size()]);
    array->elements[texts.size()] = RValue_MakeReal(0.0);
    RValue_Free(result);
    result->arr = array;
    result->flags = 0;
    result->kind = VALUE_ARRAY;
}

} // namespace

void Debug_RegisterBuiltins() { Function_Add("debug_get_callstack", F_DebugGetCallstack, 0, 1); }
