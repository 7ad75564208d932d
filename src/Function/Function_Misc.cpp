// The event, alarm, game-speed, collector, debug and extension built-ins.

#include "Code/Code_Library.h"
#include "Function/Function_Misc.h"

#include "Debug/Debug_Link.h"
#include "Function/Function_Library.h"

#include "Function/Function_Window.h"

#include <cmath>
#include <cstring>

#include "Base/Console.h"
#include "Sound/Audio_Main.h"
#include "Buffer/Buffer_Manager.h"
#include "Base/IniFile.h"
#include "Code/Array.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/Object_Kinds.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Surface.h"
#include "Image/Gif_Writer.h"
#include "Instance/Instance.h"
#include "Motion/Motion_Grid.h"
#include "Object/Object_Events.h"
#include "Particle/Particle_Main.h"
#include "Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_Clock.h"
#include "Code/DsContainers.h"
#include "TimeLine/TimeLine_Main.h"

// Implements the script built-ins that run events on the calling instance, read and set its
// alarms, change the frame rate, steer the garbage collector, print debug text and read extension
// options. Function_Misc_Register ties the script names to the handlers; a handler turns its
// arguments into plain values, checks them and passes the work to the subsystem that owns the
// state. Debug commands go through DebugEvent_Run, which flips shared switches such as the two
// defined here or prints resource counts. Debug messages go through DebugMessage_Output, which
// feeds both the output console and the debug link.
bool g_VMTrace = false;
// Turned on by a debug command in DebugEvent_Run; the command table has no entry that turns it off
// again.
bool g_BreakOnError = false;

