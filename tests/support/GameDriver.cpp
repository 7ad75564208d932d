/*
 * Runs a game image held in memory through the engine's own loading and stepping, with C++
 * callbacks in place of the game's code. The constructor fills a code table whose entries lead
 * back to the current driver's RunCode, which records the call and then runs the body given to On.
 * Start hands that table to the engine and loads the image; Step then advances the driver's clock
 * and runs frames. Most of the state behind this is global, so only one driver may exist at a
 * time, and its destructor clears up for the next.
 */
#include "support/GameDriver.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "Base/Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Block.h"
#include "Code/Code_Constant.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "Code/GC.h"
#include "Code/Object.h"
#include "Code/RValue.h"
#include "Code/Variable_BuiltIn.h"
#include "Collision/Collision_Tree.h"
#include "Function/Function_Buffer.h"
#include "IO/IO_Events.h"
#include "IO/IO_Main.h"
#include "Instance/Instance.h"
#include "Instance/ObjectDef.h"
#include "Object/Object_Events.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Run/Run_Prepare.h"
#include "Run/Run_SaveGame.h"
#include "Run/Run_Wiring.h"
#include "Support/Support_Frame.h"
#include "Room/Room_State.h"
#include "Runner/Runner_Chunks.h"
#include "Run/Run_ChunkReaders.h"
#include "Runner/Runner_Form.h"
#include "Runner/Runner_Header.h"
#include "Runner/Runner_Link.h"
#include "Script/Script_Main.h"
#include "Sound/Audio_Main.h"
#include "Code/DsContainers.h"
#include "support/DataFileWriter.h"
#include "support/OutputCapture.h"
#include "Run/Run_Registry.h"

namespace {

// The table's entries are plain functions with no object of their own, so they find the driver
// through this pointer.
CGameDriver* s_driver = nullptr;

// The code table keeps pointers into these two arrays, so they have static storage.
NameRef s_codeRefs[CGameDriver::kCodeCount];
char s_codeNames[CGameDriver::kCodeCount][32];
CodeTableEntry s_codeTable[CGameDriver::kCodeCount];
NameRef* s_noNames[] = {nullptr};
// FillRecord reads this during Start, so the count has to be declared before that call.
int32_t s_globalSlots = 0;

GameLinkRecord* FillRecord(GameLinkRecord* record)
{
    record->globalCount = s_globalSlots;
    record->instanceCount = 0;
    record->codeCount = CGameDriver::kCodeCount;
    record->variables = s_noNames;
    record->builtins = s_noNames;
    record->codeTable = s_codeTable;
    return record;
}

// The destructor calls this while s_driver is still set, so code that the teardown runs still
// reaches its driver. Empty hooks and null callbacks take back what was registered, and the
// globals return to fixed values, so that the next driver in the process does not inherit them.
void FreeEngine()
{
    Run_EndGame();
    Run_FreeCarriedInstances();
    Run_SetStepHooks({});
    GameLoad_Reset();
    Buffer_FreeAll();
    Buffer_FreeBuiltinState();
    g_CameraManager.DestroyAll();
    Constant_FreeAll();
    BuiltinVar_Clear();
    Script_Free();
    Code_FreeTable();
    DataFile_Free();
    DataFile_ClearRegistrations();
    Link_SetFiller(nullptr);
    Function_FreeAll();
    Variable_FreeGlobalVarFlags();
    Variable_FreeTables();
    ObjectLists_Free();
    CollisionTree_Free();
    Prepare_ResetSteps();
    Room_SetCollisionTreeHooks({});
    Event_SetRoomPersistentQuery(nullptr);
    GC_SetExtraRootSource(nullptr);
    IO_Clear();
    Joystick_Reset();
    g_RoomChangeCode = kRoomChangeNone;
    g_GameRunning = false;
    g_CurrentRoom = nullptr;
    g_CurrentRoomIndex = -1;
    g_Version2Runtime = false;
    g_DrawEnabled = true;
    Run_SetStepCounter(0);
    GameDriver_FreeTurnObjects();
    // The output device the audio step opened closes as the runner's end closes it: a process
    // forked later must not inherit a device whose mixing thread it does not have.
    Audio_CloseOutput();
}

} // namespace

void GameDriver_FreeTurnObjects()
{
    GC_Shutdown();
    DS_FreeAll();
    // The flag is lifted for this one full collection and then put back as the caller had it.
    const bool noCollect = g_GCNoCollect;
    g_GCNoCollect = false;
    GC_CollectAll();
    g_GCNoCollect = noCollect;
    GC_ResetGenerations();
    ObjectPool_FreeAll();
}

