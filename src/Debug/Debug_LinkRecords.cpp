// The debugger link's records: values, instances, call stacks, snapshots, containers, watch code.

#include "Debug/Debug_Link.h"
#include "Debug/Debug_LinkInternal.h"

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
#include "Support/Profiler.h"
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
#include "Support/Support_Frame.h"
#include "Support/Support_Clock.h"
#include "Support/Support_Number.h"
#include "Code/DsContainers.h"
#include "VM/VM.h"

namespace debug_link {

// The limit covers callers and enclosing runs together, so deep recursion still gives a bounded
// record. The walk starts at the stopped run, so what falls past the limit is the outermost part
// of the chain.
constexpr int32_t kMaxFrames = 100;
// Added to the ids of local variables in the frame records, which sets them apart from an object's
// own variables: the local in slot 3 is sent as kVariableUserBase + 200003.
constexpr int32_t kLocalsBase = 200000;

// Structs and arrays the debugger was told about, by the handle it was given; a handle is only
// ever looked up here.
std::unordered_map<uint64_t, RValue> s_handles;
// The reverse of s_handles, so an object sent twice keeps its first handle. The two maps are
// filled and cleared together; an entry left in one of them would give out a handle that no longer
// resolves.
std::unordered_map<const ZVObjectBase*, uint64_t> s_handleOf;
// The objects this table itself made roots. Release goes by this list and not by s_handles,
// because an object that was a root beforehand must remain one afterwards.
std::vector<ZVObjectBase*> s_rootedHere;
// Counting starts at 1 because HandleOf returns 0 for a value that holds no object. Releasing the
// table does not reset the counter, so an old handle kept by the debugger resolves to null and not
// to a newer object.
uint64_t s_nextHandle = 1;
constexpr size_t kHandleLimit = 65536; // past this the table starts again

// ---- Handles -----------------------------------------------------------------------------------------------

// The object a struct or array value holds (arrays are objects too), or null.
ZVObjectBase* HeldObject(const RValue& value)
{
    // A struct or array value whose pointer is null gives null here as well, so callers have one
    // test for both cases.
    if (value.Kind() == VALUE_OBJECT)
        return value.obj;
    if (value.Kind() == VALUE_ARRAY)
        return value.arr;
    return nullptr;
}

// Every handle given out so far resolves to null after this, and pointers obtained from
// ValueOfHandle are dangling, so a caller must not keep one across a release.
void ReleaseHandles()
{
    // The table holds its own copies made with RValue_Copy, so each must be freed before the map
    // is cleared; clearing first would lose the values that need freeing.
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
    // This test comes before the limit check, so asking again for a known object never empties a
    // full table.
    if (const auto it = s_handleOf.find(object); it != s_handleOf.end())
        return it->second;
    // With 65536 entries held, the next new object drops the whole table and becomes its first
    // entry. This can happen in the middle of a record, in which case the handles written earlier
    // in that record no longer resolve.
    if (s_handles.size() >= kHandleLimit)
        ReleaseHandles();
    const uint64_t handle = s_nextHandle++;
    // The copy is taken into a value first marked unset, so RValue_Copy does not start from an
    // indeterminate destination. Ownership of the copy then passes to s_handles, and
    // ReleaseHandles frees it.
    RValue held;
    RValue_InitUnset(&held);
    RValue_Copy(&held, &value);
    // Objects that are roots already stay as they are; the others are roots until released here.
    const GCObjectContainer* roots = GC_GetRootContainer();
    // The membership test keeps the bookkeeping exact: an object goes into s_rootedHere just when
    // the root was added here, so release removes the same roots and no others.
    if (roots != nullptr && !roots->Contains(object)) {
        GC_AddRoot(object);
        s_rootedHere.push_back(object);
    }
    s_handles[handle] = held;
    s_handleOf[object] = handle;
    return handle;
}

// The pointer leads into the table itself and stays valid until the handles are released. HandleOf
// can trigger that release, so finish with the value before writing records that may create
// handles.
const RValue* ValueOfHandle(uint64_t handle)
{
    const auto it = s_handles.find(handle);
    return it != s_handles.end() ? &it->second : nullptr;
}

// ---- Records -------------------------------------------------------------------------------------------------

void WriteValue(Writer& w, const RValue& value)
{
    // The kind goes first because the length of what follows depends on it: eight bytes for a
    // number or array, twelve for a struct, four for an int32, a counted text for a string. Kinds
    // without a case below send the kind alone.
    w.U32(value.kind);
    switch (value.Kind()) {
    case VALUE_REAL:
    // A bool travels as a double, the same as a real, so the reader tells them apart by the kind
    // word.
    case VALUE_BOOL: w.F64(value.real); break;
    case VALUE_STRING: w.Text(RValue_GetStringText(&value)); break;
    case VALUE_ARRAY:
    // A raw pointer is sent as zero: the field keeps its width, but the address is not disclosed
    // and cannot be asked about later.
    case VALUE_PTR: w.U64(value.Kind() == VALUE_ARRAY ? HandleOf(value) : 0); break;
    case VALUE_OBJECT:
        // Both fields are written even for a null object, as zeros, so a struct value has the same
        // length either way.
        w.U64(value.obj != nullptr ? HandleOf(value) : 0);
        w.S32(value.obj != nullptr ? value.obj->m_kindIndex : 0);
        break;
    case VALUE_INT32: w.S32(value.v32); break;
    case VALUE_INT64: w.U64(static_cast<uint64_t>(value.v64)); break;
    default: break;
    }
}

void WriteObjectReference(Writer& w, CInstance* instance)
{
    // The kind index decides between two forms. A real instance is sent as its bare id; a struct
    // standing in for self or other is sent as the marker 0xFFFFFFFF followed by a full value
    // record, from which the debugger gets a handle.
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
        // With no object the marker is followed by an unset value, so a reader that saw the marker
        // can go on to read a value in both cases.
        RValue_InitUnset(&value);
    }
    WriteValue(w, value);
}