namespace {

// Stores over the result without freeing what it held. The handlers here that call it twice store
// a real default first and a real answer second, so nothing counted is lost between the two. A
// handler that may already have put a string, array or struct there must call RValue_Free first.
inline void SetReal(RValue* result, double x) { *result = RValue_MakeReal(x); }

// ---- Events -------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_EventInherited)
{
    (void)result;
    (void)argc;
    (void)args;
    // The instance is resolved first and may come back null, in which case no event runs. The same
    // guard stands in the other event and alarm handlers.
    if (CInstance* instance = Instance_RequireSelf(self))
        Event_CallInherited(instance, other);
}

LIBRARY_BUILTIN(F_EventPerform)
{
    (void)result;
    LIBRARY_NEED(2);
    const int32_t type = Arg_ToInt32(args, 0);
    const int32_t number = Arg_ToInt32(args, 1);
    if (CInstance* instance = Instance_RequireSelf(self))
        Event_PerformForInstance(instance, other, type, number);
}

LIBRARY_BUILTIN(F_EventUser)
{
    (void)result;
    LIBRARY_NEED(1);
    const int32_t n = Arg_ToInt32(args, 0);
    // User events share the EVENT_OTHER type with other events and start at number 10 there:
    // event_user(0) runs number 10 and event_user(3) runs number 13.
    if (CInstance* instance = Instance_RequireSelf(self))
        Event_PerformForInstance(instance, other, EVENT_OTHER, n + 10);
}

LIBRARY_BUILTIN(F_EventPerformObject)
{
    (void)result;
    LIBRARY_NEED(3);
    const int32_t object = Arg_ToInt32(args, 0);
    const int32_t type = Arg_ToInt32(args, 1);
    const int32_t number = Arg_ToInt32(args, 2);
    // Unlike event_perform, the caller names the object whose event is to run, while the event
    // still runs on the current instance. The object index goes on as given, through
    // Event_PerformChecked.
    if (CInstance* instance = Instance_RequireSelf(self))
        Event_PerformChecked(instance, other, object, type, number);
}

// ---- Alarms -------------------------------------------------------------------------------------

inline bool IsAlarmIndex(int32_t n) { return n >= 0 && n < kInstanceAlarmCount; }

LIBRARY_BUILTIN(F_AlarmSet)
{
    (void)result;
    (void)other;
    LIBRARY_NEED(2);
    const int32_t n = Arg_ToInt32(args, 0);
    const int32_t steps = Arg_ToInt32(args, 1);
    CInstance* instance = Instance_RequireSelf(self);
    // The index is tested before the instance is touched, so a number outside 0 to
    // kInstanceAlarmCount - 1 is ignored without an error.
    if (instance != nullptr && IsAlarmIndex(n))
        instance->SetAlarm(n, steps);
}

LIBRARY_BUILTIN(F_AlarmGet)
{
    (void)other;
    // The -1 is stored before any check can end the call, so an unusable index or a missing
    // instance reads as -1.
    SetReal(result, -1.0);
    LIBRARY_NEED(1);
    const int32_t n = Arg_ToInt32(args, 0);
    CInstance* instance = Instance_RequireSelf(self);
    if (instance != nullptr && IsAlarmIndex(n))
        SetReal(result, instance->GetAlarm(n));
}

// ---- Game speed ---------------------------------------------------------------------------------

constexpr double kMicrosecondsPerSecond = 1000000.0;

LIBRARY_BUILTIN(F_GameGetSpeed)
{
    (void)self;
    (void)other;
    SetReal(result, 0.0);
    LIBRARY_NEED(1);
    const int32_t type = Arg_ToInt32(args, 0);
    // Written as a negated comparison so that a NaN target is turned away together with zero and
    // negative ones; the result then stays 0.
    if (!(g_GameClock.GetTargetFps() > 0.0))
        return;
    const double fps = g_GameClock.GetFps();
    // Type 0 gives frames per second, any other type the length of a frame in microseconds. At 50
    // frames per second the answers are 50 and 1000000 / 50 = 20000.
    SetReal(result, type == 0 ? fps : kMicrosecondsPerSecond / fps);
}

LIBRARY_BUILTIN(F_GameSetSpeed)
{
    (void)self;
    (void)other;
    (void)result;
    LIBRARY_NEED(2);
    const double value = Arg_ToReal(args, 0);
    const int32_t type = Arg_ToInt32(args, 1);
    // The order of the tests matters. Negative infinity is caught here and reported as an error,
    // while NaN compares false and falls through to the finite test, which ignores it silently.
    if (value < 0.0) {
        Runtime_ReportError("game_set_speed() - game time can't run backwards");
        return;
    }
    // NaN and infinity name no frame rate; the clock keeps its own.
    if (!std::isfinite(value))
        return;
    // Zero is handled before the type is looked at, since the microsecond form below would divide
    // by it. Its meaning is therefore the same for both types.
    if (value == 0.0) {
        g_GameClock.SetFps(0.0);
        return;
    }
    // Type 0 takes the value as frames per second. Type 1 takes it as microseconds per frame, so
    // 20000 becomes 1000000 / 20000 = 50 frames per second. Any other type leaves the clock as it
    // is.
    if (type == 0)
        g_GameClock.SetFps(value);
    else if (type == 1)
        g_GameClock.SetFps(kMicrosecondsPerSecond / value);
}

// ---- Collector ----------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_GCCollect)
{
    (void)result;
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    // Goes through the request call of the collector; the handler itself does no marking or
    // freeing and gives the script no result.
    GC_RequestCollect();
}

LIBRARY_BUILTIN(F_GCEnable)
{
    (void)result;
    (void)self;
    (void)other;
    if (Builtin_HasArguments(argc, 1))
        GC_Enable(Arg_ToBool(args, 0));
}

LIBRARY_BUILTIN(F_GCIsEnabled)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    SetReal(result, GC_IsEnabled() ? 1.0 : 0.0);
}

LIBRARY_BUILTIN(F_GCTargetFrameTime)
{
    (void)result;
    (void)self;
    (void)other;
    LIBRARY_NEED(1);
    const int64_t microseconds = Arg_ToInt64(args, 0);
    // A negative budget is raised to 0 before it reaches the collector, so
    // gc_target_frame_time(-5) has the same effect as passing 0.
    GC_SetMarkTimeBudget(microseconds < 0 ? 0 : microseconds);
}

LIBRARY_BUILTIN(F_GCGetTargetFrameTime)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    *result = RValue_MakeInt64(GC_GetMarkTimeBudget());
}