// The call's arguments do not say which table entry was used, so the index is built into the
// function: one instantiation per code. The result is handed back as it came, and without a driver
// the call does nothing.
template <int32_t N>
struct DriverTrampoline
{
    static RValue* Run(CInstance* self, CInstance* other, RValue* result, int32_t, RValue**)
    {
        if (s_driver != nullptr)
            s_driver->RunCode(N, self, other);
        return result;
    }
};

namespace {

// The fold assigns one entry per index: entry 3 gets the name "gml_Test_Code_3",
// DriverTrampoline<3>::Run and s_codeRefs[3].
template <int32_t... N>
void FillTable(std::integer_sequence<int32_t, N...>)
{
    ((s_codeTable[N] = CodeTableEntry{s_codeNames[N], DriverTrampoline<N>::Run, &s_codeRefs[N]}), ...);
}

} // namespace

// Captures what the engine prints while a driver call runs (test failures still reach the
// terminal between calls).
class CGameDriver::CCapture
{
public:
    explicit CCapture(std::string* text) : m_text(text), m_out(STDOUT_FILENO), m_err(STDERR_FILENO) {}
    // The text is added only when the capture ends, and all of stdout goes before all of stderr,
    // so the order between the two streams is not kept within a call.
    ~CCapture()
    {
        *m_text += m_out.Finish();
        *m_text += m_err.Finish();
    }
    CCapture(const CCapture&) = delete;
    CCapture& operator=(const CCapture&) = delete;

private:
    // Not owned: the string must outlive the capture.
    std::string* m_text;
    COutputCapture m_out;
    COutputCapture m_err;
};

// m_code gets its full size here, so RunCode can index it even for codes that were given no body.
CGameDriver::CGameDriver() : m_code(kCodeCount)
{
    s_driver = this;
    for (int32_t i = 0; i < kCodeCount; ++i) {
        std::snprintf(s_codeNames[i], sizeof s_codeNames[i], "gml_Test_Code_%d", i);
        s_codeRefs[i] = {s_codeNames[i], 100000 + i};
    }
    FillTable(std::make_integer_sequence<int32_t, kCodeCount>{});
    Clock_SetSource(&m_clock);
}

CGameDriver::~CGameDriver()
{
    // Comes first, while the bodies, the clock and the file image still exist for the engine to
    // use.
    FreeEngine();
    s_globalSlots = 0;
    // The collector's thread reads the clock: it ends before the driver's clock goes.
    GC_StopThread();
    Clock_SetSource(nullptr);
    s_driver = nullptr;
}

void CGameDriver::DeclareGlobalSlots(int32_t count) { s_globalSlots = count > 0 ? count : 0; }

// Replaces an earlier body for the same code; an index out of range is ignored. Bodies are looked
// up at each call, so this also works after Start.
void CGameDriver::On(int32_t code, Code body)
{
    if (code >= 0 && code < kCodeCount)
        m_code[static_cast<size_t>(code)] = std::move(body);
}

// Recorded before the body runs, so a code called from inside another comes after its caller, and
// the event values are those at entry. A code without a body is still recorded, and a null self
// gives the id -1. The index is not checked: the trampolines pass 0 to kCodeCount - 1.
void CGameDriver::RunCode(int32_t code, CInstance* self, CInstance* other)
{
    m_trace.push_back({code, self != nullptr ? self->m_id : -1, g_EventType, g_EventNumber});
    if (m_code[static_cast<size_t>(code)])
        m_code[static_cast<size_t>(code)](self, other);
}

bool CGameDriver::Start(const std::vector<uint8_t>& file)
{
    CCapture capture(&m_console);
    // The engine receives a pointer to the bytes, so the driver keeps its own copy instead of
    // relying on the caller's vector.
    m_file = file;
    IO_Init();
    BuiltinVar_Init();
    Wiring_InstallSaveGames();
    DataFile_RegisterEngineReaders();
    // Must be in place before Link_Build, which needs the code table and the slot count from it.
    Link_SetFiller(FillRecord);
    if (!Link_Build())
        return false;
    DataFile_SetImage(m_file.data(), static_cast<uint32_t>(m_file.size()), false);
    if (!DataFile_ReadHeaderChunks(m_file.data(), m_file.size()))
        return false;
    Constant_RegisterBuiltins(Constant_GameFlags());
    Prepare_SetRunStart(Run_Start);
    m_started = Runner_LoadAndPrepare();
    // A game that loads but ends itself while starting leaves m_started true and still returns
    // false.
    return m_started && g_GameRunning;
}

