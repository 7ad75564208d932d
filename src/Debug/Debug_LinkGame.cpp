// The debugger link's description of the game: code, objects, scripts, names, creation code, timelines.

#include "Debug/Debug_Link.h"
#include "Debug/Debug_LinkInternal.h"

#include <algorithm>
#include <cstdint>

#include "Base/Console.h"
#include "Code/Code_Block.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Instance/ObjectDef.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Support/Support_Text.h"
#include "TimeLine/TimeLine_Main.h"

namespace debug_link {

// A code block as the description names it: u32 index, u64 handle.
void WriteCodeReference(Writer& w, const CCode* code)
{
    // The index alone would do for display, but the handle is what a position is built from. Block
    // 4 goes out as 4, then 0x0000000500000000. The code pointer is used unchecked, so callers
    // test it for null first.
    w.U32(static_cast<uint32_t>(code->m_index));
    w.U64(Debug_CodeHandle(code->m_index));
}

// OBJ_: per object its index, flags (solid, visible, persistent), sprite, mask, depth, parent and
// name, then per event type 0 to 14 the object's own events in sub-number order.
void WriteObjectSection(Writer& w)
{
    w.U32(0x4F424A5Fu);
    // Empty slots are skipped below, so the number of objects is known only after the loop. The
    // count's place is held here and filled by Patch at the end; the same pattern serves the other
    // lists that can skip entries.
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
        // The map's key packs both event numbers: type in the high 32 bits, sub-number in the low.
        // Key 0x0000000200000005 is type 2, sub-number 5. The cursor carries the walk's place from
        // one call to the next, so it must outlive the loop.
        while (auto* entry = object->m_events.NextEntry(&cursor, &key)) {
            const CEvent* event = entry->value;
            // An event whose owner is another object is left out here; the parent index written
            // above lets the reader follow the chain instead.
            if (event != nullptr && event->m_owner == index && event->m_code != nullptr)
                events.push_back(
                    {static_cast<int32_t>(key >> 32), static_cast<int32_t>(key & 0xFFFFFFFF), event->m_code});
        }
        // The map's walk order is not relied on. Sorting by type, then sub-number, gives the order
        // the packet promises.
        std::sort(events.begin(), events.end(), [](const OwnEvent& a, const OwnEvent& b) {
            return a.type != b.type ? a.type < b.type : a.subNumber < b.subNumber;
        });
        // The type number itself is never written: the reader knows it from the position of the
        // list. A type without events must therefore still send its count of 0, and events of a
        // type above 14 are left out.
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
        // The script has already been counted, so the marker stands as its whole entry. The reader
        // must go straight to the next script after it, as neither handles nor a name follow.
        if (code == nullptr) {
            w.U32(0xFFFFFFFFu);
            continue;
        }
        // Clearing the top bit keeps a real index from ever reading as the 0xFFFFFFFF marker.
        w.U32(static_cast<uint32_t>(code->m_index) & 0x7FFFFFFFu);
        const uint64_t start = Debug_CodeHandle(code->m_index);
        w.U64(start);
        // The byte offset lives in the handle's low 32 bits, so adding the size gives the position
        // just past the last byte. Block 4 with 96 bytes runs from 0x500000000 to 0x500000060.
        // Without bytecode, start and end are equal.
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
        // A missing entry still sends an empty name, which keeps each name's position equal to its
        // index and the count written above correct.
        w.Text(entry != nullptr ? entry->name : "");
    }
    const size_t globalsAt = w.Reserve();
    uint32_t globals = 0;
    for (int32_t i = 0; i < Variable_GetGlobalCount(); ++i) {
        const char* name = Variable_GetGlobalName(i);
        if (name == nullptr)
            continue;
        // Nameless globals are skipped, so position says nothing here and each name carries its
        // own id.
        w.U32(static_cast<uint32_t>(kVariableUserBase + i));
        w.Text(name);
        ++globals;
    }
    w.Patch(globalsAt, globals);
    const int32_t names = Variable_GetNameCount();
    w.U32(static_cast<uint32_t>(names));
    for (int32_t i = 0; i < names; ++i) {
        const char* name = Variable_GetNameAt(i);
        // The temporary string lives until the call to Text returns, so the pointer from c_str
        // stays valid for it. A null name becomes an empty one to keep the table's positions.
        w.Text(std::string(name != nullptr ? name : "").substr(0, 255).c_str());
    }
}

// CCOD: per room its name, its creation code and its instances' creation codes (index, handle,
// the instance's object name and its id).
void WriteCreationCodeSection(Writer& w)
{
    w.U32(0x43434F44u);
    const int32_t rooms = Room_GetCount();
    // This count can go out at once because every index writes an entry, even when no room is
    // found: a name, the no-code marker and an instance count of 0.
    w.U32(static_cast<uint32_t>(rooms));
    for (int32_t index = 0; index < rooms; ++index) {
        const CRoom* room = Room_GetByIndex(index);
        w.Text(room != nullptr ? room->m_name : Room_GetName(index));
        // The marker takes the place of the index and no handle follows it, so the reader must
        // test the index before reading on.
        if (room != nullptr && room->m_creationCode != nullptr)
            WriteCodeReference(w, room->m_creationCode);
        else
            w.U32(0xFFFFFFFFu);
        const size_t countAt = w.Reserve();
        uint32_t count = 0;
        for (int32_t i = 0; room != nullptr && i < room->m_storedInstanceCount; ++i) {
            const RoomInstanceRecord& record = room->m_storedInstances[i];
            // A negative index means no creation code and is never looked up.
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
        // The name is written before the timeline is looked up, so a missing one still gives a
        // full entry with 0 moments.
        w.Text(TimeLine_GetName(index));
        const CTimeLine* timeline = TimeLine_FindByIndex(index);
        const size_t countAt = w.Reserve();
        uint32_t count = 0;
        for (int32_t m = 0; timeline != nullptr && m < timeline->GetMomentCount(); ++m) {
            const CTimeLine::Entry entry = timeline->GetMomentEntry(m);
            const CCode* code = nullptr;
            // An entry is one word holding either a tagged script index or a pointer to an event.
            // The tag must be tested first, since a tagged value is no address. The shift drops
            // the low bit: a tagged 15 names script 7.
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

// Sections follow one another with no length written here, so a reader cannot skip one it does not
// know. Any change to a field or to the order of the calls must be matched on the debugger's side.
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
    // The count sent is that of the blocks actually walked, so it agrees with the entries;
    // codeCount serves only the console line.
    w.Patch(countAt, written);
    g_DebugConsole->Output("%d code buffers added (%d)\n", codeCount, codeCount);
    WriteObjectSection(w);
    WriteScriptSection(w);
    WriteNameSection(w);
    WriteCreationCodeSection(w);
    WriteTimelineSection(w);
}

} // namespace debug_link