LIBRARY_BUILTIN(F_GCGetStats)
{
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    GCStats stats{};
    // The structure is zeroed before the call, so a field that GC_GetStats does not write reads as
    // 0 and not as stack garbage.
    GC_GetStats(&stats);
    // The figures of a collection belong to a step that finished one.
    const bool finished = !GC_IsCollectionInProgress() && stats.generationCollected >= 0 &&
                          stats.generationCollected < kGCGenerationCount;

    // The table is counted before the result struct and its array are made, so these two new
    // objects are not part of the figures. Empty slots and objects with a generation outside the
    // range are left out, which also keeps the index into perGeneration within bounds.
    int32_t perGeneration[kGCGenerationCount] = {};
    const int32_t capacity = GC_TableCapacity();
    for (int32_t i = 0; i < capacity; ++i) {
        const ZVObjectBase* object = GC_ObjectAt(i);
        if (object != nullptr && object->m_generation >= 0 && object->m_generation < kGCGenerationCount)
            ++perGeneration[object->m_generation];
    }

    RValue_Free(result);
    ZVObjectBase* object = RValue_SetNewStruct(result);
    result->flags = 0;
    if (object == nullptr)
        return;
    ObjectModel_InitPlainObject(result);
    GCContextScope context(object);
    const uint32_t flags = PROPERTY_ENUMERABLE | PROPERTY_CONFIGURABLE | PROPERTY_WRITABLE;
    // The three figures guarded by finished read 0 while a collection is running or when no valid
    // generation was collected. The collection time, the frame and the generation below are
    // reported as they stand, so a script can see a generation next to zeroed counts.
    object->AddReal("objects_touched", finished ? stats.objectsTouched : 0, flags);
    object->AddReal("objects_collected", finished ? stats.objectsCollected : 0, flags);
    object->AddReal("traversal_time", finished ? static_cast<double>(stats.traversalTime) : 0.0, flags);
    object->AddReal("collection_time", static_cast<double>(static_cast<uint64_t>(GC_ThreadLastPassTime())), flags);
    object->AddReal("gc_frame", stats.gcFrame, flags);
    object->AddReal("generation_collected", stats.generationCollected, flags);
    object->AddReal("num_generations", kGCGenerationCount, flags);

    // When no array can be made the struct is still returned, just without
    // num_objects_in_generation.
    RefDynamicArrayOfRValue* array = Array_New();
    if (array == nullptr)
        return;
    RValue arrayValue;
    arrayValue.arr = array;
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    // The local value holds a reference of its own from here until RValue_Free at the end of the
    // function. That keeps the array alive while it is filled and added to the struct; the two
    // calls must stay paired.
    Array_AddRef(array);
    if (Array_Resize(array, kGCGenerationCount)) {
        for (int32_t g = 0; g < kGCGenerationCount; ++g) {
            // Whatever the resize left in the slot is released before the count is stored over it.
            RValue_Free(&array->elements[g]);
            array->elements[g] = RValue_MakeReal(perGeneration[g]);
        }
    }
    object->AddRValue("num_objects_in_generation", &arrayValue, flags);
    RValue_Free(&arrayValue);
}

// ---- Debug --------------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ShowDebugMessage)
{
    (void)result;
    (void)self;
    (void)other;
    if (Builtin_HasArguments(argc, 1))
        DebugMessage_Output(&args[0]);
}