bool CGameDriver::Step(int32_t frames)
{
    CCapture capture(&m_console);
    for (int32_t i = 0; i < frames && g_GameRunning; ++i) {
        // Time moves by the same amount before each frame, whatever the machine's speed: three
        // frames add 49998.
        m_clock.now += 16666;
        DoAStep();
        // A false answer ends the loop early, but the return value still comes from g_GameRunning
        // alone.
        if (!Run_ActOnRoomChange())
            break;
    }
    return g_GameRunning;
}

bool CGameDriver::Running() const { return g_GameRunning; }

void CGameDriver::KeyDown(int key) { IO_OnKeyDown(key, 0, false); }
void CGameDriver::KeyUp(int key) { IO_OnKeyUp(key, 0); }
void CGameDriver::MouseMove(int x, int y) { IO_OnMouseMove(x, y); }
void CGameDriver::MouseDown(int button)
{
    // The press takes the pending mouse position, so a test that cares where it lands moves the
    // mouse first.
    IO_OnMouseButtonDown(button, g_PendingInput.mouseWindowX, g_PendingInput.mouseWindowY);
}
void CGameDriver::MouseUp(int button)
{
    IO_OnMouseButtonUp(button, g_PendingInput.mouseWindowX, g_PendingInput.mouseWindowY);
}
void CGameDriver::WheelUp()
{
    // The call wants somewhere to put its answer; the driver does not use it.
    bool handled = false;
    IO_OnWheelUp(0, g_PendingInput.mouseWindowX, g_PendingInput.mouseWindowY, &handled);
}
void CGameDriver::WheelDown()
{
    bool handled = false;
    IO_OnWheelDown(0, g_PendingInput.mouseWindowX, g_PendingInput.mouseWindowY, &handled);
}

std::vector<int32_t> CGameDriver::Codes() const
{
    std::vector<int32_t> codes;
    for (const Call& call : m_trace)
        codes.push_back(call.code);
    return codes;
}

// Walks the current room's active list in its linked order and skips entries that are no longer
// live. The pointers still belong to the engine, so they should not be kept across a Step that may
// free instances. Without a room the list is empty.
std::vector<CInstance*> CGameDriver::Instances() const
{
    std::vector<CInstance*> list;
    if (g_CurrentRoom == nullptr)
        return list;
    for (CInstance* instance = g_CurrentRoom->m_active.head; instance != nullptr; instance = instance->m_roomNext)
        if (instance->IsLive())
            list.push_back(instance);
    return list;
}

std::vector<CInstance*> CGameDriver::InstancesOf(int32_t object) const
{
    std::vector<CInstance*> list;
    for (CInstance* instance : Instances())
        if (instance->m_objectIndex == object)
            list.push_back(instance);
    return list;
}

CInstance* CGameDriver::Find(int32_t id) const { return Instance_FindById(id); }

// NaN stands for an unknown name, a failed read or a value that is not VALUE_REAL. It compares
// unequal even to itself, so a test has to check for it with isnan.
double CGameDriver::Global(const char* name) const
{
    const int32_t id = Variable_FindIdByName(nullptr, name);
    if (id < 0)
        return std::nan("");
    RValue value = RValue_MakeUndefined();
    if (!Variable_GetGlobal(id, kNoArrayIndex, &value, false, false))
        return std::nan("");
    const double number = value.Kind() == VALUE_REAL ? value.real : std::nan("");
    // The value may be of a kind that holds a reference, so it is released once the number is
    // taken.
    RValue_Free(&value);
    return number;
}

void CGameDriver::SetGlobal(const char* name, double value)
{
    const int32_t id = Variable_GetIdByName(nullptr, name);
    const RValue number = RValue_MakeReal(value);
    Variable_SetGlobal(id, kNoArrayIndex, &number);
}

// Holds the output of finished calls only: a body that asks during a Step does not see that Step's
// text yet.
std::string CGameDriver::Console() { return m_console; }

std::vector<uint8_t> GameDriver_BuildFile(const TestGame& game)
{
    CDataFileWriter writer;
    TestHeaderFields header;
    header.roomOrder = game.roomOrder;
    header.majorVersion = game.majorVersion;
    header.flags = game.headerFlags;
    header.lastInstanceId = game.lastInstanceId;
    writer.Header(header);
    if (!game.backgrounds.empty())
        writer.Backgrounds(game.backgrounds);
    // The objects are written for the version in the header, so both must come from the same
    // header value.
    writer.Objects(game.objects, header.version);
    writer.Rooms(game.rooms);
    return writer.Build();
}