// The set slots and own properties of an object: s32 id + base and the value each.
void WriteVariableList(Writer& w, ZVObjectBase* object, int32_t base, int32_t idShift)
{
    // Unset cells are skipped, so the number of entries is known only at the end; the count is
    // reserved here and patched after both loops. A null object leaves a count of 0.
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    if (object != nullptr) {
        for (int32_t i = 0; i < object->m_slotCapacity && object->m_slots != nullptr; ++i) {
            const RValue& cell = object->m_slots[i];
            if (cell.Kind() == VALUE_UNSET)
                continue;
            // Slots and properties share one id space: slot i has the id kVariableUserBase + i.
            // For globals idShift is kVariableUserBase, so slot 5 is sent as 5; for locals base is
            // 200000 and nothing is subtracted.
            w.S32(kVariableUserBase + i + base - idShift);
            WriteValue(w, cell);
            ++count;
        }
        // Variables in the property map follow those in slots. The cursor is the iteration state
        // and must start at 0; the id comes back from the map already in the shared id space, so
        // no base is added for it.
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
    // The slot is looked up by name on each call, so an instance record costs one lookup per
    // field. A failed read also gives 0.0, which the debugger cannot tell from a variable that is
    // really zero.
    const int32_t slot = BuiltinVar_FindByName(name);
    RValue value = RValue_MakeReal(0.0);
    if (slot < 0 || !Variable_GetBuiltin(instance, slot, index, &value))
        return 0.0;
    // The value read may own storage, so it is converted to a number first and freed afterwards.
    const double number = BuiltinVar_ToReal(&value);
    RValue_Free(&value);
    return number;
}

// The instance record: its built-in variables in the debugger's order, then its own variables.
void WriteInstanceRecord(Writer& w, CInstance* instance)
{
    // The wire form of a field. Every kind takes four bytes, which fixes the offset of each field
    // as long as their order does not change.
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
        // Going through a signed 64-bit integer gives negative numbers a defined result: a
        // sprite_index of -1 becomes 0xFFFFFFFF. Converting a negative double directly to uint32_t
        // is undefined in C++.
        case F: w.Put(static_cast<float>(value)); break;
        // A game's values may lie anywhere a double does: the engine's defined conversions.
        case U: w.U32(static_cast<uint32_t>(Double_ToInt64Trunc(value))); break;
        case S: w.S32(Double_ToInt32Trunc(value)); break;
        case B: w.U32(value != 0.0 ? 1 : 0); break;
        }
    };
    auto fields = [&](std::initializer_list<Field> list) {
        for (const Field& field : list)
            put(field.kind, Builtin(instance, field.name));
    };
    w.U32(static_cast<uint32_t>(instance->m_id));
    w.U32(static_cast<uint32_t>(instance->m_objectIndex));
    // Fields carry no names on the wire, so the order of these lists is the protocol. Adding,
    // removing or moving one shifts everything after it for the debugger.
    fields({{"x", F},
            {"y", F},
            {"direction", F},
            {"friction", F},
            {"gravity", F},
            {"gravity_direction", F},
            {"hspeed", F},
            {"vspeed", F},
            {"speed", F},
            {"xprevious", F},
            {"yprevious", F},
            {"sprite_index", U},
            {"image_alpha", F},
            {"image_angle", F},
            {"image_blend", U},
            {"image_index", F},
            {"image_number", U},
            {"image_speed", F},
            {"image_xscale", F},
            {"image_yscale", F}});
    // All twelve alarms are written, set or not, because the record has no count for them.
    for (int32_t alarm = 0; alarm < 12; ++alarm)
        put(U, Builtin(instance, "alarm", alarm));
    fields({{"path_index", U},       {"path_position", F}, {"path_positionprevious", F},
            {"path_endaction", U},   {"path_scale", F},    {"path_speed", F},
            {"path_orientation", F}, {"xstart", F},        {"ystart", F},
            {"persistent", B},       {"depth", F},         {"visible", B},
            {"mask_index", S},       {"solid", B},         {"bbox_top", S},
            {"bbox_bottom", S},      {"bbox_left", S},     {"bbox_right", S},
            {"sprite_width", F},     {"sprite_height", F}});
    // The origin is sent scaled, as it lies on the drawn sprite: an offset of 16 with a scale of 2
    // gives 32, and a mirrored sprite with scale -1 gives -16.
    put(F, Builtin(instance, "sprite_xoffset") * Builtin(instance, "image_xscale"));
    put(F, Builtin(instance, "sprite_yoffset") * Builtin(instance, "image_yscale"));
    const std::initializer_list<Field> physics = {{"phy_active", B},
                                                  {"phy_fixed_rotation", B},
                                                  {"phy_angular_velocity", F},
                                                  {"phy_linear_velocity_x", F},
                                                  {"phy_linear_velocity_y", F},
                                                  {"phy_speed_x", F},
                                                  {"phy_speed_y", F},
                                                  {"phy_position_x", F},
                                                  {"phy_position_y", F},
                                                  {"phy_rotation", F},
                                                  {"phy_bullet", B},
                                                  {"phy_com_x", F},
                                                  {"phy_com_y", F},
                                                  {"phy_dynamic", B},
                                                  {"phy_kinematic", B},
                                                  {"phy_inertia", F},
                                                  {"phy_mass", F},
                                                  {"phy_sleeping", B}};
    // Without a physics body the variables are not read at all, but eighteen zeros are still
    // written, so the timeline fields stay at the same place in the record.
    for (const Field& field : physics)
        put(field.kind, instance->m_physicsBody != nullptr ? Builtin(instance, field.name) : 0.0);
    fields({{"timeline_index", U},
            {"timeline_running", B},
            {"timeline_speed", F},
            {"timeline_position", F},
            {"timeline_loop", B}});
    // The one optional field: the debugger has to know which kind of game data is running to find
    // where the variable list begins.
    if (g_Version2Runtime)
        put(F, Builtin(instance, "layer"));
    WriteVariableList(w, Object_FromInstance(instance), 0, 0);
}