// Runs one debug command by comparing the start of the text with a table and acting on the first
// match. Only the first `compared` bytes count, so trailing text is tolerated, and for DumpMemory
// the six bytes "DumpMe" are enough. A new entry must not begin with the compared bytes of an
// earlier one, or the earlier one would win.
void DebugEvent_Run(const char* text)
{
    struct Command
    {
        const char* name;
        size_t compared;
        int32_t action;
    };
    static constexpr Command kCommands[] = {
        {"DumpMemory", 6, 0},      {"VMTraceOn", 9, 1},        {"VMTraceOff", 10, 2},       {"VMBadRefsIgnore", 15, 3},
        {"VMBadRefsCrash", 14, 4}, {"MultithreadGCOn", 15, 5}, {"MultithreadGCOff", 15, 6}, {"OutputDebugOn", 13, 7},
        {"OutputDebugOff", 14, 8}, {"BreakOnError", 12, 9},    {"ResourceCounts", 14, 10},
    };
    // Logged before the lookup, so a text that matches no command still leaves its trace. The "%s"
    // format keeps percent signs in the text from being read as conversions.
    MemoryManager_LogEvent("%s", text);
    for (const Command& command : kCommands) {
        if (std::strncmp(text, command.name, command.compared) != 0)
            continue;
        switch (command.action) {
        case 0: MemoryManager_DumpTotal(); break;
        case 1: g_VMTrace = true; break;
        case 2: g_VMTrace = false; break;
        case 3: g_VMRelaxedReferences = true; break;
        case 4: g_VMRelaxedReferences = false; break;
        case 5: g_GCMultithreadRequested = true; break;
        case 6: g_GCMultithreadRequested = false; break;
        case 7: Console_SetOutputDebugString(true); break;
        case 8: Console_SetOutputDebugString(false); break;
        case 9: g_BreakOnError = true; break;
        // Reached by action 10 alone, since 0 to 9 have cases of their own. A new action without a
        // case would print the resource counts.
        default: {
            // Existing entries of each table, in this order.
            auto live = [](int32_t count, bool (*exists)(int32_t)) {
                // Asks about each index below count, so gaps left by deleted entries are not
                // counted: of 5 slots with 2 empty ones it returns 3.
                int32_t n = 0;
                for (int32_t i = 0; i < count; ++i)
                    n += exists(i) ? 1 : 0;
                return n;
            };
            g_DebugConsole->Output("Resource Counts\n");
            g_DebugConsole->Output("DS Lists: %d\n", DsList_CountLive());
            g_DebugConsole->Output("DS Maps: %d\n", DsMap_CountLive());
            g_DebugConsole->Output("DS Queues: %d\n", DsQueue_CountLive());
            g_DebugConsole->Output("DS Grids: %d\n", DsGrid_CountLive());
            g_DebugConsole->Output("DS Priority: %d\n", DsPriority_CountLive());
            g_DebugConsole->Output("DS Stacks: %d\n", DsStack_CountLive());
            g_DebugConsole->Output("MP Grids: %d\n", MPGrid_Count());
            // The instance line is left out when no room is current, because the number is read
            // from the room itself.
            if (g_CurrentRoom != nullptr)
                g_DebugConsole->Output("Instances: %d\n", g_CurrentRoom->m_active.count);
            g_DebugConsole->Output("Sprites: %d\n", live(Sprite_GetCount(), Sprite_Exists));
            g_DebugConsole->Output("Surfaces: %d\n", Surface_CountLive());
            g_DebugConsole->Output("Paths: %d\n", Path_CountExisting());
            g_DebugConsole->Output("Buffers: %d\n", Buffer_CountLive());
            // The lambda gives Font_Exists the plain bool(int32_t) form that the helper takes; a
            // lambda without captures converts to such a function pointer.
            g_DebugConsole->Output("Fonts: %d\n", live(Font_GetCount(), [](int32_t i) { return Font_Exists(i); }));
            g_DebugConsole->Output("Rooms: %d\n", live(Room_GetCount(), Room_Exists));
            g_DebugConsole->Output("Timelines: %d\n", live(TimeLine_GetCount(), TimeLine_Exists));
            g_DebugConsole->Output("Audio Emitters: %d\n", Audio_CountEmitters());
            g_DebugConsole->Output("Particle Systems: %d\n", ParticleSystem_Count());
            g_DebugConsole->Output("Particle Types: %d\n", ParticleType_Count());
            g_DebugConsole->Output("Particle Emitters: %d\n", g_ParticleEmitterCount);
            break;
        }
        }
        return;
    }
}

LIBRARY_BUILTIN(F_DebugEvent)
{
    (void)result;
    (void)self;
    (void)other;
    if (Builtin_HasArguments(argc, 1))
        DebugEvent_Run(Arg_ToString(args, 0));
}

// ---- Extensions ---------------------------------------------------------------------------------

LIBRARY_BUILTIN(F_ExtensionGetString)
{
    (void)self;
    (void)other;
    // Called with a different number of arguments, the built-in reports an error and leaves the
    // result untouched.
    if (argc != 2) {
        Runtime_ReportError("extension_get_string() - should be passed two parameters");
        return;
    }
    // Both texts are copied: the second read may reuse the scratch area of the first.
    char* extension = String_Duplicate(Arg_ToString(args, 0));
    char* option = String_Duplicate(Arg_ToString(args, 1));
    const IniFile* options = g_DataFile.optionsIni;
    // A missing options file, a missing section and a failed copy all end in the same error. Both
    // copies belong to this function and are released on this path as well as on the normal one.
    if (extension == nullptr || option == nullptr || options == nullptr || options->FindSection(extension) == nullptr) {
        MM_FREE(extension);
        MM_FREE(option);
        Runtime_ReportError("extension_get_string() - Extension not found, extension name not listed with options");
        return;
    }
    RValue_Free(result);
    RValue_InitString(result, options->ReadString(extension, option, "<none>"));
    MM_FREE(extension);
    MM_FREE(option);
}

} // namespace

