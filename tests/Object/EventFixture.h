#pragma once
// Shared set-up of the object, dispatch and timeline tests: a data file built by the test
// writer and loaded chunk by chunk, a compiled code table of small native functions that log
// what they saw, a current room, and instances in it.

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Block.h"
#include "Code/ObjectTestSupport.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Room/Room_Main.h"
#include "support/DataFileWriter.h"

// A built file and where one chunk's body lies in it.
struct BuiltChunk
{
    std::vector<uint8_t> image;
    uint32_t body = 0;
    uint32_t length = 0;

    void Poke(size_t bodyPosition, uint32_t value) { std::memcpy(image.data() + body + bodyPosition, &value, 4); }
    const uint8_t* Body() const { return image.data() + body; }
    uint32_t Size() const { return static_cast<uint32_t>(image.size()); }
};

inline BuiltChunk BuildOnly(const CDataFileWriter& writer)
{
    BuiltChunk built;
    built.image = writer.Build();
    built.body = writer.ChunkOffsets().at(0) + 8;
    std::memcpy(&built.length, built.image.data() + built.body - 4, 4);
    return built;
}

// What one run of event code saw.
struct EventCall
{
    int32_t code;
    CInstance* self;
    CInstance* other;
    int32_t type;
    int32_t number;
    int32_t object;
    int32_t depth;
};

class EventTest : public ObjectTest
{
protected:
    static constexpr int32_t kCodeCount = 16;

    void SetUp() override
    {
        ObjectTest::SetUp();
        s_calls.clear();
        s_hook = nullptr;
        static CompiledCodeEntry table[kCodeCount];
        static char names[kCodeCount][32];
        for (int32_t i = 0; i < kCodeCount; ++i) {
            std::snprintf(names[i], sizeof names[i], "kzl_test_code_%d", i);
            table[i] = {names[i], kFunctions[i], nullptr};
        }
        Code_SetCompiledTable(table, kCodeCount);
        m_room = new CRoom();
        g_CurrentRoom = m_room;
        g_RoomChangeCode = kRoomChangeNone;
        g_ErrorHappened = false;
    }

    void TearDown() override
    {
        delete m_room;
        g_CurrentRoom = nullptr;
        ObjectTest::TearDown();
        Object_FreeAll();
        ObjectLists_Free();
        Code_SetCompiledTable(nullptr, 0);
        g_RoomChangeCode = kRoomChangeNone;
        g_ErrorHappened = false;
        g_EventDepth = 0;
        s_hook = nullptr;
    }

    CInstance* NewInstance(int32_t objectIndex, int32_t id)
    {
        auto* instance = new CInstance(0, 0, id, objectIndex);
        m_room->m_active.Append(instance);
        return instance;
    }

    // Adds an event to an object's map as the OBJT reader does.
    static void AddEvent(int32_t object, int32_t type, int32_t sub, int32_t code)
    {
        Object_GetByIndex(object)->m_events.Insert(EventMap_Key(type, sub), Event_New(object, code));
    }

    std::vector<int32_t> Codes() const
    {
        std::vector<int32_t> codes;
        for (const EventCall& call : s_calls)
            codes.push_back(call.code);
        return codes;
    }

    // Runs inside every logged code after the call is recorded (may be null).
    static inline void (*s_hook)(int32_t code, CInstance* self, CInstance* other) = nullptr;
    static inline std::vector<EventCall> s_calls;
    CRoom* m_room = nullptr;

private:
    template <int32_t N>
    static RValue* Logged(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
    {
        s_calls.push_back({N, self, other, g_EventType, g_EventNumber, g_EventObject, g_EventDepth});
        if (s_hook != nullptr)
            s_hook(N, self, other);
        return result;
    }
    static constexpr CompiledFunction kFunctions[kCodeCount] = {
        Logged<0>, Logged<1>, Logged<2>,  Logged<3>,  Logged<4>,  Logged<5>,  Logged<6>,  Logged<7>,
        Logged<8>, Logged<9>, Logged<10>, Logged<11>, Logged<12>, Logged<13>, Logged<14>, Logged<15>};
};