void WriteStructRecord(Writer& w, ZVObjectBase* object)
{
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    // The walk goes from the object up its prototype chain. A name defined at several levels is
    // sent once per level, the nearest definition first, so the reader can take the first one as
    // the effective value.
    for (ZVObjectBase* o = object; o != nullptr; o = o->m_prototype) {
        // Method holders in the chain are passed over, but the walk continues to their prototype.
        if (o->m_className != nullptr && std::strcmp(o->m_className, "[[Method]]") == 0)
            continue;
        for (int32_t i = 0; i < o->m_slotCapacity && o->m_slots != nullptr; ++i) {
            const RValue& cell = o->m_slots[i];
            if (cell.Kind() == VALUE_UNSET)
                continue;
            // Structs are sent with names where instances use ids. A slot without a name still
            // yields a text, since Writer::Text puts a placeholder for null.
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
    // A negative offset is refused before the lookup. The call stack passes returnPc - 1, which is
    // -1 when a frame's return position is 0.
    CodeSourceLine line;
    if (code == nullptr || offset < 0 || !CodeDebug_LineOf(code->m_index, offset, &line))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(line.line);
}

void WriteCallStack(Writer& w, const VMContext* c)
{
    w.U32(0); // the argument stack is not kept apart from the frames here
    // The count covers both kinds of entry written below, caller frames and enclosing runs, which
    // share one layout: code index, line, self, other, argument count with values, locals.
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    for (const VMContext* run = c; run != nullptr && count < kMaxFrames; run = run->outer) {
        for (const VMFrame* frame = run->frame; frame != nullptr && count < kMaxFrames;
             frame = VM_CallerFrame(run, frame)) {
            // A frame without caller code is where this run was entered from outside bytecode;
            // what lies beyond it is reached through run->outer.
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
        // The innermost run adds no entry of its own, because WriteFrameBlock has already
        // described the code it stopped in. An enclosing run is halted at run->current, so that
        // offset gives its line without the step back used for callers.
        if (run != c && run->code != nullptr && count < kMaxFrames) {
            w.S32(run->code->m_index);
            w.U32(SourceLine(run->code, run->current));
            WriteObjectReference(w, run->self);
            WriteObjectReference(w, run->other);
            // A negative argument count is sent as 0, which matches the loop below: it then writes
            // no values.
            w.U32(static_cast<uint32_t>(std::max(run->argc, 0)));
            for (int32_t i = 0; i < run->argc && run->args != nullptr; ++i)
                WriteValue(w, run->args[i]);
            WriteVariableList(w, run->locals, kLocalsBase, 0);
            ++count;
        }
    }
    w.Patch(countAt, count);
}

// The frame times since the last report: the samples (at most 128) and the fps with version-2
// data, else their average; then they start again.
std::vector<float> s_frameTimes;
// The sum and count serve just the games without version-2 data, while s_frameTimes serves the
// others; each report clears the set it used.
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
        // The average is cut to whole microseconds, and no samples gives 0 instead of a division
        // by zero: two frames of 16000 and 17001 give 16500.
        w.S32(s_frameTimeCount > 0 ? static_cast<int32_t>(s_frameTimeSum / s_frameTimeCount) : 0);
        s_frameTimeSum = 0.0;
        s_frameTimeCount = 0;
    }
}

void RecordFrameTime()
{
    const int64_t now = Clock_GetMicroseconds();
    // Zero means no earlier frame was seen, so the first call just sets the starting point.
    // Without this test the first sample would be the clock's whole reading.
    if (s_lastTick != 0) {
        const double time = static_cast<double>(now - s_lastTick);
        if (g_Version2Runtime) {
            // Once 128 samples are waiting, further ones are dropped until the next report, so the
            // report holds the oldest frames since the last one and memory does not grow while
            // nobody asks.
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
    // The first field is 32 bits wide, so usage above 4 GiB is sent as 0xFFFFFFFF and does not
    // wrap to a small number. The second field is the heap as a whole, used plus free, in 64 bits.
    w.U32(static_cast<uint32_t>(std::min<uint64_t>(used, 0xFFFFFFFFu)));
    w.U64(used + poolFree);
}

void WriteGlobals(Writer& w) { WriteVariableList(w, g_GlobalVariables, 0, kVariableUserBase); }

void WriteContainerCounts(Writer& w)
{
    // The counts have no labels, so their order is what identifies them: list, stack, map, queue,
    // priority queue, grid. It differs from the kind numbers used by WriteContainer, where map is
    // 1 and stack is 2.
    for (const int32_t count : {DsList_CountLive(), DsStack_CountLive(), DsMap_CountLive(), DsQueue_CountLive(),
                                DsPriority_CountLive(), DsGrid_CountLive()})
        w.U32(static_cast<uint32_t>(count));
}

void WriteInstanceList(Writer& w)
{
    const size_t countAt = w.Reserve();
    uint32_t count = 0;
    if (g_CurrentRoom != nullptr) {
        // This follows the active list of the current room through m_roomNext, in list order. With
        // no room the count stays 0.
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
    // With no stopped bytecode the block is this one 64-bit value and nothing more; the reader
    // must test for it before expecting a line, self and other.
    if (c == nullptr || c->code == nullptr) {
        w.U64(~0ull);
        return;
    }
    // Handle and offset are added into one number that names an exact instruction.
    w.U64(Debug_CodeHandle(c->code->m_index) + static_cast<uint32_t>(s_breakOffset));
    w.U32(SourceLine(c->code, s_breakOffset));
    WriteObjectReference(w, c->self);
    WriteObjectReference(w, c->other);
    if ((flags & 16) != 0)
        WriteVariableList(w, c->locals, kLocalsBase, 0);
    else
        w.U32(0);
    // Self may be a struct, which has no built-in variables to report, so the full record is sent
    // for real instances alone; the leading 1 or 0 tells the reader whether it follows.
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
    // Key 65 lands in word 2 at bit 1, because 65 = 2 * 32 + 1.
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
    // The size goes first and must match what follows: 5 key and button words, 24 of key bits, 1
    // of mouse buttons, 1 of wheel, 4 of positions, 2 floats and 1 length make 38. Change the
    // constant together with the fields.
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
    // The room position starts as the window position, so the values are defined even if the
    // conversion leaves them untouched.
    int roomX = f.mouseWindowX, roomY = f.mouseWindowY;
    Window_ToRoomOrWindow(f.mouseWindowX, f.mouseWindowY, &roomX, &roomY);
    w.Put(static_cast<float>(roomX));
    w.Put(static_cast<float>(roomY));
    w.S32(f.keyboardStringLength);
}

// Every texture-table entry in use, then every surface (by id) with its texture.
void WriteTextureLists(Writer& w)
{
    // Both counts stand before both lists, so the two are reserved together and patched at the
    // end, once the entries are known.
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
    // Surfaces are copied out first because the walk's order is not relied on; sorting by id gives
    // the debugger a stable list between snapshots. The lambda captures nothing and gets the
    // vector through the user pointer.
    std::vector<CSurface> surfaces;
    Surface_ForEachLive(
        [](const CSurface& surface, void* list) { static_cast<std::vector<CSurface>*>(list)->push_back(surface); },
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
    // For a surface, first is its id and second stays -1; for a page entry, first is its texture
    // and second its index. A failure at any step leaves pixels null and leads to the single -1
    // below.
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
        const uint64_t bytes = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0)) *
                               4u;
        // pixelBytes is the running total of one reply, kept by the caller across its calls. One
        // 4096 by 4096 image takes exactly 64 MiB and still fits into an empty reply; after it,
        // even a 1 by 1 image is refused.
        if (first >= 0 && width > 0 && height > 0 && *pixelBytes + bytes <= kImageReplyLimit) {
            if (surface) {
                pixels = Surface_CopyToBitmap(id, 0, 0, width, height);
            } else {
                const TPageEntry* entry = TPageEntries_Get(id);
                GRTexture* texture = Texture_GetGPUTexture(entry->texture);
                // Drawing still waiting in the batch is submitted before the read, so the pixels
                // include what the game has already drawn.
                GR_FlushBatch();
                pixels = texture != nullptr ? GR_Texture_ReadPixels(texture, entry->x, entry->y, width, height)
                                            : nullptr;
            }
            // The total grows after a successful read, so an unreadable image does not use up room
            // that later ones could have.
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
    // Both ways of reading return a block that this function must free, after its bytes were
    // copied into the reply.
    MM_FREE(pixels);
}

void WriteSnapshot(Writer& w, int32_t flags)
{
    // The first word decides the layout: a running game sends just globals, container counts and
    // instances, while a held one adds memory, the frame, the console, input, textures and the
    // last error. Parts not asked for are replaced by zero counts, which keeps the order readable.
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
            // Two zeros, because the texture part opens with two counts.
            w.U32(0);
            w.U32(0);
        }
        // Sent once: the next snapshot has it only when another error came meanwhile.
        w.Text(Error_TakeLastScriptError().c_str());
    }
}

// ---- Containers -------------------------------------------------------------------------------------------

constexpr int32_t kContainerPage = 50;
// Grids of up to 400 cells, for example 20 by 20, are sent at once; a larger one has to be fetched
// column by column.
constexpr int64_t kGridCellsSentWhole = 400;

// The range header of a list, map, stack, queue or priority queue; *from and *sent say which
// entries follow.
void WriteRange(Writer& w, int32_t total, int32_t start, int32_t* from, int32_t* sent)
{
    // A negative start asks for the whole container, granted up to 50 entries; above that, sent is
    // 0 and the total tells the debugger to ask in pages. With 120 entries, start 100 sends 20,
    // and a start of 120 or more sends none.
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
    // The lock is held from lookup to last value, so the container cannot be changed or destroyed
    // by another holder of this mutex between writing its count and its entries.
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
            // The map is read by its iteration order, so entries before the page are stepped over
            // one at a time. SetContainerValue counts in the same way, which makes a position seen
            // here usable as its key.
            int32_t position = 0, written = 0;
            map->ForEach([&](const DS_MapEntry& entry) {
                if (position++ < from || written >= sent)
                    return;
                WriteValue(w, entry.key);
                WriteValue(w, entry.value);
                ++written;
            });
            // The header has already promised this number of pairs. If the walk yields fewer,
            // undefined pairs fill the gap, since a short reply would make the reader take later
            // bytes for entries.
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
            // The stack is sent from the top down: with 5 values, entry 0 is m_values[4].
            for (int32_t i = from; i < from + sent; ++i)
                WriteValue(w, stack->m_values[stack->m_count - 1 - i]);
            return;
        }
        break;
    case 3:
        if (const CDS_Queue* queue = g_DsQueues.Find(index)) {
            WriteRange(w, queue->Size(), start, &from, &sent);
            // Live queue items begin at m_start, so positions on the wire count from the front of
            // the queue and not from the array's beginning.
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
            // For grids, start is a column and not an entry. Zero columns with a valid size means
            // either that the grid is too large to send whole or that the column lies past the
            // right edge.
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
    default: break;
    }
    // Reached for an unknown kind or a container that does not exist; the marker takes the place
    // of the total, so it cannot be confused with an empty container, which sends 0.
    w.U32(0xFFFFFFFFu);
}

// Sets one value of a container from the debugger; false when the container or position does
// not exist.
bool SetContainerValue(uint32_t kind, int32_t index, uint32_t key, uint32_t row, const RValue& value)
{
    std::lock_guard<CMutex> lock(DsMutex_Get());
    switch (kind) {
    case 0:
        // The comparison is unsigned, so a key above the signed range fails it and never reaches
        // the cast.
        if (CDS_List* list = g_DsLists.Find(index); list != nullptr && key < static_cast<uint32_t>(list->GetCount())) {
            list->Replace(static_cast<int32_t>(key), &value);
            return true;
        }
        return false;
    case 1:
        if (DS_Map* map = g_DsMaps.Find(index)) {
            uint32_t position = 0;
            bool set = false;
            // The key is a position in iteration order, not the map's own key. Just the value is
            // replaced, so the order and later positions stay as the debugger last saw them.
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
        // Here key is the column and row the row; the other kinds ignore row.
        if (DS_Grid* grid = g_DsGrids.Find(index);
            grid != nullptr && grid->Inside(static_cast<int32_t>(key), static_cast<int32_t>(row))) {
            grid->SetCell(static_cast<int32_t>(key), static_cast<int32_t>(row), &value);
            return true;
        }
        return false;
    default: return false;
    }
}

// The depth of the call chain of running bytecode: every run and every frame in it.
int32_t CallDepth(const VMContext* c)
{
    int32_t depth = 0;
    // A run with depth 0 still counts as one, for the code it executes: an inner run at depth 0
    // inside an outer one at depth 2 gives 1 + 3 = 4.
    for (const VMContext* run = c; run != nullptr; run = run->outer)
        depth += run->depth + 1;
    return depth;
}

// ---- Code from the debugger ------------------------------------------------------------------------------

// Reads compiled code (watch or breakpoint condition) and patches its variable and function
// references; false when any part does not fit the code or names nothing known.
bool PatchWord(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t keepMask, uint32_t value)
{
    // The offset is that of the instruction word, and the operand patched is the word after it, so
    // eight bytes must remain. Testing offset against the size first keeps the unsigned
    // subtraction from wrapping.
    if (offset > bytes.size() || bytes.size() - offset < 8)
        return false;
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset + 4, 4);
    // Bits set in keepMask survive and the rest come from value. With the variable mask
    // ~0x07FFFFFF, a word 0xA0000005 and id 0x186A5 give 0xA00186A5; a mask of 0 replaces the
    // whole word.
    word = (word & keepMask) | (value & ~keepMask);
    std::memcpy(bytes.data() + offset + 4, &word, 4);
    return true;
}

bool ReadDebuggerCode(Reader& r, DebuggerCode* code)
{
    // The packet is read strictly in order: name, code, variables, functions, strings, marks. On
    // false, code may be partly filled or patched and must not be run.
    code->name = r.Text();
    const uint32_t size = r.U32();
    code->bytes = r.Bytes(size);
    // Code is made of 32-bit words, so an empty block or a size that is not a multiple of 4 is
    // refused.
    if (!r.ok || size == 0 || (size & 3) != 0)
        return false;
    bool known = true;
    // Local names are those of the code stopped at (none while the game runs).
    const char* running = s_breakContext != nullptr && s_breakContext->code != nullptr ? s_breakContext->code->m_name
                                                                                       : nullptr;
    const uint32_t variables = r.U32();
    // Checking the count against the bytes left stops a huge number from driving a long loop.
    // Eight bytes is a lower bound for a record: a text length and a use count.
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
            // An unknown name does not end the reading, it just makes the final result false, so
            // the remaining parts are still parsed. A patch that falls outside the code ends it at
            // once.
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
        // The lookup stands on the left of the && so it runs even after an earlier name was
        // unknown; reversed, id would stay -1 for functions that do exist.
        known = Function_Find(name.c_str(), &id) && known;
        for (uint32_t u = 0; u < uses; ++u) {
            const uint32_t offset = r.U32();
            if (r.ok && id >= 0 && !PatchWord(code->bytes, offset, 0, static_cast<uint32_t>(id)))
                return false;
        }
    }
    const uint32_t strings = r.U32();
    // Five bytes is the shortest text: a four-byte length and the final zero.
    if (!r.Count(strings, 5))
        return false;
    for (uint32_t i = 0; i < strings; ++i)
        code->strings.push_back(r.Text());
    const uint32_t marks = r.U32();
    if (!r.Count(marks, 4))
        return false;
    for (uint32_t m = 0; m < marks; ++m) {
        const uint32_t offset = r.U32();
        // A mark's offset points just past the word it replaces, so it must be at least 4 and may
        // equal the code size, which then names the last word.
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
    // With nothing stopped, self, other and locals all start as null, and the room's first active
    // instance takes over as both self and other below.
    CInstance* self = s_breakContext != nullptr ? s_breakContext->self : nullptr;
    CInstance* other = s_breakContext != nullptr ? s_breakContext->other : nullptr;
    // The stopped code's local variables are the watch's: its local names read them.
    ZVObjectBase* locals = s_breakContext != nullptr ? s_breakContext->locals : nullptr;
    ZVObjectBase* arguments = nullptr;
    // This applies just to games with the object model flag, where slot 0 of the locals may hold
    // an arguments object. It is handed to the run so that evaluating a watch does not replace it.
    if (locals != nullptr && (g_GameHeader.flags & kHeaderFlagObjectModel) != 0) {
        // The run puts its arguments object in the locals' variable 0: it stays the stopped code's.
        const RValue* cell = locals->FindOwnCell(0);
        if (cell != nullptr && cell->Kind() == VALUE_OBJECT)
            arguments = cell->obj;
    }
    if (self == nullptr && g_CurrentRoom != nullptr)
        self = other = g_CurrentRoom->m_active.head;
    // A room without instances, or no room at all, leaves nothing to run the code on.
    if (self == nullptr)
        return false;
    CCode code(0x7FFFFFFF, 0);
    code.m_name = "watch";
    auto* buffer = new VMBuffer();
    buffer->size = static_cast<int32_t>(source.bytes.size());
    buffer->code = static_cast<uint8_t*>(MM_ALLOC(source.bytes.size(), false));
    // The buffer is not yet attached to the code object, so this path deletes it itself.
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
    // These are pointers into source.strings, not copies, so source and this vector must outlive
    // the run; the override is taken off again before the function returns.
    std::vector<const char*> strings;
    for (const std::string& text : source.strings)
        strings.push_back(text.c_str());
    VM_SetStringTableOverride(strings.data(), static_cast<uint32_t>(strings.size()));
    // Step mode and error flag belong to the stopped game. Both are saved here and put back after
    // the run, so a watch that fails does not make the game look failed and a step in progress
    // keeps its mode.
    const int32_t savedStep = s_stepMode;
    const bool savedError = g_ErrorHappened;
    s_evaluating = true;
    // Cleared before the run so that the test after it reflects this code alone and not an error
    // the game already had.
    g_ErrorHappened = false;
    bool ok = false;
    {
        // The capture scope covers just the run itself and ends at the closing brace, before the
        // saved state is restored.
        ErrorCaptureScope capture;
        ok = VM_ExecuteCode(&code, self, other, result, locals, 0, nullptr, 0, arguments) && !g_ErrorHappened;
    }
    s_evaluating = false;
    g_ErrorHappened = savedError;
    s_stepMode = savedStep;
    // The table must go back to the game's own strings before strings is destroyed, or later
    // lookups would follow dead pointers.
    VM_SetStringTableOverride(nullptr, 0);
    return ok;
}

} // namespace debug_link