// Takes the text of a string value directly and renders any other kind into a heap buffer. A
// string whose text pointer is null prints as an empty line. If the buffer cannot be allocated the
// message is dropped for both the console and the debug link.
void DebugMessage_Output(const RValue* value)
{
    char* buffer = nullptr;
    const char* text = "";
    if (value->Kind() == VALUE_STRING) {
        const char* own = RValue_GetStringText(value);
        text = own != nullptr ? own : "";
    } else {
        size_t capacity = 256;
        buffer = static_cast<char*>(MM_ALLOC(capacity, false));
        if (buffer == nullptr)
            return;
        buffer[0] = '\0';
        char* cursor = buffer;
        // The call gets the addresses of the buffer and its capacity, so it can move to a larger
        // block. For that reason the text pointer is read from buffer afterwards, and the same
        // variable is freed at the end.
        RValue_AppendAsText(&cursor, &buffer, &capacity, value);
        text = buffer;
    }

    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(kDebugMessageSplitLength)) {
        // Subtracting 1 keeps the last piece from being empty. A length of 1025 gives 1024 / 1023
        // = 1 full piece and a rest of 2 bytes; 2046 gives 1 full piece and a rest of 1023. A text
        // of exactly 1024 bytes is not split at all.
        const size_t pieces = (length - 1) / kDebugMessagePiece;
        char piece[kDebugMessagePiece + 1];
        for (size_t i = 0; i < pieces; ++i) {
            std::memcpy(piece, text + i * kDebugMessagePiece, kDebugMessagePiece);
            // memcpy brings no terminator along, and the array has one extra byte for it. The
            // pieces carry no line feed, so on the console they join into one line.
            piece[kDebugMessagePiece] = '\0';
            g_OutputConsole->Output("%s", piece);
        }
        g_OutputConsole->Output("%s\n", text + pieces * kDebugMessagePiece);
    } else {
        g_OutputConsole->Output("%s\n", text);
    }
    // The debug link gets the whole text in one call, whatever was split for the console. It still
    // points into buffer, so the buffer is freed after this.
    Debug_AddEventMessage(1, "%s", text);
    if (buffer != nullptr)
        MM_FREE(buffer);
}

// Reads the game's flags once and lets them decide on whole groups: the external-call built-ins
// are left out when the steam flag is set, the GIF and collector ones are added when version2 is
// set. Calls that register the built-ins of other subsystems stand between the single entries, so
// moving a line changes the registration order.
void Function_Misc_Register()
{
    const BuiltinConstantFlags flags = Constant_GameFlags();
    Function_Add("event_inherited", F_EventInherited, 0, 1);
    Function_Add("event_perform", F_EventPerform, 2, 1);
    Function_Add("event_user", F_EventUser, 1, 1);
    Function_Add("event_perform_object", F_EventPerformObject, 3, 1);
    if (!flags.steam)
        External_RegisterBuiltins();
    Function_Add("window_handle", F_WindowHandle, 0, 1);
    Function_Add("window_device", F_WindowDevice, 0, 1);
    Function_Add("show_debug_message", F_ShowDebugMessage, 1, 1);
    DebugOverlay_RegisterBuiltin();
    Function_Add("debug_event", F_DebugEvent, 1, 1);
    Debug_RegisterBuiltins();
    if (flags.version2)
        Gif_RegisterBuiltins();
    Function_Add("alarm_set", F_AlarmSet, 2, 1);
    Function_Add("alarm_get", F_AlarmGet, 1, 1);
    Variable_RegisterBuiltins();
    if (flags.version2) {
        Function_Add("gc_collect", F_GCCollect, 0, 1);
        Function_Add("gc_enable", F_GCEnable, 1, 1);
        Function_Add("gc_is_enabled", F_GCIsEnabled, 0, 1);
        Function_Add("gc_get_stats", F_GCGetStats, 0, 1);
        Function_Add("gc_target_frame_time", F_GCTargetFrameTime, 1, 1);
        Function_Add("gc_get_target_frame_time", F_GCGetTargetFrameTime, 1, 1);
    }
    Function_Add("clipboard_has_text", F_ClipboardHasText, 0, 1);
    Function_Add("clipboard_set_text", F_ClipboardSetText, 1, 1);
    Function_Add("clipboard_get_text", F_ClipboardGetText, 0, 1);
    Date_RegisterBuiltins();
    Function_Add("game_set_speed", F_GameSetSpeed, 2, 1);
    Function_Add("game_get_speed", F_GameGetSpeed, 2, 1);
    Function_Add("extension_get_string", F_ExtensionGetString, 2, 1);
}
